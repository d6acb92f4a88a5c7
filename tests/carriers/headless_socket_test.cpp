// The `--headless` server's HTTP and WebSocket as a browser meets them: answers
// and their headers, keep-alive, pings, fragments, closes from either side, broken
// frames, the message limit and the deadlines (shortened here). No command exists:
// every call is answered with its rejection, which is answer enough.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <future>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/assets/assets.hpp"
#include "carriers/headless.hpp"
#include "carriers/http_message.hpp"
#include "bridge/hub.hpp"
#include "carriers/websocket.hpp"
#include "app/context/context.hpp"
#include "support/headless_client.hpp"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;
using bridge::websocket::Opcode;
namespace websocket = bridge::websocket;
using Address = PageAddress;
using Client = PageClient;
using namespace std::chrono_literals;

namespace {

std::string call(int id, const std::string& cmd = "ping") {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":{}})";
}

// The answer to call(id, cmd).
json answer(int id, const std::string& cmd = "ping") { return {{"id", id}, {"reject", "Command " + cmd + " not found"}}; }

// The server in this process, for the windows "main" and "splash".
struct HeadlessSocket : ::testing::Test {
  explicit HeadlessSocket(bridge::HeadlessLimits limits = {}) : serving(app, limits) {}
  void SetUp() override { ASSERT_TRUE(serving.started()); }
  Address page(const std::string& label) { return serving.page(label); }
  void connect(Client& client, const std::string& label) { ASSERT_EQ(client.open_page(page(label)), std::nullopt); }

  App app;
  ServingThread serving;
};

TEST_F(HeadlessSocket, AnswersCarryTheirHeadersOnOneConnectionAsLongAsItIsKept) {
  const std::string host = host_of(page("main").port);
  const assets::Asset* index = assets::find("index.html");
  ASSERT_TRUE(index);
  struct Case {
    std::string request;
    unsigned status;
    std::size_t length;  // the Content-Length
    bool head_only = false;
  };
  const Case cases[] = {
      {request_text("GET", "/index.html", host), 200, index->bytes.size()},
      {request_text("HEAD", "/index.html", host), 200, index->bytes.size(), true},
      {request_text("GET", "/index.html?from=test", host, "Connection: keep-alive\r\n"), 200, index->bytes.size()},
      {request_text("GET", "/no-such-file.js", host), 404, 0},
      {request_text("GET", "/", host), 404, 0},
      {request_text("POST", "/index.html", host, "Content-Length: 2\r\n") + "{}", 405, 0},
      {request_text("GET", "/index.html", "localhost:" + std::to_string(page("main").port)), 403, 0},
  };
  Connection connection(page("main").port);
  std::string received;
  for (const auto& c : cases) {
    connection.send(c.request);
    auto answer = read_answer(connection, received, c.head_only);
    ASSERT_TRUE(answer) << answer.error() << " for " << c.request;
    EXPECT_EQ(answer->status, c.status) << c.request;
    EXPECT_EQ(answer->header("Content-Length"), std::to_string(c.length)) << c.request;
    EXPECT_EQ(answer->header("Content-Security-Policy"),
              context::content_security_policy(context::script_hashes(assets::all()), "ws://" + host));
    EXPECT_EQ(answer->header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(answer->header("Cache-Control"), "no-store");
    EXPECT_EQ(answer->header("Connection"), "");
    if (c.status == 200) {
      EXPECT_EQ(answer->header("Content-Type"), index->mime);
      EXPECT_EQ(answer->body.size(), c.head_only ? 0 : index->bytes.size());
    }
  }
  // Asked to, the server answers and closes.
  connection.send(request_text("GET", "/index.html", host, "Connection: close\r\n"));
  auto last = read_answer(connection, received);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, 200u);
  EXPECT_EQ(last->header("Connection"), "close");
  EXPECT_EQ(connection.end(), Ending::dropped);

  // HTTP/1.0 keeps the connection only when asked to.
  Connection old(page("main").port);
  old.send("GET /index.html HTTP/1.0\r\nHost: " + host + "\r\nConnection: keep-alive\r\n\r\n");
  auto kept = read_answer(old, received);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->head.starts_with("HTTP/1.0 200 OK\r\n")) << kept->head;
  EXPECT_EQ(kept->header("Connection"), "keep-alive");
  old.send("GET /index.html HTTP/1.0\r\nHost: " + host + "\r\n\r\n");
  ASSERT_TRUE(read_answer(old, received));
  EXPECT_EQ(old.end(), Ending::dropped);
}

