#pragma once
// One connection to the `--headless` server: HTTP requests for the pages, one
// after another as long as the client keeps the connection, until one asks for
// the bridge's WebSocket (see bridge/headless.hpp for what it promises).

#include <boost/asio/ip/tcp.hpp>

namespace vorn::bridge {

struct HeadlessCore;

// Serves the accepted connection on the core's loop.
void serve_connection(boost::asio::ip::tcp::socket socket, HeadlessCore& core);

}  // namespace vorn::bridge
