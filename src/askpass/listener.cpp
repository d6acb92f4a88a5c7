#include "askpass/listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "askpass/connection.hpp"
#include "askpass/server.hpp"
#include "base/threads.hpp"

namespace vorn::askpass {

Result<ListeningSocket> listen_on_loopback() {
  auto io_failure = [](int err) { return std::unexpected(CommandError::io(std::strerror(err))); };
  io::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return io_failure(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), listen_backlog) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return io_failure(errno);
  }
  return ListeningSocket{std::move(fd), ntohs(addr.sin_port)};
}

void AskpassServer::listen_loop() {
  while (!stopping_.load()) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    io::UniqueFd fd(::accept4(listen_fd_.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC));
    if (!fd || (peer.ss_family != AF_INET && peer.ss_family != AF_INET6)) {
      fd.reset();
      if (stopping_.load()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (active_.fetch_add(1) >= max_connections) {
      active_.fetch_sub(1);
      continue;  // closed at once, without a reply
    }
    Connection connection(std::move(fd), active_);
    try {
      threads::spawn("askpass-connection", [self = shared_from_this(), connection = std::move(connection)]() mutable {
        self->handle_connection(std::move(connection));
      }).detach();
    } catch (const std::system_error&) {
      // The connection went with the thread that did not start: closed, its place given back.
    }
  }
}

}  // namespace vorn::askpass