TEST_F(HeadlessSocket, AMalformedOrOverlongRequestIsClosedWithoutAnAnswer) {
  const std::string host = host_of(page("main").port);
  const std::string cases[] = {
      "GET /index.html HTTP/9.9\r\nHost: " + host + "\r\n\r\n",
      "GET /index.html HTTP/1.1\r\nHost: " + host + "\r\nX: " + std::string(bridge::http::head_limit, 'a') + "\r\n\r\n",
      "POST /index.html HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 20000\r\n\r\n",
  };
  for (const auto& request : cases) {
    Connection connection(page("main").port);
    connection.send(request);
    EXPECT_EQ(connection.end(), Ending::dropped) << request.substr(0, 60);
  }
}

TEST_F(HeadlessSocket, AHandshakeWithTwoHostOrTwoOriginHeadersIsClosedWithoutAnAnswer) {
  const std::uint16_t port = page("main").port;
  const std::string host = "Host: " + host_of(port) + "\r\n";
  const std::string origin = "Origin: " + origin_of(port) + "\r\n";
  const std::string upgrade =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n";
  auto handshake = [&](const std::string& headers) { return "GET /bridge HTTP/1.1\r\n" + headers + upgrade + "\r\n"; };
  const std::string refused[] = {
      host + "Host: evil.example\r\n" + origin,
      host + host + origin,
      host + origin + "Origin: http://evil.example\r\n",
      host + origin + origin,
  };
  for (const auto& headers : refused) {
    Connection connection(port);
    connection.send(handshake(headers));
    EXPECT_EQ(connection.end(), Ending::dropped) << headers;
  }
  // The same handshake with one of each is answered.
  Connection accepted(port);
  accepted.send(handshake(host + origin));
  std::string received;
  auto answer = read_answer(accepted, received, true);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 101u);
  // A page asked for with two Host headers is refused as a foreign host is.
  Connection get(port);
  get.send(request_text("GET", "/index.html", host_of(port), "Host: evil.example\r\n"));
  std::string more;
  auto page_answer = read_answer(get, more);
  ASSERT_TRUE(page_answer) << page_answer.error();
  EXPECT_EQ(page_answer->status, 403u);
}

TEST_F(HeadlessSocket, PingsAreAnsweredWithPongsBeforeAndAfterTheSecret) {
  Client client;
  Address a = page("main");
  ASSERT_EQ(client.open(a.port), std::nullopt);
  client.send_frame(Opcode::ping, "before");
  auto pong = client.frame();
  ASSERT_TRUE(pong) << pong.error();
  EXPECT_EQ(pong->opcode, Opcode::pong);
  EXPECT_EQ(pong->payload, "before");

  client.send(a.secret);
  client.send_frame(Opcode::ping, "");
  client.send(call(1));
  pong = client.frame();
  ASSERT_TRUE(pong) << pong.error();
  EXPECT_EQ(pong->opcode, Opcode::pong);
  EXPECT_EQ(pong->payload, "");
  EXPECT_EQ(client.read().value(), answer(1));
}

TEST_F(HeadlessSocket, AFragmentedMessageFromThePageArrivesWhole) {
  Client client;
  connect(client, "main");
  // The answer names the command, so it shows the message whole.
  const std::string name(70000, 'c');
  const std::string text = call(1, name);
  client.send_frame(Opcode::text, text.substr(0, 10), false);
  client.send_frame(Opcode::ping, "between");
  client.send_frame(Opcode::continuation, text.substr(10, 65000), false);
  client.send_frame(Opcode::continuation, text.substr(65010));
  auto pong = client.frame();
  ASSERT_TRUE(pong) << pong.error();
  EXPECT_EQ(pong->opcode, Opcode::pong);
  EXPECT_EQ(client.read().value(), answer(1, name));
}

TEST_F(HeadlessSocket, APageThatClosesIsAnsweredWithItsCodeAndDetached) {
  Client client;
  connect(client, "main");
  client.send(call(1));
  ASSERT_TRUE(client.read());
  client.send_frame(Opcode::close, websocket::close_payload(1001));
  auto answer = client.frame();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->opcode, Opcode::close);
  EXPECT_EQ(websocket::close_code_in(answer->payload), 1001);
  EXPECT_EQ(client.connection().end(), Ending::dropped);
  EXPECT_EQ(app.hub().labels(), std::vector<std::string>{});
}

