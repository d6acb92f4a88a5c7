/*
 * Starts the askpass server and controls how it ends. Starting settles the executable path, opens
 * the socket, builds the server and launches the listener thread, which holds a shared reference
 * of its own. Network runs then register and unregister here, and the stopping flag makes sure the
 * socket file is removed by only one of shutdown and the destructor.
 */
#include "askpass/server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "askpass/connection.hpp"
#include "askpass/listener.hpp"
#include "askpass/prompt_flow.hpp"
#include "base/app_dirs.hpp"
#include "base/threads.hpp"

namespace vorn::askpass {

AskpassServer::AskpassServer(std::shared_ptr<PromptEvents> events, io::UniqueFd listen_fd, std::string socket_path,
                             std::string executable, server::Options options)
    : events_(std::move(events)),
      listen_fd_(std::move(listen_fd)),
      socket_path_(std::move(socket_path)),
      executable_(std::move(executable)),
      request_timeout_(options.request_timeout),
      peer_refusals_("askpass connection refused", options.refusal_log_interval, options.now),
      request_refusals_("askpass request refused", options.refusal_log_interval, options.now) {}

AskpassServer::~AskpassServer() {
  if (!stopping_.load()) ::unlink(socket_path_.c_str());
  if (listener_.joinable()) {
    // The listener may drop the last reference itself. A thread cannot join itself, and destroying
    // a joinable std::thread terminates the process, so it is detached.
    if (listener_.get_id() == std::this_thread::get_id()) listener_.detach();
    else listener_.join();
  }
}

void AskpassServer::shutdown() {
  // Only the first call unlinks the path. Shutting down the socket afterwards wakes a thread
  // blocked in accept on Linux, which the join below may depend on.
  if (!stopping_.exchange(true)) ::unlink(socket_path_.c_str());
  ::shutdown(listen_fd_.get(), SHUT_RDWR);
  if (listener_.joinable() && listener_.get_id() != std::this_thread::get_id()) listener_.join();
}

Registration AskpassServer::register_run(PromptTarget target, CancelFlag cancel) {
  // The target is copied for the registry and moved into the handle, which uses its own copy for
  // wait events.
  std::string nonce = registrations_.add(target, std::move(cancel));
  return Registration(shared_from_this(), std::move(nonce), std::move(target));
}

bool AskpassServer::is_registered(std::string_view nonce) const { return registrations_.contains(nonce); }

void AskpassServer::unregister(const std::string& nonce) {
  // The registry has released its lock before the loop starts, so event handlers run without it.
  // An unknown nonce gives no ids and no events.
  for (auto id : registrations_.remove(nonce)) events_->emit_prompt_closed(id);
}

namespace server {

Result<std::shared_ptr<AskpassServer>> start(std::shared_ptr<PromptEvents> events,
                                             std::optional<std::filesystem::path> executable, Options options) {
  std::string exe;
  if (executable) {
    exe = executable->string();
  } else {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(CommandError::from_error_code(ec));
    exe = self.string();
  }
  auto listening = listen_in_folder(options.socket_folder ? *options.socket_folder : app_dirs::runtime());
  if (!listening) return std::unexpected(listening.error());
  std::shared_ptr<AskpassServer> server(
      new AskpassServer(std::move(events), std::move(listening->fd), listening->path.string(), std::move(exe),
                        std::move(options)));
  try {
    // The captured reference keeps the server alive for as long as the loop runs, even if the
    // caller drops its own.
    server->listener_ = threads::spawn("askpass-listener", [server] { server->listen_loop(); });
  } catch (const std::system_error& e) {
    // No thread exists to join here; this removes the socket file that was already created.
    server->shutdown();
    return std::unexpected(CommandError::from_error_code(e.code()));
  }
  return server;
}

}  // namespace server
}  // namespace vorn::askpass
