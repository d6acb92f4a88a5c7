#pragma once
// A page's WebSocket under `--headless`: it answers the upgrade, waits for the
// page's secret, then carries the bridge protocol for that window until either
// side closes (see bridge/headless.hpp for what it promises).

#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace vorn::bridge {

struct HeadlessCore;

namespace http {
struct Request;
}

// Takes the connection whose request asked for the upgrade, already checked
// against path, Host and Origin. `received` holds the bytes that came after that
// request. A malformed handshake closes the connection without an answer.
void open_page(boost::asio::ip::tcp::socket socket, HeadlessCore& core, const http::Request& upgrade,
               std::string received);

}  // namespace vorn::bridge
