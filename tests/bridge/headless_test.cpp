// The `--headless` carrier, through a WebSocket client of our own: against the
// real `vorn --headless` process, and in this process with commands that exist
// only in the test binary.

#include <gtest/gtest.h>

#include "assets/assets.hpp"
#include "context/context.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <expected>
#include <future>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "app.hpp"
#include "bridge/headless.hpp"
#include "bridge/hub.hpp"
#include "bridge/windows.hpp"
#include "support/bridge_recorder.hpp"
#include "support/fixtures.hpp"
#include "support/test_commands.hpp"

// Handed to posix_spawn, so the child gets this process's environment as it stands at the spawn.
extern char** environ;

using namespace vorn;
using nlohmann::json;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

// The secret comes from the URL fragment, which HTTP clients leave out of requests; the tests send
// it themselves as the first message on the socket.
struct Address {
  std::uint16_t port = 0;
  std::string path;
  std::string secret;
};

Address parse_address(const std::string& url) {
  // http://127.0.0.1:<port>/<path>#<secret>
  Address a;
  const std::string prefix = "http://127.0.0.1:";
  EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
  std::size_t slash = url.find('/', prefix.size());
  std::size_t hash = url.find('#');
  a.port = std::uint16_t(std::stoi(url.substr(prefix.size(), slash - prefix.size())));
  a.path = url.substr(slash, hash - slash);
  a.secret = url.substr(hash + 1);
  return a;
}

std::string host_of(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }
std::string origin_of(std::uint16_t port) { return "http://" + host_of(port); }

// A page's socket. Every step has a time limit, so a server that wrongly keeps
// a socket open fails the test instead of hanging it.
class Client {
 public:
  // Opens the socket with these Host and Origin headers (the browser's by default).
  beast::error_code open(std::uint16_t port, std::string host = {}, std::optional<std::string> origin = {},
                         std::string path = "/bridge") {
    if (host.empty()) host = host_of(port);
    // nullopt means the page's own origin. An empty string is kept as it is and makes the
    // decorator below leave the header out.
    if (!origin) origin = origin_of(port);
    beast::error_code ec;
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
    if (ec) return ec;
    // The stream keeps the decorator after this call returns, so origin is captured by value. It
    // has to be set before the handshake, whose request it changes.
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin->empty()) req.set(http::field::origin, *origin);
    }));
    // The handlers in this class write to a local ec by reference. That holds because finish()
    // does not return before the handler has run, even after a time-out.
    ws_.async_handshake(host, path, [&](beast::error_code e) { ec = e; });
    return finish(ec);
  }
  // A failed write is not reported here. Tests may send to a socket the server has already closed;
  // the next read() then tells what happened.
  void send(const std::string& text) {
    beast::error_code ec;
    ws_.text(true);
    ws_.async_write(net::buffer(text), [&](beast::error_code e, std::size_t) { ec = e; });
    finish(ec);
  }
  // The next message, or why there is none.
  std::expected<json, beast::error_code> read() {
    // A fresh buffer for each call loses nothing: async_read stops at the end of one message, and
    // bytes that came after it stay inside ws_.
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.async_read(buffer, [&](beast::error_code e, std::size_t) { ec = e; });
    if (finish(ec)) return std::unexpected(ec);
    return json::parse(beast::buffers_to_string(buffer.data()));
  }
  // The socket was closed by the server with nothing sent: not a time-out.
  void expect_closed_without_answer() {
    auto m = read();
    ASSERT_FALSE(m) << "got " << m->dump();
    EXPECT_NE(m.error(), beast::error::timeout) << "the server left the socket open";
  }

 private:
  // Runs the pending operation for at most 5 s; a time-out closes the socket.
  beast::error_code finish(beast::error_code& ec) {
    // A context that ran out of work stays stopped, and without the restart the next run_for would
    // return at once without doing anything.
    context_.restart();
    context_.run_for(5s);
    // Not stopped means the time ran out with the operation still pending. Closing the socket
    // cancels it, and the second run delivers its handler. That handler writes its own error to
    // ec, so the time-out is stored only afterwards.
    if (!context_.stopped()) {
      beast::get_lowest_layer(ws_).close();
      context_.restart();
      context_.run();
      ec = beast::error::timeout;
    }
    return ec;
  }

  // Declared before ws_, which is built on it and must be destroyed first.
  net::io_context context_;
  websocket::stream<beast::tcp_stream> ws_{context_};
};

