#pragma once
// Every GitHub host name and address the program uses, in one place: GitHub's web
// site (the credential host, the host remote URLs are compared with), its REST and
// GraphQL interfaces, and the two avatar services.
//
// The addresses are fixed for the program. Tests replace them for a scope with
// testing::ScopedEndpoints to reach a server on 127.0.0.1, and the harness and browser
// tests through VORN_TEST_SERVICES, read once at set-up; either takes only addresses on
// this machine, and the web host (the credential host) never changes, so no outside
// input can send a token elsewhere.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::github::hosts {

// The updater's test service: a manifest on this machine, the public key its packages
// are signed with, and the automatic checks' schedule.
struct UpdateService {
  std::string manifest;
  std::string key;
  std::optional<std::int64_t> first_ms, every_ms;
  bool operator==(const UpdateService&) const = default;
};

struct Endpoints {
  // Host name of GitHub's web site (not the API host).
  std::string web_host;
  // Scheme and API host, no path and no trailing slash: the base of every REST address.
  std::string api_base;
  // GitHub's GraphQL address.
  std::string graphql_url;
  // GitHub's avatar host: scheme and host, no path.
  std::string avatar_base;
  // The Gravatar service's base address, path "/avatar".
  std::string gravatar_base;
  // Only under test addresses that name one ("updates", "updateKey", "updateSchedule").
  std::optional<UpdateService> updates;
  bool operator==(const Endpoints&) const = default;
};

// The services' public addresses.
const Endpoints& public_endpoints();

// The addresses in force: the public ones unless a test replaced them.
Endpoints current();
std::string web_host();
// "https://" and the web host, no path and no trailing slash.
std::string web_address();
std::string api_base();
// The git configuration key that holds the user name saved for the web address.
std::string username_key();

// A GitHub repository as a remote URL names it: owner and name in their own case.
struct OwnerRepo {
  std::string owner;
  std::string repo;
  bool operator==(const OwnerRepo&) const = default;
};

// Owner and repository of a URL whose host is the web host (any ASCII case), with a
// scheme ("://": user, password and port allowed) or in the scp form; one trailing '/'
// and then a trailing ".git" (exactly that case) are dropped. None for another host, a
// path of one part or of more than two.
std::optional<OwnerRepo> github_owner_repo(std::string_view url);

// The addresses that the JSON object {"api", "graphql", "avatars", "gravatar"} names,
// with the public web host; none unless every one is an http or https address on
// 127.0.0.1 or [::1] (a missing key, another host or text that is not JSON refuses all).
// An optional "updates" (a manifest address under the same rule) with "updateKey" (a
// text) and "updateSchedule" ({"firstMs", "everyMs"}, whole milliseconds) names the
// updater's test service; anything else there refuses all too.
std::optional<Endpoints> test_services(std::string_view json_text);

// Set-up's reading of VORN_TEST_SERVICES (absent: nothing happens). Taken addresses
// replace the public ones for the whole run and allow loopback http; refused ones
// leave the public addresses and are logged. Returns whether they were taken.
bool apply_test_services(const char* value);

namespace testing {

// Replaces the addresses while it lives and restores the previous ones after.
// For tests only; set it up before starting the threads that use the addresses.
class ScopedEndpoints {
 public:
  explicit ScopedEndpoints(Endpoints replacement);
  ~ScopedEndpoints();
  ScopedEndpoints(const ScopedEndpoints&) = delete;
  ScopedEndpoints& operator=(const ScopedEndpoints&) = delete;

 private:
  Endpoints previous_;
  bool previous_loopback_;
};

}  // namespace testing
}  // namespace vorn::github::hosts
