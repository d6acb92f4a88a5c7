#pragma once
// One askpass client's connection: the socket with its place among the server's
// active connections, and the reading of its request line against a deadline.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/io.hpp"

namespace vorn::askpass {

// An accepted connection that holds one of the server's places; ending it closes
// the socket first and then gives the place back.
class Connection {
 public:
  // `active` already counts this connection.
  Connection(io::UniqueFd socket, std::atomic<std::uint32_t>& active) : socket_(std::move(socket)), active_(&active) {}
  Connection(Connection&& other) noexcept : socket_(std::move(other.socket_)), active_(std::exchange(other.active_, nullptr)) {}
  Connection& operator=(Connection&&) = delete;
  ~Connection() {
    socket_.reset();
    if (active_) active_->fetch_sub(1);
  }

  int fd() const { return socket_.get(); }

 private:
  io::UniqueFd socket_;
  std::atomic<std::uint32_t>* active_;
};

// One request line before the deadline, without its line feed: at most 8192 bytes
// with the line feed, valid UTF-8. Nothing when the line is not complete in time,
// too long or not UTF-8, or the connection ends or fails first.
std::optional<std::string> read_request_line(int fd, std::chrono::steady_clock::time_point deadline);

}  // namespace vorn::askpass