// Makes one blocking GET on a new connection. Statuses such as 403 and 404 are returned for
// comparison; only connection and parse errors throw. A response without the policy header leaves
// *csp empty.
std::pair<unsigned, std::string> http_get(std::uint16_t port, const std::string& target, const std::string& host,
                                          std::string* csp = nullptr) {
  net::io_context context;
  beast::tcp_stream stream(context);
  stream.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
  stream.expires_after(5s);
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, host);
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  if (csp) *csp = std::string(res["Content-Security-Policy"]);
  return {res.result_int(), res.body()};
}

// `vorn --headless` in its own process, with an isolated home.
class HeadlessProcess {
 public:
  // Starts the program with its stdout on a pipe and reads until both addresses are in. If the
  // program exits or the time runs out first, an address that was not printed stays empty.
  HeadlessProcess() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes to the pipe through its stdout. The parent closes its own write end after
    // the spawn, or it would itself keep the pipe open and read() could not report the end of the
    // output.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string exe = test::vorn_executable().string();
    char* argv[] = {exe.data(), const_cast<char*>("--headless"), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];

    std::string text;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // A read can end in the middle of a line, so the loop waits for the newline after the tag too.
    // Only the splash line is awaited, so the main line has to be printed before it.
    while (text.find("splash: ") == std::string::npos || text.find('\n', text.find("splash: ")) == std::string::npos) {
      pollfd p{out_, POLLIN, 0};
      // Polling in steps of 200 ms lets the deadline be checked while the child prints nothing.
      if (std::chrono::steady_clock::now() > deadline || ::poll(&p, 1, 200) < 0) break;
      char chunk[512];
      // A hang-up sets revents as well; read() then returns 0 and ends the loop.
      if (p.revents) {
        ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, std::size_t(n));
      }
    }
    auto line_after = [&](const std::string& tag) {
      std::size_t at = text.find(tag);
      if (at == std::string::npos) return std::string();
      at += tag.size();
      return text.substr(at, text.find('\n', at) - at);
    };
    main_url = line_after("main: ");
    splash_url = line_after("splash: ");
  }
  ~HeadlessProcess() {
    if (pid_ > 0) stop();
    if (out_ >= 0) ::close(out_);
  }
  // Blocks until the child has exited and returns the raw wait status, to be read with WIFEXITED
  // and its relatives.
  int stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The pid is free for reuse once the child is reaped, so the destructor must not signal it
    // again.
    pid_ = -1;
    return status;
  }

  std::string main_url;
  std::string splash_url;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// The member order matters: the home is isolated before the process starts, and the addresses are
// parsed after it has printed them. Destruction runs the other way, so the process ends before its
// home goes.
struct HeadlessVorn : ::testing::Test {
  test::IsolatedHome home;
  HeadlessProcess vorn;
  Address main = parse_address(vorn.main_url);
  Address splash = parse_address(vorn.splash_url);
};

TEST_F(HeadlessVorn, PrintsBothPagesWithTheirOwnSecrets) {
  EXPECT_EQ(main.path, "/index.html");
  EXPECT_EQ(splash.path, "/splash.html");
  EXPECT_EQ(main.port, splash.port);
  for (const auto& s : {main.secret, splash.secret}) {
    EXPECT_EQ(s.size(), 64u);
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
  }
  EXPECT_NE(main.secret, splash.secret);
}

TEST_F(HeadlessVorn, TheRightSecretGetsAnswers) {
  for (const auto& page : {main, splash}) {
    Client client;
    ASSERT_FALSE(client.open(page.port));
    // The secret gets no answer of its own; the first message read back already belongs to call 1.
    client.send(page.secret);
    client.send(test::call_text(1, "no_such_thing"));
    // This call has no args key at all and must still get the ordinary not-found answer, after
    // that of call 1.
    client.send(R"({"id":2,"cmd":"no_such_either"})");
    auto first = client.read();
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, (json{{"id", 1}, {"reject", "Command no_such_thing not found"}}));
    auto second = client.read();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (json{{"id", 2}, {"reject", "Command no_such_either not found"}}));
  }
}

TEST_F(HeadlessVorn, AWrongSecretIsClosedWithoutAnAnswer) {
  std::string flipped = main.secret;
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  std::string upper = main.secret;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  // One wrong digit, one character too many, one too few, an empty message, and a call sent where
  // the secret belongs.
  const std::vector<std::string> wrong = {flipped, main.secret + "0", main.secret.substr(0, 63), "",
                                          test::call_text(1, "no_such_thing")};
  for (const auto& secret : wrong) {
    if (secret == upper) continue;
    Client client;
    ASSERT_FALSE(client.open(main.port));
    client.send(secret);
    // A server that only ignored the wrong secret and went on reading would answer this call and
    // so fail the check.
    client.send(test::call_text(1, "no_such_thing"));
    client.expect_closed_without_answer();
  }
  if (upper != main.secret) {  // all digits: nothing to change
    Client client;
    ASSERT_FALSE(client.open(main.port));
    client.send(upper);
    client.expect_closed_without_answer();
  }
}

