// The `--headless` carrier against the real `vorn --headless` process, through a
// WebSocket client of our own (see support/headless_client.hpp). The carrier in
// this process is tested in headless_in_process_test.cpp, the protocol's details
// in headless_socket_test.cpp.

#include <gtest/gtest.h>

#include "app/assets/assets.hpp"
#include "bridge/protocol.hpp"
#include "app/context/context.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <expected>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/bridge_recorder.hpp"
#include "support/fixtures.hpp"
#include "support/headless_client.hpp"
#include "support/headless_process.hpp"
#include "support/terminal_bursts.hpp"

extern char** environ;

using namespace vorn;
using nlohmann::json;
using Address = test::PageAddress;
using Client = test::PageClient;
using test::host_of;
using test::http_get;
using test::HttpAnswer;
using namespace std::chrono_literals;

namespace {

struct HeadlessVorn : ::testing::Test {
  test::IsolatedHome home;
  test::HeadlessProcess vorn;
  Address main = test::parse_page_address(vorn.main_url);
  Address splash = test::parse_page_address(vorn.splash_url);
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

// The splash page first: a main page that came first would give the splash up.
TEST_F(HeadlessVorn, TheRightSecretGetsAnswers) {
  for (const auto& page : {splash, main}) {
    Client client;
    ASSERT_EQ(client.open(page.port), std::nullopt);
    client.send(page.secret);
    client.send(test::call_text(1, "no_such_thing"));
    client.send(R"({"id":2,"cmd":"no_such_either"})");
    auto first = client.read();
    ASSERT_TRUE(first) << first.error();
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
  const std::vector<std::string> wrong = {flipped, main.secret.substr(0, 63), "", test::call_text(1, "no_such_thing")};
  for (const auto& secret : wrong) {
    if (secret == upper) continue;
    Client client;
    ASSERT_EQ(client.open(main.port), std::nullopt);
    client.send(secret);
    client.send(test::call_text(1, "no_such_thing"));
    client.expect_closed_without_answer();
  }
  // Longer than a secret, it is refused as too big before its bytes are held.
  for (const auto& longer : {main.secret + "0", main.secret + main.secret}) {
    Client client;
    ASSERT_EQ(client.open(main.port), std::nullopt);
    client.send(longer);
    client.expect_closed(bridge::websocket::close_code::too_big);
  }
  if (upper != main.secret) {  // all digits: nothing to change
    Client client;
    ASSERT_EQ(client.open(main.port), std::nullopt);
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
    std::optional<test::Ending> ending = client.open(main.port, c.host, c.origin, c.path);
    EXPECT_EQ(ending, test::Ending::dropped) << c.host << " " << c.origin.value_or("(browser)") << " " << c.path;
  }
  // The same socket with the browser's headers is accepted.
  Client client;
  EXPECT_EQ(client.open(main.port), std::nullopt);
}

TEST_F(HeadlessVorn, PagesCarryThePolicyAndAnUnknownHostIsRefused) {
  HttpAnswer page = http_get(main.port, "/index.html", host_of(main.port));
  EXPECT_EQ(page.status, 200u);
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  std::string csp = page.header("Content-Security-Policy");
  EXPECT_EQ(csp, context::content_security_policy(context::script_hashes(assets::all()), "ws://" + host_of(main.port)));
  EXPECT_NE(csp.find("'sha256-"), std::string::npos);
  EXPECT_EQ(http_get(main.port, "/no-such-file.js", host_of(main.port)).status, 404u);
  EXPECT_EQ(http_get(main.port, "/index.html", "attacker.example:80").status, 403u);
}

TEST_F(HeadlessVorn, ADeeplyNestedMessageIsRejectedAndTheProcessStaysUp) {
  const std::size_t levels = 500000;
  const std::string deep = std::string(levels, '[') + std::string(levels, ']');
  const std::string messages[] = {
      R"({"id":1,"cmd":"plugin:event|emit","args":{"event":"deep","payload":)" + deep + "}}",
      R"({"id":2,"cmd":"no_such_thing","args":{"value":)" + deep + "}}",
      deep,
  };
  Client client;
  ASSERT_EQ(client.open_page(splash), std::nullopt);
  for (const auto& message : messages) client.send(message);
  client.send(test::call_text(3, "no_such_thing"));
  // The id of a message too deep to decode is still read: its caller is told.
  for (int id : {1, 2}) {
    auto refused = client.read();
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(*refused, (json{{"id", id}, {"reject", "malformed message"}}));
  }
  auto answer = client.read();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (json{{"id", 3}, {"reject", "Command no_such_thing not found"}}));

  // A message of the largest depth allowed is still a call.
  const std::size_t allowed = bridge::max_message_depth - 2;  // inside the call and its arguments
  const std::string nested = std::string(allowed, '[') + std::string(allowed, ']');
  client.send(R"({"id":4,"cmd":"no_such_thing","args":{"value":)" + nested + "}}");
  answer = client.read();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (json{{"id", 4}, {"reject", "Command no_such_thing not found"}}));

