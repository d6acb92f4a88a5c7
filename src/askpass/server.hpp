#pragma once
// The running instance's end of the askpass protocol. It listens on a loopback
// port for the short-lived askpass clients that git and SSH start, accepts a
// request only when its nonce belongs to a registered network run, and replies
// with a credential it holds, a cancel, or what the user answers in the user
// interface.
//
// Prompt texts and answers are never logged. Other local users can reach the
// port; the per-run nonce, compared in constant time, is what keeps them out.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "askpass/prompt.hpp"
#include "askpass/protocol.hpp"
#include "base/secret.hpp"
#include "askpass/target.hpp"
#include "base/error.hpp"
#include "git/net/credential.hpp"

namespace vorn::askpass {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::uint32_t max_connections = 32;
inline constexpr int listen_backlog = 128;
inline constexpr std::chrono::milliseconds request_timeout{5000};
inline constexpr std::chrono::milliseconds wait_slice{50};

// The payload of "credential-prompt".
struct CredentialPrompt {
  std::uint32_t id = 0;
  PromptTarget target;
  prompt::PromptKind kind = prompt::PromptKind::secret;
  std::optional<std::string> host;
  std::optional<std::string> username;
  std::optional<std::string> keyFile;
  std::optional<std::string> keyType;
  std::optional<std::string> fingerprint;
  std::optional<std::string> text;
  std::uint32_t attempt = 1;
  git::net::RememberOffer remember;
};
// The eleven keys in their fixed order.
void to_json(nlohmann::ordered_json& j, const CredentialPrompt& prompt);

// The three events towards the user interface; the application supplies them.
class PromptEvents {
 public:
  virtual ~PromptEvents() = default;
  virtual void emit_prompt(const CredentialPrompt& prompt) = 0;
  virtual void emit_prompt_closed(std::uint32_t id) = 0;
  virtual void emit_wait(const PromptTarget& target, bool waiting) = 0;
};
// The payload of "credential-wait": {"target":..,"waiting":..}.
void wait_payload(nlohmann::ordered_json& j, const PromptTarget& target, bool waiting);

// The user interface's answer to a prompt.
struct PromptAnswer {
  enum class Kind : std::uint8_t { credentials, text, yes, cancel };
  Kind kind = Kind::cancel;
  std::string username;         // credentials
  secret::SecretString secret;  // credentials, text
  bool remember = false;        // credentials, text
};
// Strict reading: "kind" one of the four, every key of that kind present with its
// type. Nothing for anything else (the command layer rejects the call).
std::optional<PromptAnswer> parse_prompt_answer(const nlohmann::json& value);
// The same for the command layer's argument reader: throws std::invalid_argument
// with a fixed text (never the answer's content) when the value does not fit.
void from_json(const nlohmann::json& value, PromptAnswer& answer);

// The credential kept for the follow-up password prompt of a run.
struct StoredCredential {
  std::string scheme;
  std::string host;
  std::string username;
  secret::SecretString secret;
  std::optional<std::uint32_t> ppid;
  std::optional<git::net::CredentialHelper> remember_helper;
};

class AskpassServer;
namespace server {
Result<std::shared_ptr<AskpassServer>> start(std::shared_ptr<PromptEvents> events,
                                             std::optional<std::filesystem::path> executable);
}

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
  // VORN_ASKPASS_PORT, VORN_ASKPASS_NONCE.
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

class AskpassServer : public std::enable_shared_from_this<AskpassServer> {
 public:
  ~AskpassServer();
  AskpassServer(const AskpassServer&) = delete;
  AskpassServer& operator=(const AskpassServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& executable_path() const { return executable_; }

  // Set once, after the listener started; later calls are ignored.
  void set_credential_store(std::shared_ptr<git::net::CredentialStore> store);
  std::shared_ptr<git::net::CredentialStore> credential_store() const;

  // Registers a network run with a fresh nonce (`AskpassServer::register`; the
  // word is reserved in C++).
  Registration register_run(PromptTarget target, CancelFlag cancel);
  bool is_registered(std::string_view nonce) const;
  bool is_pending(std::string_view nonce) const;

  // Serves one accepted connection (the body of an "askpass-connection" thread).
  void handle_connection(int fd);
  // Opens a prompt for the user and waits for its answer, the run's cancellation
  // or the run's end.
  Reply ask_user(const std::string& nonce, const prompt::Prompt& prompt, std::optional<std::uint32_t> ppid,
                 std::uint32_t attempt, const PromptTarget& target, const CancelFlag& cancel);
  // `answer_credential_prompt` on this server.
  Status answer(std::uint32_t id, const PromptAnswer& answer);
  // The end step of a registered run (`askpass::server::remember`).
  void remember(const std::string& nonce, bool succeeded);
  void unregister(const std::string& nonce);

  PromptEvents& events() { return *events_; }
  std::uint32_t active_connections() const { return active_.load(); }

  // Stops accepting and waits for the listener thread. The program's server runs
  // until the process ends; tests stop theirs.
  void shutdown();

 private:
  friend Result<std::shared_ptr<AskpassServer>> server::start(std::shared_ptr<PromptEvents> events,
                                                              std::optional<std::filesystem::path> executable);
  struct RegisteredRun;
  struct PendingPrompt;
  struct ReplyChannel;

  AskpassServer(std::shared_ptr<PromptEvents> events, int listen_fd, std::uint16_t port, std::string executable);
  void listen_loop();
  // The run with this nonce, found without revealing how much of it matched.
  // Call with the registrations lock held.
  RegisteredRun* find_run(std::string_view nonce) const;
  git::net::RememberOffer remember_offer(const prompt::Prompt& prompt, const PromptTarget& target);
  static void forget_remembered(RegisteredRun& run, const git::net::RememberEntry& entry);

  std::shared_ptr<PromptEvents> events_;
  int listen_fd_;
  std::uint16_t port_;
  std::string executable_;
  std::atomic<bool> stopping_{false};
  std::thread listener_;

  mutable std::mutex registrations_lock_;
  std::vector<std::unique_ptr<RegisteredRun>> registrations_;
  mutable std::mutex pending_lock_;
  std::vector<std::unique_ptr<PendingPrompt>> pending_;

  std::atomic<std::uint32_t> active_{0};
  std::atomic<std::uint32_t> next_prompt_id_{1};
  mutable std::mutex store_lock_;
  std::shared_ptr<git::net::CredentialStore> store_;
  bool store_set_ = false;
};

namespace server {

// Binds 127.0.0.1 on a port the system picks, starts the "askpass-listener"
// thread and answers the server. `executable` is what git runs as its askpass
// program; the program's own executable when not given. Any failure is an `io`
// error; set-up then logs "askpass unavailable" and runs without the server.
Result<std::shared_ptr<AskpassServer>> start(std::shared_ptr<PromptEvents> events,
                                             std::optional<std::filesystem::path> executable = std::nullopt);

// The command body of `answer_credential_prompt`; without a server: `promptGone`.
Status answer_credential_prompt(AskpassServer* server, std::uint32_t id, const PromptAnswer& answer);

// 32 bytes of the system's random source as 64 lowercase hexadecimal digits.
std::string make_nonce();

}  // namespace server
}  // namespace vorn::askpass
