// The one translation unit that compiles Boost.Beast for the program.
#include "bridge/headless.hpp"

#include "assets/assets.hpp"
#include "context/context.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <csignal>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "bridge/hub.hpp"
#include "bridge/protocol.hpp"
#include "bridge/windows.hpp"
#include "facilities/facilities.hpp"
#include "facilities/headless.hpp"
#include "logging.hpp"
#include "base/panic.hpp"

namespace vorn::bridge {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view socket_path = "/bridge";
constexpr std::size_t secret_bytes = 32;
constexpr auto secret_deadline = std::chrono::seconds(10);
constexpr auto request_deadline = std::chrono::seconds(30);
constexpr std::size_t max_call_bytes = 64u << 20;

// Beast of this Boost speaks boost::string_view.
std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A page the server hands out and the random secret that ties a websocket to its label.
// page_address puts the secret in the address fragment, which a browser does not send with the
// request.
struct PageSecret {
  std::string label;
  std::string path;
  std::string secret;  // lowercase hex
};

// What the sessions share. The server owns it; sessions refer to it and live in
// its loop's handlers, so destroying it ends them. Sinks hold it weakly: a late
// delivery after the server has gone is dropped.
struct Core {
  // The 1 tells Asio that one thread runs the loop, so the sessions need no locks of their own. As
  // the first member it is destroyed after the rest of Core.
  net::io_context context{1};
  Hub* hub = nullptr;
  const Windows* windows = nullptr;
  std::unique_ptr<facilities::HeadlessShell> shell;  // the shell's own facilities
  std::uint16_t port = 0;
  std::string host;    // "127.0.0.1:<port>"
  std::string origin;  // "http://127.0.0.1:<port>"
  std::string csp;
  std::vector<PageSecret> pages;
  // Guards ports, which a session fills on the loop thread and detach_pages may empty from the
  // thread that destroys the server.
  std::mutex ports_mutex;
  std::vector<std::weak_ptr<Port>> ports;  // detached when the server stops
  std::weak_ptr<Core> weak;

  // The label whose secret this is, comparing every secret in constant time.
  std::optional<std::string> match(std::string_view presented) const {
    std::optional<std::string> found;
    for (const auto& p : pages) {
      // The loop runs on after a match, so its length does not show which page matched. The size
      // test goes first since CRYPTO_memcmp reads the full secret length from both sides.
      bool same = presented.size() == p.secret.size() &&
                  CRYPTO_memcmp(presented.data(), p.secret.data(), p.secret.size()) == 0;
      if (same) found = p.label;
    }
    return found;
  }
};

// One page's websocket. Its first message must be a page's secret; once port_ is set, later text
// goes to the shell or the hub. Its methods run on the loop thread, and each pending read or write
// holds a shared_ptr that keeps the session alive.
class SocketSession : public std::enable_shared_from_this<SocketSession> {
 public:
  SocketSession(tcp::socket socket, Core& core) : ws_(std::move(socket)), timer_(core.context), core_(core) {}

