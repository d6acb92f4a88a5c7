// The server: its listening socket, the signals and each page's secret. A
// connection's requests are served in headless_http, a page's WebSocket in
// headless_page, over our own codec (http_message, websocket) on Boost.Asio.
#include "carriers/headless.hpp"

#include <openssl/rand.h>
#include <sys/resource.h>

#include <climits>

#include <array>
#include <atomic>
#include <csignal>
#include <optional>
#include <span>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/assets/assets.hpp"
#include "base/panic.hpp"
#include "carriers/headless_core.hpp"
#include "carriers/headless_http.hpp"
#include "bridge/hub.hpp"
#include "app/context/context.hpp"
#include "carriers/headless_facilities.hpp"
#include "base/logging.hpp"

namespace vorn::bridge {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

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

}  // namespace

std::vector<HeadlessPage> default_pages() { return {{"main", "index.html"}, {"splash", "splash.html"}}; }

struct HeadlessServer::Impl {
  Impl() { core->weak = core; }
  std::shared_ptr<HeadlessCore> core = std::make_shared<HeadlessCore>();
  tcp::acceptor acceptor{core->context};
  net::steady_timer accept_timer{core->context};
  std::atomic<std::uint64_t> failed_accepts{0};
  std::optional<net::signal_set> signals;
  std::function<void()> on_signal;

  void accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) return pause_accepting(ec);
      accept_failing = false;
      // A connection that would leave too few descriptors for the program's own work
      // goes at once.
      if (socket.native_handle() >= descriptor_limit - core->limits.spare_descriptors) {
        error_code ignored;
        socket.close(ignored);
      } else {
        // Each message is written whole at once; a short write at its end (the tail of
        // a frame past one segment, an answer) must not wait for the page's delayed
        // acknowledgement of the last segment.
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        serve_connection(std::move(socket), *core);
      }
      accept();
    });
  }

  // Out of descriptors, the connection stays queued and accepting again at once
  // would fail at once: the loop would spin. Nothing says when descriptors free
  // up, so it tries again after a pause.
  void pause_accepting(error_code ec) {
    ++failed_accepts;
    if (!accept_failing) {  // once for each run of failures
      logging::warn(logging::modules::bridge, "headless accept failed",
                    {logging::LogField::io(std::error_code(ec.value(), std::system_category()))});
    }
    accept_failing = true;
    accept_timer.expires_after(core->limits.accept_pause);
    accept_timer.async_wait([this](error_code waited) {
      if (waited || !acceptor.is_open()) return;
      accept();
    });
  }
  bool accept_failing = false;
  int descriptor_limit = open_limit();

  static int open_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX)
      return INT_MAX;
    return int(limit.rlim_cur);
  }

  void wait_signal() {
    signals->async_wait([this](error_code ec, int) {
      if (ec) return;
      if (on_signal) on_signal();
      wait_signal();
    });
  }

  void detach_pages() {
    for (auto& port : core->take_ports()) core->hub->detach(port);
  }
};

HeadlessServer::HeadlessServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HeadlessServer::~HeadlessServer() { impl_->detach_pages(); }

std::expected<std::unique_ptr<HeadlessServer>, std::error_code> HeadlessServer::start(
    Hub& hub, Windows& windows, std::vector<HeadlessPage> pages, HeadlessLimits limits) {
  auto impl = std::make_unique<Impl>();
  HeadlessCore& core = *impl->core;
  core.hub = &hub;
  core.windows = &windows;
  core.shell = std::make_unique<facilities::HeadlessShell>(hub, windows);
  core.limits = limits;

  error_code ec;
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

std::uint64_t HeadlessServer::failed_accepts() const { return impl_->failed_accepts.load(); }

void HeadlessServer::handle_termination_signals(std::function<void()> handler) {
  impl_->core->shell->set_exit_request(handler);
  impl_->on_signal = std::move(handler);
  impl_->signals.emplace(impl_->core->context, SIGINT, SIGTERM, SIGHUP);
  impl_->wait_signal();
}

void HeadlessServer::run() {
  impl_->accept();
  impl_->core->context.run();
  impl_->detach_pages();
}

void HeadlessServer::stop() {
  net::post(impl_->core->context, [impl = impl_.get()] {
    error_code ignored;
    impl->acceptor.close(ignored);
    impl->accept_timer.cancel();
    if (impl->signals) impl->signals->cancel(ignored);
    impl->core->context.stop();
  });
}

void HeadlessServer::post(std::function<void()> work) { net::post(impl_->core->context, std::move(work)); }

}  // namespace vorn::bridge
