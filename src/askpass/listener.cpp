#include "askpass/listener.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "askpass/connection.hpp"
#include "askpass/protocol.hpp"
#include "askpass/server.hpp"
#include "base/app_dirs.hpp"
#include "base/threads.hpp"

namespace vorn::askpass {
namespace {

std::atomic<std::uint32_t> sockets_made{0};

}  // namespace

Result<ListeningSocket> listen_in_folder(const std::filesystem::path& folder) {
  auto io_failure = [](int err) { return std::unexpected(CommandError::from_errno(err)); };
  if (!app_dirs::ensure_private_folder(folder))
    return std::unexpected(CommandError::io("runtime folder is not private"));
  auto path = folder / ("askpass-" + std::to_string(::getpid()) + "-" + std::to_string(sockets_made.fetch_add(1)));
  const std::string& name = path.native();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (name.size() > max_socket_path || name.size() >= sizeof addr.sun_path)
    return std::unexpected(CommandError::io("socket path too long"));
  std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);

  io::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return io_failure(errno);
  // A socket of that name was left by an ended process with our process id.
  ::unlink(name.c_str());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return io_failure(errno);
  if (::chmod(name.c_str(), 0600) != 0 || ::listen(fd.get(), listen_backlog) != 0) {
    int err = errno;
    ::unlink(name.c_str());
    return io_failure(err);
  }
  return ListeningSocket{std::move(fd), std::move(path)};
}

bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred && cred.uid == ::getuid();
}

void AskpassServer::listen_loop() {
  while (!stopping_.load()) {
    io::UniqueFd fd(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
      if (stopping_.load()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // Another user's process is turned away before anything is read and before
    // it takes one of the places.
    if (!peer_is_this_user(fd.get())) {
      peer_refusals_.refused();
      continue;  // closed without a reply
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