  void accept(http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(max_call_bytes);
    timer_.expires_after(secret_deadline);
    // The timer holds the session weakly, so it does not keep a closed one alive. The test of
    // port_ is needed because a wait that has already expired reaches the handler without an error
    // even after cancel.
    timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock(); self && !self->port_) self->drop();
    });
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->drop();
      self->read();
    });
  }

  // From the sink, on the loop thread.
  void enqueue(std::string message) {
    if (closing_) return;
    // Beast allows one write at a time, so a message only joins the queue while another is under
    // way; write_next works through the rest.
    queue_.push_back(std::move(message));
    if (!writing_) write_next();
  }

  void close_by_program() {
    if (closing_) return;
    // Set first so that enqueue takes no more messages; those already queued still go out, and
    // write_next closes the socket after the last.
    closing_ = true;
    if (writing_) return;  // the write loop closes once it has drained
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->ended();
      self->on_message();
    });
  }

  void on_message() {
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    bool is_text = ws_.got_text();
    if (!port_) {
      std::optional<std::string> label = is_text ? core_.match(text) : std::nullopt;
      // A wrong secret, a binary first message and a window no longer open all end in the same
      // silent drop.
      if (!label || !core_.windows->is_open(*label)) return drop();
      timer_.cancel();
      core_.shell->page_attached(*label);
      port_ = core_.hub->attach(*label, std::make_shared<Sink>(weak_from_this(), core_.weak));
      {
        std::lock_guard lock(core_.ports_mutex);
        // A page that reconnects gets a new port, so dead entries are cleared here to keep the
        // list from growing.
        std::erase_if(core_.ports, [](const auto& w) { return w.expired(); });
        core_.ports.push_back(port_);
      }
    } else if (is_text) {
      if (!shell_call(text)) core_.hub->receive(port_, text);
    } else {
      logging::warn(logging::modules::bridge, "malformed bridge message");
    }
    // The next read starts only after this message has been handed on, so calls are passed along
    // in the order the page sent them.
    if (!closing_) read();
  }

  // The shell's own facilities answer here, with the label of this page's window.
  bool shell_call(const std::string& text) {
    if (!facilities::Facilities::may_be_shell_call(text)) return false;
    // With exceptions off, malformed JSON comes back as a discarded value; the answer is then
    // false and the hub gets the same text.
    nlohmann::json call = nlohmann::json::parse(text, nullptr, false);
    return !call.is_discarded() && core_.shell->handle(port_->label(), call);
  }

  void write_next() {
    if (queue_.empty()) {
      writing_ = false;
      if (closing_) ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
      return;
    }
    writing_ = true;
    ws_.text(true);
    // The write reads from queue_.front() until the handler pops it. A deque keeps its elements in
    // place on push_back, so enqueue may add messages meanwhile.
    ws_.async_write(net::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->queue_.pop_front();
      if (ec) {
        self->queue_.clear();
        self->writing_ = false;
        return self->ended();
      }
      self->write_next();
    });
  }

  // Closed without an answer: the transport goes, no message and no close reason.
  void drop() {
    // Reached only while port_ is unset, so there is nothing to detach from the hub.
    closing_ = true;
    timer_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void ended() {
    closing_ = true;
    timer_.cancel();
    if (port_) core_.hub->detach(port_);
  }

  // Carries the hub's messages to the loop thread: both methods only post and return. Locking
  // core_ keeps the loop alive during the post, and the weak session lets a message for a closed
  // page fall away.
  class Sink : public bridge::Sink {
   public:
    Sink(std::weak_ptr<SocketSession> session, std::weak_ptr<Core> core)
        : session_(std::move(session)), core_(std::move(core)) {}
    void deliver(std::string message) override {
      auto core = core_.lock();
      if (!core) return;
      net::post(core->context, [session = session_, message = std::move(message)]() mutable {
        if (auto s = session.lock()) s->enqueue(std::move(message));
      });
    }
    void close() override {
      auto core = core_.lock();
      if (!core) return;
      net::post(core->context, [session = session_] {
        if (auto s = session.lock()) s->close_by_program();
      });
    }

   private:
    std::weak_ptr<SocketSession> session_;
    std::weak_ptr<Core> core_;
  };

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  net::steady_timer timer_;
  Core& core_;
  std::shared_ptr<Port> port_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool closing_ = false;
};

// Answers the plain requests of one connection in turn until it closes or a websocket upgrade
// takes over its socket.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, Core& core) : stream_(std::move(socket)), core_(core) {}

  void read() {
    // A parser serves one message, so each request gets a new one, while buffer_ stays because it
    // may already hold bytes of the next request.
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(16 * 1024);
    // Not renewed before the reply, so the 30 seconds cover the wait for a request, its reading
    // and its answer together.
    stream_.expires_after(request_deadline);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->on_request(self->parser_->release());
    });
  }

 private:
  void on_request(http::request<http::string_body> request) {
    if (websocket::is_upgrade(request)) {
      // Browsers let a page of any origin open a websocket, so Origin is compared here. Host must
      // match to the letter: localhost with the right port is refused.
      if (sv(request.target()) != socket_path || sv(request[http::field::host]) != core_.host ||
          sv(request[http::field::origin]) != core_.origin) {
        return close();
      }
      // The websocket brings its own timeouts, so the HTTP deadline must be off before the socket
      // moves over.
      stream_.expires_never();
      auto session = std::make_shared<SocketSession>(stream_.release_socket(), core_);
      session->accept(std::move(request));
      return;
    }
    respond(request);
  }

  void respond(const http::request<http::string_body>& request) {
    // Shared with the write handler, since async_write refers to the response until it is done.
    auto response = std::make_shared<http::response<http::string_body>>();
    response->version(request.version());
    response->keep_alive(request.keep_alive());
    response->set("Content-Security-Policy", core_.csp);
    response->set("X-Content-Type-Options", "nosniff");
    response->set(http::field::cache_control, "no-store");
    const assets::Asset* asset = nullptr;
    if (sv(request[http::field::host]) != core_.host) {
      response->result(http::status::forbidden);
    } else if (request.method() != http::verb::get && request.method() != http::verb::head) {
      response->result(http::status::method_not_allowed);
    } else {
      std::string_view target = sv(request.target());
      // /index.html?x=1 becomes /index.html and then the asset name index.html; without a question
      // mark find gives npos and the whole target stays.
      target = target.substr(0, target.find('?'));
      if (target.starts_with('/')) asset = assets::find(target.substr(1));
      response->result(asset ? http::status::ok : http::status::not_found);
    }
    if (asset) {
      response->set(http::field::content_type, std::string(asset->mime));
      if (request.method() == http::verb::get) {
        response->body().assign(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
      }
      // HEAD gets the length GET would have, though its body stays empty.
      response->content_length(asset->bytes.size());
    } else {
      response->content_length(0);
    }
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
      if (ec || !response->keep_alive()) return self->close();
      self->read();
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Core& core_;
};

}  // namespace

