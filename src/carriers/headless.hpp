#pragma once
// The `--headless` carrier: no window opens; a loopback HTTP and WebSocket server
// (127.0.0.1, a free port) serves the embedded user interface and carries the
// bridge protocol (see bridge/protocol.hpp) for each window's page.
//
// - Pages: GET (or HEAD) of "/<path>" answers the asset table's file at exactly
//   that path, with its type and the content security policy whose connect-src is
//   the server's own WebSocket origin; anything else is 404. Requests whose Host
//   is not "127.0.0.1:<port>" are refused with 403.
// - Each window's page ("main" on "/index.html", "splash" on "/splash.html") has
//   its own per-launch secret: 32 random bytes as 64 lowercase hex digits, given in
//   the page address's fragment. The page opens "ws://127.0.0.1:<port>/bridge" and
//   sends the secret as its first text message; the secret names the window. The
//   socket is then that window's page. A newer one replaces it: the older socket
//   is closed with code 4000 (websocket::close_code::replaced), so that its page
//   can tell that from a lost connection.
// - Any other socket is closed without an answer: a handshake with a foreign Host
//   or Origin, another path, a wrong or late secret (10 s), or a secret of a window
//   that is closed. Secrets are compared in constant time.
// - A page's socket stays open however long the page is idle. Pings are answered
//   with pongs, a close with a close; a protocol error or a message over 64 MiB
//   closes the socket, and so does a first message longer than a secret: until
//   the secret has come, nothing larger is held.
// - Connections that have not shown a secret (any HTTP connection, a socket before
//   its secret) are held at most `strangers` at once: past that the oldest is
//   dropped, so another local user's silent connections cannot take the program's
//   descriptors. A connection that would leave fewer than `spare_descriptors` free
//   is dropped at once.
// - A message that cannot be decoded (nested deeper than max_message_depth, not
//   JSON) is rejected as malformed when its id can be read (bridge/protocol.hpp).
// - A handshake with two Host or two Origin headers is closed too.
// - When descriptors run out, the listener waits accept_pause before it tries
//   again, instead of spinning; it takes connections again once they free up.
// - The shell's own facilities ("plugin:..." calls) are answered by
//   facilities::HeadlessShell with the label of the socket's window, under the
//   same capability table as in a desktop window; every other call goes to the hub.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace vorn::facilities {
class HeadlessShell;
}

namespace vorn::bridge {

class Hub;
class Windows;

struct HeadlessPage {
  std::string label;  // the window
  std::string path;   // the asset path of its page, e.g. "index.html"
};

// The program's pages: "main" on "index.html" and "splash" on "splash.html".
std::vector<HeadlessPage> default_pages();

// How long the server waits for a peer, and how much a page may send at once.
// Tests shorten them.
struct HeadlessLimits {
  // For a whole request (and the answer to it), from when the connection awaits it.
  std::chrono::milliseconds request = std::chrono::seconds(30);
  // For a page's secret, from the opening of its socket.
  std::chrono::milliseconds secret = std::chrono::seconds(10);
  // For the page's answer to the program's close.
  std::chrono::milliseconds close = std::chrono::seconds(30);
  // The largest message a page may send.
  std::size_t message_bytes = std::size_t(64) << 20;
  // How long the listener waits after it failed to take a connection (out of
  // descriptors, say) before it tries again.
  std::chrono::milliseconds accept_pause = std::chrono::milliseconds(100);
  // How many connections that have not shown a page's secret are held at once; a
  // page's own requests need a handful.
  std::size_t strangers = 32;
  // Descriptors kept free for the program's own work (git's pipes, files, logs).
  int spare_descriptors = 64;
};

class HeadlessServer {
 public:
  // Binds 127.0.0.1 on a free port and makes each page's secret.
  static std::expected<std::unique_ptr<HeadlessServer>, std::error_code> start(
      Hub& hub, Windows& windows, std::vector<HeadlessPage> pages = default_pages(), HeadlessLimits limits = {});
  ~HeadlessServer();
  HeadlessServer(const HeadlessServer&) = delete;
  HeadlessServer& operator=(const HeadlessServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>/<path>#<secret>" of the window's page; empty for an unknown label.
  std::string page_address(std::string_view label) const;
  // "ws://127.0.0.1:<port>"
  std::string socket_origin() const;

  // The pages' shell facilities (for tests: the clipboard's text).
  facilities::HeadlessShell& shell();
  // How often the listener has failed to take a connection; from any thread.
  std::uint64_t failed_accepts() const;

  // From now on SIGINT, SIGTERM and SIGHUP call the handler on the serving thread
  // (an exit request) instead of ending the process, and so does a window action
  // that closes the last open window. Call before announcing the addresses, so
  // that no signal can come before it.
  void handle_termination_signals(std::function<void()> handler);
  // Serves on the calling thread until stop().
  void run();
  // From any thread. Pages still connected are detached from the hub.
  void stop();
  // Runs the work on the serving thread; from any thread, never waits.
  void post(std::function<void()> work);

 private:
  struct Impl;
  explicit HeadlessServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::bridge
