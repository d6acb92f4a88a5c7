#pragma once
// Raw Unix-domain sockets for the askpass tests: a client that sends bytes and
// reads what comes back, and a one-shot fake askpass server.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/io.hpp"
#include "support/fixtures.hpp"

namespace vorn::test::loopback {

inline sockaddr_un address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path - 1));
  return addr;
}

inline io::UniqueFd connect_to(const std::string& path) {
  io::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr = address_of(path);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fd.reset();
  return fd;
}

// Everything the peer sends until it closes, or nothing when the time passes first.
inline std::optional<std::string> read_to_end(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::string all;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) continue;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return all;
    all.append(buf, std::size_t(n));
  }
}

// Sends a request line and answers what the server wrote before closing ("" when
// it closed without a reply).
inline std::optional<std::string> exchange(const std::string& path, std::string_view request,
                                           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  io::UniqueFd fd = connect_to(path);
  if (!fd) return std::nullopt;
  (void)io::send_all(fd.get(), request);
  return read_to_end(fd.get(), limit);
}

// A listener on a socket in a temporary folder that serves one connection:
// records the request line, then sends the given pieces in turn and closes.
class FakeServer {
 public:
  explicit FakeServer(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {
    path_ = (dir_.path() / "askpass").string();
    listen_ = io::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr = address_of(path_);
    ::bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_.get(), 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeServer() {
    ::shutdown(listen_.get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  const std::string& path() const { return path_; }
  // The request line, once the connection was served; empty when none came.
  std::string request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }
  bool connected() {
    if (thread_.joinable()) thread_.join();
    return connected_;
  }

 private:
  void serve() {
    pollfd p{listen_.get(), POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return;
    io::UniqueFd conn(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) return;
    connected_ = true;
    char c;
    while (::recv(conn.get(), &c, 1, 0) == 1) {
      request_.push_back(c);
      if (c == '\n') break;
    }
    for (const auto& piece : pieces_) (void)io::send_all(conn.get(), piece);
  }
  std::vector<std::string> pieces_;
  TempDir dir_;
  std::string path_;
  io::UniqueFd listen_;
  std::thread thread_;
  std::string request_;
  bool connected_ = false;
};

}  // namespace vorn::test::loopback
