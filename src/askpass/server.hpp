#pragma once
// The running instance's end of the askpass protocol. It listens on a Unix-domain
// socket in the private runtime folder for the short-lived askpass clients that
// git and SSH start, accepts a request only when its nonce belongs to a
// registered network run, and replies with a credential it holds, a cancel, or
// what the user answers in the user interface.
//
// Prompt texts and answers are never logged. Other local users cannot reach the
// socket (its folder is private) and a peer of another user is closed before
// anything is read; among this user's processes the per-run nonce, compared in
// constant time, is what tells a run's client from the rest.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "askpass/prompt.hpp"
#include "askpass/protocol.hpp"
#include "askpass/records.hpp"
#include "askpass/refusals.hpp"
#include "askpass/registration.hpp"
#include "askpass/target.hpp"
#include "base/error.hpp"
#include "base/io.hpp"
#include "git/net/credential.hpp"

namespace vorn::askpass {

inline constexpr std::uint32_t max_connections = 32;
inline constexpr int listen_backlog = 128;
inline constexpr std::chrono::milliseconds request_timeout{5000};
inline constexpr std::chrono::milliseconds wait_slice{50};
// At most one refusal line of each kind per interval.
inline constexpr std::chrono::milliseconds refusal_log_interval{10'000};

class AskpassServer;
class Connection;
struct PendingPrompt;

namespace server {

// What a server may be started with; the program uses the defaults.
struct Options {
  // The time a connection has to deliver its request line.
  std::chrono::milliseconds request_timeout = askpass::request_timeout;
  // The private folder of the socket; the runtime folder when not given.
  std::optional<std::filesystem::path> socket_folder;
  // The least time between two refusal lines of a kind, and the clock that measures it.
  std::chrono::milliseconds refusal_log_interval = askpass::refusal_log_interval;
  SteadyNow now;
};

Result<std::shared_ptr<AskpassServer>> start(std::shared_ptr<PromptEvents> events,
                                             std::optional<std::filesystem::path> executable, Options options);

}  // namespace server

class AskpassServer : public std::enable_shared_from_this<AskpassServer> {
 public:
  ~AskpassServer();
  AskpassServer(const AskpassServer&) = delete;
  AskpassServer& operator=(const AskpassServer&) = delete;

  // The listening socket's path, which the askpass client connects to.
  const std::string& socket_path() const { return socket_path_; }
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
  void handle_connection(Connection connection);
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

  // Stops accepting, removes the socket and waits for the listener thread. The
  // program's server runs until the process ends; tests stop theirs.
  void shutdown();

 private:
  friend Result<std::shared_ptr<AskpassServer>> server::start(std::shared_ptr<PromptEvents> events,
                                                              std::optional<std::filesystem::path> executable,
                                                              server::Options options);

  AskpassServer(std::shared_ptr<PromptEvents> events, io::UniqueFd listen_fd, std::string socket_path,
                std::string executable, server::Options options);
  void listen_loop();

  std::shared_ptr<PromptEvents> events_;
  io::UniqueFd listen_fd_;
  std::string socket_path_;
  std::string executable_;
  std::chrono::milliseconds request_timeout_;
  RefusalLog peer_refusals_;
  RefusalLog request_refusals_;
  std::atomic<bool> stopping_{false};
  std::thread listener_;

  RunRegistry registrations_;
  mutable std::mutex pending_lock_;
  std::vector<std::unique_ptr<PendingPrompt>> pending_;

  std::atomic<std::uint32_t> active_{0};
  std::atomic<std::uint32_t> next_prompt_id_{1};
  mutable std::mutex store_lock_;
  std::shared_ptr<git::net::CredentialStore> store_;
  bool store_set_ = false;
};

namespace server {

// Listens on a fresh socket in the private socket folder, starts the
// "askpass-listener" thread and answers the server. `executable` is what git runs as its askpass
// program; the program's own executable when not given. Any failure is an `io`
// error; set-up then logs "askpass unavailable" and runs without the server.
Result<std::shared_ptr<AskpassServer>> start(std::shared_ptr<PromptEvents> events,
                                             std::optional<std::filesystem::path> executable = std::nullopt,
                                             Options options = {});

// The command body of `answer_credential_prompt`; without a server: `promptGone`.
Status answer_credential_prompt(AskpassServer* server, std::uint32_t id, const PromptAnswer& answer);

}  // namespace server
}  // namespace vorn::askpass
