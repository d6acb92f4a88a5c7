#pragma once
// The Linux updater facility. Checking reads a signed-release manifest over the shared
// HTTP client; downloading streams the package into memory (capped) and verifies its
// minisign signature; installing verifies again, checks the archive and puts it into
// the versioned layout (layout.hpp).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "update/facility.hpp"
#include "update/layout.hpp"

namespace vorn::update {

struct FacilityConfig {
  std::string endpoint;    // the manifest's address; empty: no endpoint configured
  std::string public_key;  // base64 text of a minisign public-key file
  std::string running_version = VORN_VERSION;
  std::string machine;  // uname's machine; empty: this system's
  std::chrono::milliseconds time_limit{300'000};
  // A package longer than this fails the download: a broken or hostile server cannot
  // fill memory for the whole time limit.
  std::uint64_t package_limit = std::uint64_t(256) << 20;
  // Where installs go; the running program's layout unless a test gives one.
  std::function<std::optional<Layout>()> layout = running_layout;
};

// "linux-x86_64" or "linux-aarch64"; none for any other machine.
std::optional<std::string> platform_key(std::string_view machine);
// An RFC 3339 date and time with its offset; none when it does not read.
std::optional<PublishedAt> parse_published(std::string_view text);

class LinuxFacility : public Facility {
 public:
  explicit LinuxFacility(FacilityConfig config);
  std::expected<std::optional<Answer>, Failure> check(const std::atomic<bool>& stop) override;
  std::expected<std::string, Failure> download(const Answer& answer, const ChunkFn& chunk,
                                               const std::atomic<bool>& cancel) override;
  std::expected<void, Failure> install(const Answer& answer, const std::string& package) override;

 private:
  FacilityConfig config_;
};

}  // namespace vorn::update