TEST_F(HeadlessVorn, AForeignOriginOrHostIsClosedWithoutAnAnswer) {
  struct Case {
    std::string host;
    std::optional<std::string> origin;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"", "http://evil.example", "/bridge"},
      {"", "http://localhost:" + std::to_string(main.port), "/bridge"},
      {"", "https://" + host_of(main.port), "/bridge"},
      {"", "", "/bridge"},  // no Origin at all
      {"localhost:" + std::to_string(main.port), std::nullopt, "/bridge"},
      {"evil.example", std::nullopt, "/bridge"},
      {"", std::nullopt, "/other"},
  };
  for (const auto& c : cases) {
    Client client;
    beast::error_code ec = client.open(main.port, c.host, c.origin, c.path);
    EXPECT_TRUE(ec) << "handshake accepted: " << c.host << " " << c.origin.value_or("(browser)") << " " << c.path;
    // The refusal has to arrive as an error from the server, not as silence.
    EXPECT_NE(ec, beast::error::timeout);
  }
  // The same socket with the browser's headers is accepted.
  Client client;
  // Shows that the rows above failed because of their headers or path and not because the server
  // had stopped accepting.
  EXPECT_FALSE(client.open(main.port));
}

TEST_F(HeadlessVorn, PagesCarryThePolicyAndAnUnknownHostIsRefused) {
  std::string csp;
  auto [status, body] = http_get(main.port, "/index.html", host_of(main.port), &csp);
  EXPECT_EQ(status, 200u);
  EXPECT_NE(body.find("<html"), std::string::npos);
  // The expected policy is computed from the assets in this test binary, so it matches only while
  // the executable serves the same ones.
  EXPECT_EQ(csp, context::content_security_policy(context::script_hashes(assets::all()), "ws://" + host_of(main.port)));
  // The comparison above would also hold if both sides had no script hashes at all.
  EXPECT_NE(csp.find("'sha256-"), std::string::npos);
  EXPECT_EQ(http_get(main.port, "/no-such-file.js", host_of(main.port)).first, 404u);
  EXPECT_EQ(http_get(main.port, "/index.html", "attacker.example:80").first, 403u);
}

