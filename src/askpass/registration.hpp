#pragma once
// A network run's registration with the askpass server: the server's record of the
// run, the registry that finds a run by its nonce, and the handle the run holds.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "askpass/remember.hpp"
#include "askpass/target.hpp"
#include "git/net/credential.hpp"

namespace vorn::askpass {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class AskpassServer;

// The server's record of one registered network run.
struct RegisteredRun {
  std::string nonce;
  std::vector<git::net::RememberEntry> remember_entries;
  std::vector<std::uint32_t> notice_ids;
  std::optional<StoredCredential> stored;
  PromptTarget target;
  CancelFlag cancel;
  // How often each (asking process, prompt text) was asked in this run.
  std::map<std::pair<std::optional<std::uint32_t>, std::string>, std::uint32_t> attempts;

  // Counts one more asking of the prompt; answers its attempt number, from 1.
  std::uint32_t count_attempt(std::optional<std::uint32_t> ppid, const std::string& prompt);
};

// The registered runs in registration order, behind the registrations lock. The
// pending lock may be held while this lock is taken, never the other way round.
class RunRegistry {
 public:
  // Registers a run under a fresh nonce and answers the nonce.
  std::string add(PromptTarget target, CancelFlag cancel);
  bool contains(std::string_view nonce) const;
  // Calls `visit` with the run of this nonce under the lock; false when there is none.
  template <class Visit>
  bool visit(std::string_view nonce, Visit&& visit) {
    std::lock_guard guard(lock_);
    RegisteredRun* run = find(nonce);
    if (!run) return false;
    std::forward<Visit>(visit)(*run);
    return true;
  }
  // Removes the run with its kept credential; answers the ids of its notices.
  std::vector<std::uint32_t> remove(std::string_view nonce);

 private:
  // The run with this nonce, found without revealing how much of it matched.
  // Call with the lock held.
  RegisteredRun* find(std::string_view nonce) const;

  mutable std::mutex lock_;
  std::vector<std::unique_ptr<RegisteredRun>> runs_;
};

// The handle a network run holds for its registration; ending it unregisters the
// run (withdrawing a wait notice and closing the run's notices).
class Registration {
 public:
  Registration(std::shared_ptr<AskpassServer> server, std::string nonce, PromptTarget target);
  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration();

  const std::string& nonce() const { return nonce_; }
  const PromptTarget& target() const { return target_; }
  // The variables git gets, in order: GIT_ASKPASS, SSH_ASKPASS, SSH_ASKPASS_REQUIRE,
  // VORN_ASKPASS_PORT (the server's socket path), VORN_ASKPASS_NONCE.
  std::vector<std::pair<std::string, std::string>> environment() const;

  // Whether one of this run's prompts waits for the user.
  bool is_pending() const;
  // Announces (true) or withdraws (false) "credential-wait" for the run's target;
  // only a change is emitted, so each is announced once.
  void announce_wait(bool waiting);
  bool waiting() const { return waiting_.load(); }
  // The run's end step: stores the credentials to remember when it succeeded.
  void remember(bool succeeded);
  // Unregisters now; the destructor does nothing afterwards.
  void unregister();

 private:
  std::shared_ptr<AskpassServer> server_;
  std::string nonce_;
  PromptTarget target_;
  std::atomic<bool> waiting_{false};
};

namespace server {

// 32 bytes of the system's random source as 64 lowercase hexadecimal digits.
std::string make_nonce();

}  // namespace server
}  // namespace vorn::askpass
