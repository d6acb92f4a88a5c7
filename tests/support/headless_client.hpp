#pragma once
// The `--headless` server's peers for tests: a page's WebSocket and plain HTTP
// connections over loopback sockets, speaking through the server's own codec
// (a page's frames masked, as a browser's are), and the server on a thread of
// its own in this process.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "carriers/headless.hpp"
#include "carriers/websocket.hpp"

namespace vorn {
class App;
}

namespace vorn::test {

struct PageAddress {
  std::uint16_t port = 0;
  std::string path;
  std::string secret;
};

// From "http://127.0.0.1:<port>/<path>#<secret>".
PageAddress parse_page_address(const std::string& url);

std::string host_of(std::uint16_t port);    // "127.0.0.1:<port>"
std::string origin_of(std::uint16_t port);  // "http://127.0.0.1:<port>"

// How a socket ended, when it gave no (more) answers.
enum class Ending {
  dropped,      // the server closed the connection with nothing (more) sent
  close_frame,  // the server sent its close
  refused,      // the handshake was answered, but not with 101
  broken,       // the server sent what is not the protocol
  timeout,      // nothing for 30 s: the server wrongly left the socket open
};
std::ostream& operator<<(std::ostream& out, Ending ending);

// A loopback TCP connection whose every wait ends after 30 s, so that a server
// that wrongly keeps a socket open fails the test instead of hanging it.
class Connection {
 public:
  explicit Connection(std::uint16_t port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A failure shows in the next receive: the server may have dropped us already.
  void send(std::string_view bytes);
  // More bytes onto `into`; how the connection ended when none came.
  std::optional<Ending> receive(std::string& into);
  // Waits for the server to close the connection, with nothing more sent.
  Ending end();

 private:
  int fd_;
};

// A page's socket: the handshake, then masked frames out and the server's frames in.
class PageClient {
 public:
  // Opens the socket with these Host and Origin headers (the browser's by default;
  // an empty origin sends none). nullopt once open.
  std::optional<Ending> open(std::uint16_t port, std::string host = {}, std::optional<std::string> origin = {},
                             std::string path = "/bridge");
  // Opens the page's socket as its browser does and sends the page's secret.
  std::optional<Ending> open_page(const PageAddress& page);

  void send(const std::string& text) { send_frame(bridge::websocket::Opcode::text, text); }
  void send_frame(bridge::websocket::Opcode opcode, std::string_view payload, bool fin = true);

  // The next frame the server sent: a whole message, or a control frame.
  std::expected<bridge::websocket::Message, Ending> frame();
  // The next message, or why there is none. The server's close is answered, as a
  // browser does, and its code kept.
  std::expected<nlohmann::json, Ending> read();

  // The server closed the socket with nothing sent: not a time-out.
  void expect_closed_without_answer();
  // The server sent its close with this code (answered), then ended the connection.
  void expect_closed(std::uint16_t code);

  Connection& connection() { return *connection_; }
  std::optional<std::uint16_t> close_code;

 private:
  bridge::websocket::MaskKey next_mask();

  std::optional<Connection> connection_;
  bridge::websocket::Reader reader_{bridge::websocket::Sender::server, std::size_t(64) << 20};
  unsigned masks_ = 0;
};

struct HttpAnswer {
  unsigned status = 0;
  std::string head;  // the status line and the header lines
  std::string body;

  // The header's value; empty when the answer has none.
  std::string header(const std::string& name) const;
};

// Reads one answer from what the connection sends; `head_only` for the answer to HEAD.
std::expected<HttpAnswer, Ending> read_answer(Connection& connection, std::string& received, bool head_only = false);
// A request of HTTP/1.1 with its Host, the other header lines (each ending in
// "\r\n") and no body.
std::string request_text(const std::string& method, const std::string& target, const std::string& host,
                         const std::string& more_headers = {});
// One GET on a connection of its own.
HttpAnswer http_get(std::uint16_t port, const std::string& target, const std::string& host);

// The program's windows "main" and "splash" opened in the app, and the server for
// its hub and windows serving on a thread of its own until this goes.
class ServingThread {
 public:
  explicit ServingThread(App& app, bridge::HeadlessLimits limits = {});
  ~ServingThread();
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;

  bool started() const { return server_ != nullptr; }
  bridge::HeadlessServer& server() { return *server_; }
  std::thread::id thread_id() const { return loop_.get_id(); }
  PageAddress page(const std::string& label) const;

 private:
  std::unique_ptr<bridge::HeadlessServer> server_;
  std::thread loop_;
};

}  // namespace vorn::test