TEST_F(HeadlessVorn, ATerminationSignalEndsItCleanly) {
  int status = vorn.stop();
  // False if the signal itself killed the process; the program has to catch SIGTERM and exit by
  // itself.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The carrier in this process, with the test commands.
struct HeadlessInProcess : ::testing::Test {
  std::shared_ptr<test::Gate> gate = std::make_shared<test::Gate>();
  App app{commands::dispatcher(test::test_table(gate))};
  std::unique_ptr<bridge::HeadlessServer> server;
  std::thread loop;

  void SetUp() override {
    app.windows().create("main", false);
    app.windows().create("splash", true);
    auto started = bridge::HeadlessServer::start(app.hub(), app.windows());
    ASSERT_TRUE(started);
    server = std::move(*started);
    loop = std::thread([this] { server->run(); });
  }
  void TearDown() override {
    // stop() lets run() return, the join waits for that, and only then may the server be
    // destroyed. The checks cover a SetUp that failed before the server or the thread existed.
    if (server) server->stop();
    if (loop.joinable()) loop.join();
    server.reset();
  }
  Address page(const std::string& label) { return parse_address(server->page_address(label)); }
  // Returns once the secret is sent, which does not yet mean that the page is attached; tests that
  // depend on that read an answer first. A failed ASSERT here leaves only this helper, and the
  // calling test goes on.
  void connect(Client& client, const std::string& label) {
    Address a = page(label);
    ASSERT_FALSE(client.open(a.port));
    client.send(a.secret);
  }
};

TEST_F(HeadlessInProcess, PostedWorkRunsOnTheServingThread) {
  std::promise<std::thread::id> ran;
  server->post([&ran] { ran.set_value(std::this_thread::get_id()); });
  auto where = ran.get_future();
  // The limit makes work that is never run a failure instead of a hang.
  ASSERT_EQ(where.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(where.get(), loop.get_id());
}

TEST_F(HeadlessInProcess, EachSecretNamesItsWindow) {
  Client main_client, splash_client;
  connect(main_client, "main");
  connect(splash_client, "splash");
  main_client.send(test::call_text(1, "sync_where", {{"value", 1}}));
  // The message claims window main, but the answer below must name splash. Both sockets use id 1,
  // since ids belong to a page.
  splash_client.send(R"({"id":1,"cmd":"sync_where","window":"main","args":{"value":2}})");
  EXPECT_EQ(main_client.read().value(), (json{{"id", 1}, {"ok", {{"window", "main"}, {"value", 1}}}}));
  EXPECT_EQ(splash_client.read().value(), (json{{"id", 1}, {"ok", {{"window", "splash"}, {"value", 2}}}}));
}

TEST_F(HeadlessInProcess, EventsReachOnlyTheirWindowAndChannelsKeepOrder) {
  Client main_client, splash_client;
  connect(main_client, "main");
  connect(splash_client, "splash");
  // Both pages are attached once each has had an answer.
  main_client.send(test::call_text(1, "quick_ping"));
  splash_client.send(test::call_text(1, "quick_ping"));
  ASSERT_EQ(main_client.read().value()["ok"], "pong");
  ASSERT_EQ(splash_client.read().value()["ok"], "pong");

  main_client.send(test::call_text(2, "emit_event", {{"target", "splash"}}));
  EXPECT_EQ(splash_client.read().value(), (json{{"event", "test-event"}, {"payload", "splash"}, {"target", "splash"}}));
  EXPECT_EQ(main_client.read().value(), (json{{"id", 2}, {"ok", nullptr}}));  // no event before it

  main_client.send(test::call_text(3, "stream_count", {{"count", 2000}, {"onItem", "__CHANNEL__:9"}}));
  for (int i = 0; i < 2000; ++i) {
    auto m = main_client.read();
    ASSERT_TRUE(m) << i;
    ASSERT_EQ(*m, (json{{"channel", 9}, {"index", i}, {"payload", i}}));
  }
  // The payloads took indexes 0 to 1999, so the end marker gets 2000, and it comes before the
  // call's own answer.
  EXPECT_EQ(main_client.read().value(), (json{{"channel", 9}, {"index", 2000}, {"end", true}}));
  EXPECT_EQ(main_client.read().value(), (json{{"id", 3}, {"ok", 2000}}));
}

TEST_F(HeadlessInProcess, AClosedWindowLosesItsPageAndItsSecret) {
  Client splash_client;
  connect(splash_client, "splash");
  splash_client.send(test::call_text(1, "quick_ping"));
  // With an answer in hand the page is known to be attached, so the close below acts on a live
  // page.
  ASSERT_TRUE(splash_client.read());
  app.close_window("splash");
  auto m = splash_client.read();
  EXPECT_FALSE(m);
  EXPECT_NE(m.error(), beast::error::timeout);

  Client again;
  // The address can still be asked for and the handshake still succeeds; it is the secret that no
  // longer opens anything.
  connect(again, "splash");
  again.send(test::call_text(2, "quick_ping"));
  again.expect_closed_without_answer();
}

TEST_F(HeadlessInProcess, ANewPageOfAWindowReplacesTheOldOne) {
  Client first, second;
  connect(first, "main");
  first.send(test::call_text(1, "quick_ping"));
  ASSERT_TRUE(first.read());
  connect(second, "main");
  second.send(test::call_text(2, "quick_ping"));
  // This answer proves that the second page has taken over, so the read on the first socket has a
  // close to find.
  EXPECT_EQ(second.read().value()["id"], 2);
  auto m = first.read();
  EXPECT_FALSE(m);
  EXPECT_NE(m.error(), beast::error::timeout);
}

TEST_F(HeadlessInProcess, ShellCallsAreAnsweredByTheShellWithTheSocketsWindow) {
  Client main_client, splash_client;
  connect(main_client, "main");
  connect(splash_client, "splash");
  main_client.send(test::call_text(1, "plugin:event|listen", {{"event", "launch"}, {"target", "main"}}));
  auto listened = main_client.read();
  ASSERT_TRUE(listened);
  EXPECT_EQ((*listened)["id"], 1);
  EXPECT_TRUE((*listened)["ok"].is_number_unsigned()) << listened->dump();

  // The page cannot name another window: the socket's secret decides.
  splash_client.send(R"({"id":2,"cmd":"plugin:dialog|open","window":"main","args":{"options":{"directory":true}}})");
  // The refusal names splash, not the window the message claimed.
  EXPECT_EQ(splash_client.read().value(),
            (json{{"id", 2}, {"reject", "plugin:dialog|open not allowed on window splash"}}));

  main_client.send(test::call_text(3, "plugin:window|close"));
  // The answer to the close call must get out before the socket goes: this read succeeds and only
  // the next one fails.
  EXPECT_EQ(main_client.read().value(), (json{{"id", 3}, {"ok", nullptr}}));
  auto after = main_client.read();
  EXPECT_FALSE(after);
  EXPECT_NE(after.error(), beast::error::timeout);
  EXPECT_FALSE(app.windows().is_open("main"));
}

}  // namespace