TEST_F(HeadlessSocket, BrokenFramesCloseTheSocketWithTheReason) {
  struct Case {
    const char* name;
    std::string frame;
    std::uint16_t code;
  };
  const Case cases[] = {
      {"an unmasked frame", websocket::write_frame(Opcode::text, call(2)),
       websocket::close_code::protocol_error},
      {"a ping of 126 bytes", websocket::write_frame(Opcode::ping, std::string(126, 'p'), true, websocket::MaskKey{1, 2, 3, 4}),
       websocket::close_code::protocol_error},
      {"text that is not UTF-8", websocket::write_frame(Opcode::text, "\xff", true, websocket::MaskKey{1, 2, 3, 4}),
       websocket::close_code::invalid_text},
  };
  for (const auto& c : cases) {
    Client client;
    connect(client, "main");
    client.send(call(1));
    ASSERT_TRUE(client.read()) << c.name;
    client.connection().send(c.frame);
    client.expect_closed(c.code);
    EXPECT_EQ(app.hub().labels(), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(HeadlessSocket, ABinaryMessageIsNotACall) {
  Client client;
  connect(client, "main");
  client.send_frame(Opcode::binary, call(1));
  client.send(call(2));
  EXPECT_EQ(client.read().value(), answer(2));
}

// The carrier with short deadlines and a small message limit.
struct HeadlessShortLimits : HeadlessSocket {
  HeadlessShortLimits() : HeadlessSocket({.request = 200ms, .secret = 200ms, .close = 200ms, .message_bytes = 4096}) {}

  // The handshake, tried again when the server dropped it unanswered: on a busy
  // machine the request can miss its short deadline before the test sent it.
  std::optional<Ending> open(PageClient& client, std::uint16_t port) {
    std::optional<Ending> ending;
    for (int attempt = 0; attempt < 50; ++attempt) {
      ending = client.open(port);
      if (ending != Ending::dropped) break;
    }
    return ending;
  }
  void connect(PageClient& client, const std::string& label) {
    ASSERT_EQ(open(client, page(label).port), std::nullopt);
    client.send(page(label).secret);
  }
};

TEST_F(HeadlessShortLimits, ALateSecretIsClosedWithoutAnAnswer) {
  Client client;
  ASSERT_EQ(open(client, page("main").port), std::nullopt);
  client.expect_closed_without_answer();
  EXPECT_EQ(app.hub().labels(), std::vector<std::string>{});
}

TEST_F(HeadlessShortLimits, AFirstMessageLongerThanASecretIsClosedBeforeItsBytesCome) {
  const websocket::MaskKey mask{1, 2, 3, 4};
  const std::string secret = page("main").secret;
  // Under the message limit, but not a secret: only the frame's head is sent,
  // so a server that waited for the rest would close at the secret's deadline
  // without a word.
  const std::string announced = websocket::write_frame(Opcode::text, std::string(4000, 'a'), true, mask).substr(0, 8);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"the head of a long frame", announced},
      {"one byte more than a secret", websocket::write_frame(Opcode::text, secret + "0", true, mask)},
      {"fragments longer than a secret",
       websocket::write_frame(Opcode::text, secret.substr(0, 40), false, mask) +
           websocket::write_frame(Opcode::continuation, secret.substr(40) + "00", true, mask)},
  };
  for (const auto& c : cases) {
    Client client;
    ASSERT_EQ(open(client, page("main").port), std::nullopt) << c.name;
    client.connection().send(c.bytes);
    client.expect_closed(websocket::close_code::too_big);
    EXPECT_EQ(app.hub().labels(), std::vector<std::string>{}) << c.name;
  }
  // After its secret, a page may send up to the message limit.
  Client page_client;
  connect(page_client, "main");
  std::string at_limit = call(1);
  at_limit.resize(4096, ' ');
  page_client.send(at_limit);
  EXPECT_EQ(page_client.read().value(), answer(1));
}

TEST_F(HeadlessShortLimits, ARequestThatDoesNotComeInTimeIsClosed) {
  for (const std::string partial : {"", "GET /index.html HTTP/1.1\r\nHost: "}) {
    Connection connection(page("main").port);
    connection.send(partial);
    EXPECT_EQ(connection.end(), Ending::dropped) << partial;
  }
}

TEST_F(HeadlessShortLimits, AnOversizedMessageClosesTheSocket) {
  struct Case {
    const char* name;
    std::vector<std::pair<Opcode, std::string>> frames;  // the last one ends the message
  };
  const Case cases[] = {
      {"one frame", {{Opcode::text, std::string(4097, 'a')}}},
      {"fragments", {{Opcode::text, std::string(3000, 'a')}, {Opcode::continuation, std::string(1097, 'a')}}},
  };
  for (const auto& c : cases) {
    Client client;
    connect(client, "main");
    std::string at_limit = call(1);
    at_limit.resize(4096, ' ');
    client.send(at_limit);
    ASSERT_EQ(client.read().value(), answer(1)) << c.name;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      client.send_frame(c.frames[i].first, c.frames[i].second, i + 1 == c.frames.size());
    }
    client.expect_closed(websocket::close_code::too_big);
    EXPECT_EQ(app.hub().labels(), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(HeadlessShortLimits, AnIdlePageKeepsItsSocket) {
  Client idle;
  connect(idle, "main");
  idle.send(call(1));
  ASSERT_EQ(idle.read().value(), answer(1));

  // Opened after the page became idle, these are closed by their deadlines, which
  // have then passed for the idle page too.
  Client no_secret;
  ASSERT_EQ(open(no_secret, page("main").port), std::nullopt);
  Connection no_request(page("main").port);
  no_secret.expect_closed_without_answer();
  EXPECT_EQ(no_request.end(), Ending::dropped);

  idle.send(call(2));
  EXPECT_EQ(idle.read().value(), answer(2));
}

TEST_F(HeadlessShortLimits, APageThatDoesNotAnswerTheCloseIsDroppedAfterItsDeadline) {
  Client first, second;
  connect(first, "main");
  first.send(call(1));
  ASSERT_TRUE(first.read());
  connect(second, "main");
  second.send(call(2));
  ASSERT_TRUE(second.read());
  auto close = first.frame();  // not answered
  ASSERT_TRUE(close) << close.error();
  EXPECT_EQ(close->opcode, Opcode::close);
  EXPECT_EQ(first.connection().end(), Ending::dropped);
}

// The process's descriptors used up to a lowered limit, all given back at the end.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    rlimit lowered = saved_;
    lowered.rlim_cur = rlim_t(probe) + 64;  // not thousands to fill
    ::close(probe);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
    EXPECT_EQ(errno, EMFILE);
  }
  ~DescriptorsUsedUp() { give_back(); }
  // One descriptor for the caller's next socket; none left after it.
  void spare_one() {
    ::close(held_.back());
    held_.pop_back();
  }
  void give_back() {
    for (int fd : held_) ::close(fd);
    held_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

struct HeadlessAcceptPause : HeadlessSocket {
  static constexpr auto pause = 50ms;
  HeadlessAcceptPause() : HeadlessSocket({.accept_pause = pause}) {}
};

TEST_F(HeadlessAcceptPause, OutOfDescriptorsTheListenerPausesAndTakesConnectionsOnceTheyFreeUp) {
  bridge::HeadlessServer& server = serving.server();
  const std::uint16_t port = page("main").port;
  // Waits for the serving thread to run what is ready before this.
  auto round_trip = [&] {
    std::promise<void> done;
    server.post([&] { done.set_value(); });
    done.get_future().wait();
  };

  DescriptorsUsedUp descriptors;
  descriptors.spare_one();
  auto started = std::chrono::steady_clock::now();
  Connection waiting(port);  // queued: the server has no descriptor to take it with
  while (server.failed_accepts() == 0 && std::chrono::steady_clock::now() - started < 5s) round_trip();
  ASSERT_GE(server.failed_accepts(), 1u);
  for (int i = 0; i < 200; ++i) round_trip();
  // A spinning listener fails at least once per turn of its loop; a pausing one
  // once per pause.
  auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_LE(server.failed_accepts(), std::uint64_t(elapsed / pause) + 2) << "in " << (elapsed / 1ms) << " ms";

  descriptors.give_back();
  // The queued connection is taken and answered, and a page connects again.
  waiting.send(request_text("GET", "/index.html", host_of(port)));
  std::string received;
  auto answer_of_waiting = read_answer(waiting, received);
  ASSERT_TRUE(answer_of_waiting) << answer_of_waiting.error();
  EXPECT_EQ(answer_of_waiting->status, 200u);
  Client client;
  connect(client, "main");
  client.send(call(1));
  EXPECT_EQ(client.read().value(), answer(1));
}

}  // namespace
