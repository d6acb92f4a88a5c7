#pragma once
// The updater facility: what the update state machine asks of the platform. It
// checks the release manifest, downloads and verifies a release's package, and
// installs a verified package. The Linux facility (linux_facility.hpp) is the
// product's; tests script their own.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::update {

// The facility's failures; failure_reason names each in the log.
enum class Failure : std::uint8_t {
  emptyEndpoints,
  io,
  semver,
  serialization,
  releaseNotFound,
  unsupportedArch,
  unsupportedOs,
  urlParse,
  network,
  targetNotFound,
  signature,
  other,
  // A download stopped by its cancel flag: never logged, never shown.
  stopped,
};

// The short reason text of a failure, the one field of the update log lines.
std::string_view failure_reason(Failure failure);

// A publication time as the manifest gives it, in its own offset.
struct PublishedAt {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  std::int32_t offset_seconds = 0;  // east of UTC positive
  bool operator==(const PublishedAt&) const = default;
};

// The facility's answer for one newer release: what the download and the install
// work from. A plain value, so copies are cheap and independent.
struct Answer {
  std::string version;
  std::optional<std::string> notes;
  std::optional<PublishedAt> date;
  std::string url;        // the package's address
  std::string signature;  // the base64 text of its .minisig file
  bool operator==(const Answer&) const = default;
};

// One body chunk: its length and the announced size, when the server gave one.
using ChunkFn = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

class Facility {
 public:
  virtual ~Facility() = default;
  // Sets up the updater and asks for a newer release: none, one, or a failure. A set
  // `stop` (the program ending) ends a request within a second with a network failure.
  virtual std::expected<std::optional<Answer>, Failure> check(const std::atomic<bool>& stop) = 0;
  // Fetches the package, calling `chunk` for each body chunk in order, and returns
  // the bytes only once their signature verifies. A set `cancel` stops it within a
  // second with Failure::stopped.
  virtual std::expected<std::string, Failure> download(const Answer& answer, const ChunkFn& chunk,
                                                       const std::atomic<bool>& cancel) = 0;
  // Verifies the package again, then installs it. Success means the new version is in
  // place and the program may restart into it.
  virtual std::expected<void, Failure> install(const Answer& answer, const std::string& package) = 0;
};

}  // namespace vorn::update