std::vector<HeadlessPage> default_pages() { return {{"main", "index.html"}, {"splash", "splash.html"}}; }

struct HeadlessServer::Impl {
  Impl() { core->weak = core; }
  // Declared before the acceptor and the signal set, which use its context and so must be
  // destroyed first.
  std::shared_ptr<Core> core = std::make_shared<Core>();
  tcp::acceptor acceptor{core->context};
  std::optional<net::signal_set> signals;
  std::function<void()> on_signal;

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      // Closing the acceptor ends the chain of accepts; after other errors the next one is started
      // as usual.
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) std::make_shared<HttpSession>(std::move(socket), *core)->read();
      accept();
    });
  }

  void wait_signal() {
    signals->async_wait([this](beast::error_code ec, int) {
      if (ec) return;
      if (on_signal) on_signal();
      wait_signal();
    });
  }

  void detach_pages() {
    std::vector<std::weak_ptr<Port>> ports;
    {
      std::lock_guard lock(core->ports_mutex);
      // The list is taken out under the lock and its ports are detached without it. A second call
      // finds it empty, so run and the destructor can both come here.
      ports.swap(core->ports);
    }
    for (auto& weak : ports) {
      if (auto port = weak.lock()) core->hub->detach(port);
    }
  }
};

HeadlessServer::HeadlessServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HeadlessServer::~HeadlessServer() { impl_->detach_pages(); }

std::expected<std::unique_ptr<HeadlessServer>, std::error_code> HeadlessServer::start(
    Hub& hub, Windows& windows, std::vector<HeadlessPage> pages) {
  auto impl = std::make_unique<Impl>();
  Core& core = *impl->core;
  core.hub = &hub;
  core.windows = &windows;
  core.shell = std::make_unique<facilities::HeadlessShell>(hub, windows);

  beast::error_code ec;
  // Port 0 lets the system pick a free one, so the host, origin and content policy can be built
  // only after bind.
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(std::error_code(ec.value(), std::system_category()));

  core.port = impl->acceptor.local_endpoint().port();
  core.host = "127.0.0.1:" + std::to_string(core.port);
  core.origin = "http://" + core.host;
  core.csp = context::content_security_policy(context::script_hashes(assets::all()), "ws://" + core.host);
  for (auto& page : pages) {
    std::array<unsigned char, secret_bytes> bytes{};
    // The 32 random bytes become 64 hex digits, a new secret per page at each start.
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1) panic::raise("no system randomness");
    core.pages.push_back({std::move(page.label), std::move(page.path), hex(bytes)});
  }
  return std::unique_ptr<HeadlessServer>(new HeadlessServer(std::move(impl)));
}

std::uint16_t HeadlessServer::port() const { return impl_->core->port; }

std::string HeadlessServer::page_address(std::string_view label) const {
  for (const auto& p : impl_->core->pages) {
    if (p.label == label) return impl_->core->origin + "/" + p.path + "#" + p.secret;
  }
  return {};
}

std::string HeadlessServer::socket_origin() const { return "ws://" + impl_->core->host; }

facilities::HeadlessShell& HeadlessServer::shell() { return *impl_->core->shell; }

void HeadlessServer::handle_termination_signals(std::function<void()> handler) {
  // The shell is given a copy, so this must come before the move.
  impl_->core->shell->set_exit_request(handler);
  impl_->on_signal = std::move(handler);
  impl_->signals.emplace(impl_->core->context, SIGINT, SIGTERM, SIGHUP);
  impl_->wait_signal();
}

void HeadlessServer::run() {
  // Needed before context.run, which returns as soon as it has no pending work.
  impl_->accept();
  impl_->core->context.run();
  impl_->detach_pages();
}

void HeadlessServer::stop() {
  // Posted so that the acceptor is touched on the loop thread, whoever calls. Stopping the context
  // makes run return even with sessions open; their handlers are destroyed with the context.
  net::post(impl_->core->context, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    if (impl->signals) impl->signals->cancel(ignored);
    impl->core->context.stop();
  });
}

void HeadlessServer::post(std::function<void()> work) { net::post(impl_->core->context, std::move(work)); }

}  // namespace vorn::bridge
