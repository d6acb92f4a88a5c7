#pragma once
// The askpass server's listening socket on the loopback address, and the accept
// loop that hands each connection to a thread of its own.

#include <cstdint>

#include "base/error.hpp"
#include "base/io.hpp"

namespace vorn::askpass {

struct ListeningSocket {
  io::UniqueFd fd;
  std::uint16_t port = 0;
};

// An IPv4 socket bound to 127.0.0.1 on a port the system picks, listening with a
// backlog of 128. Any failure is an `io` error with the system's text.
Result<ListeningSocket> listen_on_loopback();

}  // namespace vorn::askpass
