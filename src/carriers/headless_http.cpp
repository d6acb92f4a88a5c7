/*
 * Serves HTTP on one accepted socket until it closes or becomes a page's WebSocket. Received bytes
 * gather in a buffer; each complete request is cut from its front and either answered from the
 * assets or, for an upgrade, handed to open_page() with the socket and the bytes left over. After
 * a kept-alive answer is written the cycle starts again, so one request is handled at a time.
 * Pending reads and writes keep the connection alive.
 */
#include "carriers/headless_http.hpp"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "app/assets/assets.hpp"
#include "carriers/headless_core.hpp"
#include "carriers/headless_page.hpp"
#include "carriers/http_message.hpp"
#include "carriers/websocket.hpp"

namespace vorn::bridge {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

constexpr std::string_view socket_path = "/bridge";

class Connection : public Stranger, public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, HeadlessCore& core) : socket_(std::move(socket)), timer_(core.context), core_(core) {}

  // After the hand-over the page session is admitted as a stranger itself, so this object must
  // stop counting as one.
  bool waiting() const override { return !handed_over_ && socket_.is_open(); }
  void drop() override { close(); }

  // Each request, its answer included, has the request deadline from here.
  void next_request() {
    timer_.expires_after(core_.limits.request);
    // Held weakly, so the timer does not prolong the connection's life. Setting a new expiry
    // cancels the earlier wait, whose handler then sees an error and returns.
    timer_.async_wait([weak = weak_from_this()](error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->close();
    });
    // The buffer may already hold the next request, so it is parsed before more is read.
    take_request();
  }

 private:
  void take_request() {
    http::ReadResult result = http::read_request(received_);
    if (std::holds_alternative<http::NeedMore>(result)) return read();
    if (std::holds_alternative<http::BadRequest>(result)) return close();
    auto& complete = std::get<http::Complete>(result);
    received_.erase(0, complete.used);
    on_request(complete.request);
  }

  void read() {
    socket_.async_read_some(net::buffer(chunk_), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (ec) return self->close();
      self->received_.append(self->chunk_.data(), n);
      self->take_request();
    });
  }

  void on_request(const http::Request& request) {
    if (websocket::is_upgrade(request)) {
      // A missing or repeated Host or Origin yields nullopt, which differs from the expected text
      // and so closes the connection too.
      if (request.target != socket_path || request.only_header("Host") != core_.host ||
          request.only_header("Origin") != core_.origin) {
        return close();
      }
      // The request deadline must not outlive the hand-over; the page session sets its own for the
      // secret.
      timer_.cancel();
      handed_over_ = true;
      open_page(std::move(socket_), core_, request, std::move(received_));
      return;
    }
    respond(request);
  }

  void respond(const http::Request& request) {
    http::Response response;
    response.version = request.version;
    bool keep_alive = request.keep_alive();
    // HTTP/1.1 keeps the connection by default and 1.0 closes it, so the header is sent just for
    // the departure from the default.
    if (request.version >= 11 && !keep_alive) response.headers.push_back({"Connection", "close"});
    if (request.version < 11 && keep_alive) response.headers.push_back({"Connection", "keep-alive"});
    response.headers.push_back({"Content-Security-Policy", core_.csp});
    response.headers.push_back({"X-Content-Type-Options", "nosniff"});
    response.headers.push_back({"Cache-Control", "no-store"});

    const assets::Asset* asset = nullptr;
    if (request.only_header("Host") != core_.host) {
      response.status = 403;
    } else if (request.method != "GET" && request.method != "HEAD") {
      response.status = 405;
    } else {
      std::string_view target = request.target;
      // Drops the query: "/a.js?v=2" looks up "a.js". Without a '?' the whole target stays.
      target = target.substr(0, target.find('?'));
      if (target.starts_with('/')) asset = assets::find(target.substr(1));
      response.status = asset ? 200 : 404;
    }
    if (asset) {
      response.headers.push_back({"Content-Type", std::string(asset->mime)});
      if (request.method == "GET") {
        response.body = {reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size()};
      }
    }
    // HEAD reports the length GET would send, though its body stays empty.
    response.headers.push_back({"Content-Length", std::to_string(asset ? asset->bytes.size() : 0)});

    // Kept in a member because async_write refers to the bytes until it completes.
    sending_ = http::write_response(response);
    net::async_write(socket_, net::buffer(sending_), [self = shared_from_this(), keep_alive](error_code ec, std::size_t) {
      if (ec || !keep_alive) return self->close();
      self->sending_.clear();
      self->next_request();
    });
  }

  void close() {
    // A pending read or write then ends with an error and calls close() again; the error_code
    // overloads keep that second pass from throwing.
    timer_.cancel();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  net::steady_timer timer_;
  HeadlessCore& core_;
  std::array<char, 16 * 1024> chunk_{};
  std::string received_;  // not yet used by a request
  std::string sending_;
  bool handed_over_ = false;  // the socket became a page's
};

}  // namespace

void serve_connection(tcp::socket socket, HeadlessCore& core) {
  auto connection = std::make_shared<Connection>(std::move(socket), core);
  core.admit(connection);
  connection->next_request();
}

}  // namespace vorn::bridge
