#include "askpass/server.hpp"

#include <sys/socket.h>

#include <system_error>
#include <utility>

#include "askpass/connection.hpp"
#include "askpass/listener.hpp"
#include "askpass/prompt_flow.hpp"
#include "base/threads.hpp"

namespace vorn::askpass {

AskpassServer::AskpassServer(std::shared_ptr<PromptEvents> events, io::UniqueFd listen_fd, std::uint16_t port,
                             std::string executable, server::Options options)
    : events_(std::move(events)),
      listen_fd_(std::move(listen_fd)),
      port_(port),
      executable_(std::move(executable)),
      request_timeout_(options.request_timeout) {}

AskpassServer::~AskpassServer() {
  if (listener_.joinable()) {
    if (listener_.get_id() == std::this_thread::get_id()) listener_.detach();
    else listener_.join();
  }
}

void AskpassServer::shutdown() {
  stopping_.store(true);
  ::shutdown(listen_fd_.get(), SHUT_RDWR);
  if (listener_.joinable() && listener_.get_id() != std::this_thread::get_id()) listener_.join();
}

Registration AskpassServer::register_run(PromptTarget target, CancelFlag cancel) {
  std::string nonce = registrations_.add(target, std::move(cancel));
  return Registration(shared_from_this(), std::move(nonce), std::move(target));
}

bool AskpassServer::is_registered(std::string_view nonce) const { return registrations_.contains(nonce); }

void AskpassServer::unregister(const std::string& nonce) {
  for (auto id : registrations_.remove(nonce)) events_->emit_prompt_closed(id);
}

namespace server {

Result<std::shared_ptr<AskpassServer>> start(std::shared_ptr<PromptEvents> events,
                                             std::optional<std::filesystem::path> executable, Options options) {
  auto listening = listen_on_loopback();
  if (!listening) return std::unexpected(listening.error());
  std::string exe;
  if (executable) {
    exe = executable->string();
  } else {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(CommandError::io(ec.message()));
    exe = self.string();
  }
  std::shared_ptr<AskpassServer> server(
      new AskpassServer(std::move(events), std::move(listening->fd), listening->port, std::move(exe), options));
  try {
    server->listener_ = threads::spawn("askpass-listener", [server] { server->listen_loop(); });
  } catch (const std::system_error& e) {
    return std::unexpected(CommandError::io(e.code().message()));
  }
  return server;
}

}  // namespace server
}  // namespace vorn::askpass