  Client other;
  ASSERT_EQ(other.open_page(main), std::nullopt);
  other.send(test::call_text(5, "no_such_thing"));
  answer = other.read();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("id"), 5);
}

// Another local user floods the port with connections that never show a secret. Only
// a few of those are held, the oldest dropped first, so the server keeps descriptors
// for its own work: the connected page still gets answers and a new page connects.
TEST(HeadlessFlood, SilentConnectionsLeaveThePagesWorking) {
  test::IsolatedHome home;
  test::GitRepo repo;
  repo.commit("first");
  test::HeadlessProcess vorn(256);
  const Address main = test::parse_page_address(vorn.main_url);
  Client page;
  ASSERT_EQ(page.open_page(main), std::nullopt);

  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  own.rlim_cur = own.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  const std::size_t flood = 600;
  const std::size_t held = bridge::HeadlessLimits{}.strangers;
  ASSERT_LT(held, flood / 2);
  std::vector<int> sockets;
  for (std::size_t i = 0; i < flood; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockets.push_back(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(main.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i;
  }
  page.send(test::call_text(1, "get_status", {{"path", repo.path().string()}}));
  auto status = page.read();
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->contains("ok")) << status->dump();

  // The server's drops are the event waited on; the limit is far above what it needs.
  std::vector<bool> ended(flood, false);
  std::size_t ends = 0;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (ends < flood - held && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> waiting;
    for (std::size_t i = 0; i < flood; ++i)
      if (!ended[i]) waiting.push_back({sockets[i], POLLIN, 0});
    if (::poll(waiting.data(), waiting.size(), 200) <= 0) continue;
    for (const pollfd& p : waiting) {
      if (!p.revents) continue;
      char byte;
      if (::recv(p.fd, &byte, 1, MSG_DONTWAIT) > 0) continue;
      ended[std::size_t(std::find(sockets.begin(), sockets.end(), p.fd) - sockets.begin())] = true;
      ++ends;
    }
  }
  // The oldest went; the newest are still held.
  EXPECT_EQ(std::count(ended.begin(), ended.begin() + long(flood - held), true), long(flood - held));
  EXPECT_EQ(std::count(ended.begin() + long(flood - held), ended.end(), true), 0);
  Client fresh;
  ASSERT_EQ(fresh.open_page(main), std::nullopt);
  fresh.send(test::call_text(2, "no_such_thing"));
  auto answer = fresh.read();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("id"), 2);
  for (int fd : sockets) ::close(fd);
}

// A page's socket as a burst's peer: calls go out as text frames at once, a channel's
// bytes come as binary frames (the channel and the index first, most significant byte first).
class SocketPeer : public test::BurstPeer {
 public:
  explicit SocketPeer(Client& client) : client_(client) {}
  int call(const std::string& cmd, const json& args) override {
    client_.send(test::call_text(next_id_, cmd, args));
    return next_id_++;
  }
  std::optional<test::Received> next() override {
    auto frame = client_.frame();
    if (!frame) return std::nullopt;
    test::Received m;
    if (frame->opcode == bridge::websocket::Opcode::binary && frame->payload.size() >= 12) {
      std::uint32_t channel = 0;
      for (int i = 0; i < 4; ++i) channel = channel << 8 | std::uint8_t(frame->payload[std::size_t(i)]);
      m.channel = channel;
      m.bytes = frame->payload.substr(12);
    } else if (frame->opcode == bridge::websocket::Opcode::text) {
      json value = json::parse(frame->payload);
      if (value.contains("id")) m.answer = value["id"].get<int>();
      m.value = std::move(value);
    }
    return m;
  }

 private:
  Client& client_;
  int next_id_ = 1;
};

void choose_shell(const test::IsolatedHome& home, const std::string& shell) {
  fs::create_directories(home.config());
  test::write_file(home.config() / "settings.json",
                   json{{"preferences", {{"shell", {{"kind", "path"}, {"path", shell}}}}}}.dump());
}

TEST_F(HeadlessVorn, TerminalWritesSentInOneBurstReachTheChildInTheirOrder) {
  test::GitRepo repo;
  choose_shell(home, "/bin/cat");
  Client client;
  ASSERT_EQ(client.open_page(main), std::nullopt);
  SocketPeer peer(client);
  test::BurstTerminal t = test::open_burst_terminal(peer, repo.path(), 1);
  ASSERT_NE(t.id, 0u);
  test::expect_writes_in_order(peer, t);
}

TEST_F(HeadlessVorn, TheLastOfTerminalResizesSentInOneBurstStaysInForce) {
  test::GitRepo repo;
  choose_shell(home, "/bin/sh");
  Client client;
  ASSERT_EQ(client.open_page(main), std::nullopt);
  SocketPeer peer(client);
  test::BurstTerminal t = test::open_burst_terminal(peer, repo.path(), 1);
  ASSERT_NE(t.id, 0u);
  test::expect_last_size_in_force(peer, t);
}

TEST_F(HeadlessVorn, ATerminationSignalEndsItCleanly) {
  int status = vorn.stop();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
