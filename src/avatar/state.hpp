#pragma once
// The state all avatar code shares: the cache folder, the three service addresses,
// the HTTP client, the clocks, what memory remembers of each e-mail, the e-mails being
// resolved right now, the GitHub token of each login, and the on/off switch. Settings
// touch only the switch.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/secret.hpp"
#include "http/client.hpp"

namespace vorn::avatar {

// Ages and expiries are read on the file-time base, so a file's last-write time and
// "now" compare at the file system's own precision.
using WallTime = std::chrono::file_clock::time_point;
using WallClock = std::function<WallTime()>;
using MonoTime = std::chrono::steady_clock::time_point;
using MonoClock = std::function<MonoTime()>;

// The answer for one e-mail.
struct AvatarResult {
  enum class Kind : std::uint8_t { image, miss, retry };
  Kind kind = Kind::retry;
  std::string url;           // image: the data URL
  bool githubTried = false;  // miss: GitHub answered definitely about the commit's author

  static AvatarResult image(std::string url) { return {Kind::image, std::move(url), false}; }
  static AvatarResult miss(bool github_tried) { return {Kind::miss, {}, github_tried}; }
  static AvatarResult retry() { return {}; }
  bool operator==(const AvatarResult&) const = default;
};
// Tagged by "kind", written first.
nlohmann::ordered_json result_json(const AvatarResult& result);

// What memory remembers of one e-mail.
struct CachedAvatar {
  std::shared_ptr<const std::string> dataUrl;  // none: no avatar
  bool githubTried = false;
  WallTime expires;
};

// The slot through which the call resolving an e-mail hands its outcome to the calls
// waiting for it.
struct InFlight {
  std::mutex lock;
  std::condition_variable woken;
  std::optional<AvatarResult> outcome;
};

class AvatarsState;

// One call's responsibility for one e-mail: while it lives the in-flight map holds its
// slot under the e-mail. It ends completed with an outcome, or released, which leaves
// retry for the waiters; either way the map entry goes (only while it is still this
// claim's own) and every waiter wakes. Destroying an unfinished claim releases it, so
// no way out of a pass leaves a waiter asleep.
class InFlightClaim {
 public:
  // Puts a new slot into the map under the e-mail; the caller holds in_flight_lock.
  static InFlightClaim make_locked(AvatarsState& state, std::string email);
  InFlightClaim(InFlightClaim&& other) noexcept;
  InFlightClaim& operator=(InFlightClaim&&) = delete;
  InFlightClaim(const InFlightClaim&) = delete;
  ~InFlightClaim();

  const std::string& email() const { return email_; }
  void complete(const AvatarResult& outcome);
  void release();

 private:
  InFlightClaim(AvatarsState& state, std::string email, std::shared_ptr<InFlight> slot)
      : state_(&state), email_(std::move(email)), slot_(std::move(slot)) {}
  void finish(const std::optional<AvatarResult>& outcome);
  AvatarsState* state_;
  std::string email_;
  std::shared_ptr<InFlight> slot_;  // empty once finished
};

// Waits without a limit for the slot's outcome.
AvatarResult wait_for(InFlight& slot);

// Per GitHub login: the token found, or no token until an instant (monotonic).
struct TokenCell {
  std::mutex lock;
  std::optional<secret::SecretString> token;
  MonoTime until{};
};

class AvatarsState {
 public:
  struct Config {
    std::filesystem::path folder;
    std::string graphqlUrl;
    std::string gravatarBase;
    std::string avatarBase;
    http::Agent client = http::agent();
    WallClock clock = [] { return std::chrono::file_clock::now(); };
    MonoClock monotonic = [] { return std::chrono::steady_clock::now(); };
  };
  // The folder with the addresses in force now (github::hosts::current()), the shared
  // client and the system clocks.
  static Config at(std::filesystem::path folder);

  AvatarsState(Config config, bool enabled);
  // The cache folder "avatars" of the application's cache folder.
  explicit AvatarsState(bool enabled);
  AvatarsState(const AvatarsState&) = delete;
  AvatarsState& operator=(const AvatarsState&) = delete;

  const std::filesystem::path folder;
  const std::string graphqlUrl;
  const std::string gravatarBase;
  const std::string avatarBase;
  const http::Agent client;
  const WallClock clock;
  const MonoClock monotonic;

  std::mutex memory_lock;
  std::unordered_map<std::string, CachedAvatar> memory;
  // Taken before memory_lock whenever both are held.
  std::mutex in_flight_lock;
  std::unordered_map<std::string, std::shared_ptr<InFlight>> in_flight;
  std::mutex tokens_lock;
  std::map<std::optional<std::string>, std::shared_ptr<TokenCell>> tokens;

  // Whether author pictures may be looked up online (reader lock, held for the copy).
  bool enabled() const;
  // The reader lock held, for a store that must not write once the switch is off.
  std::shared_lock<std::shared_mutex> hold_enabled() const { return std::shared_lock(enabled_lock_); }
  bool enabled_held() const { return enabled_; }
  // Written only after the settings file saved the new preference (writer lock).
  void set_enabled(bool on);
  // The refusal avatarsOff while the switch is off.
  Status require_enabled() const;

 private:
  mutable std::shared_mutex enabled_lock_;
  bool enabled_;
};

}  // namespace vorn::avatar
