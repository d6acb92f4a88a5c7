// The askpass client mode of the real executable, against a fake server.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "askpass/client.hpp"
#include "askpass/loopback.hpp"
#include "base/io.hpp"
#include "support/fixtures.hpp"

namespace vorn::test {
namespace {

using loopback::FakeServer;

RunResult ask(const std::string& prompt, const std::string& path, const std::string& nonce = "n0nce",
              std::map<std::string, std::string> extra = {}) {
  extra["VORN_ASKPASS_PORT"] = path;
  extra["VORN_ASKPASS_NONCE"] = nonce;
  return run({vorn_executable().string(), prompt}, {}, extra);
}

// A socket on which nothing listens any more.
std::string closed_socket() {
  static TempDir dir;
  std::string path = (dir.path() / "closed").string();
  io::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr = loopback::address_of(path);
  ::unlink(path.c_str());
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return path;  // the name stays, nothing listens on it
}

TEST(AskpassClient, PrintsTheAnswerAndSendsTheRequest) {
  ScopedEnv no_mode("SSH_ASKPASS_PROMPT", std::nullopt);
  FakeServer server({"{\"type\":\"answer\",\"value\":\"s3cret\"}\n"});
  RunResult r = ask("Password for 'https://u@h': ", server.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "s3cret\n");
  EXPECT_EQ(r.err, "");
  std::string line = server.request();
  // One compact line in key order; the asking process is the test, which started the client.
  EXPECT_EQ(line, "{\"nonce\":\"n0nce\",\"prompt\":\"Password for 'https://u@h': \",\"ssh_mode\":null,\"ppid\":" +
                      std::to_string(::getpid()) + "}\n");
}

TEST(AskpassClient, AnswerForms) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    int status;
    std::string out;
  };
  const std::string big_value(1'048'576 - 29, 'v');  // the whole line, line feed included, is 1 MiB
  const Case cases[] = {
      {"empty answer", {"{\"type\":\"answer\",\"value\":\"\"}\n"}, 0, "\n"},
      {"line feeds kept", {"{\"type\":\"answer\",\"value\":\"a\\nb\\n\"}\n"}, 0, "a\nb\n\n"},
      {"several segments", {"{\"type\":\"ans", "wer\",\"val", "ue\":\"joined\"}", "\n"}, 0, "joined\n"},
      {"keys in any order", {"{\"value\":\"x\",\"type\":\"answer\",\"more\":1} \n"}, 0, "x\n"},
      {"cancel", {"{\"type\":\"cancel\"}\n"}, 1, ""},
      {"cancel with a reason", {"{\"type\":\"cancel\",\"why\":\"x\"}\n"}, 1, ""},
      {"answer without value", {"{\"type\":\"answer\"}\n"}, 1, ""},
      {"closed without reply", {}, 1, ""},
      {"closed before the line feed", {"{\"type\":\"answer\",\"value\":\"x\"}"}, 1, ""},
      {"not JSON", {"yes\n"}, 1, ""},
      {"not UTF-8", {"{\"type\":\"answer\",\"value\":\"\xff\"}\n"}, 1, ""},
      {"exactly 1 MiB", {"{\"type\":\"answer\",\"value\":\"" + big_value + "\"}\n"}, 0, big_value + "\n"},
      {"1 MiB and one byte", {"{\"type\":\"answer\",\"value\":\"" + big_value + "v\"}\n"}, 1, ""},
  };
  ASSERT_EQ(std::string("{\"type\":\"answer\",\"value\":\"\"}\n").size(), 29u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(c.pieces);
    RunResult r = ask("Password: ", server.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.size(), c.out.size());
    EXPECT_TRUE(r.out == c.out);
    EXPECT_EQ(r.err, "");
  }
}

// Each piece is a record of its own on a sequenced-packet pair, so every read
// takes exactly one piece: a reply split over reads is read as it would arrive
// from a slow peer, without relying on the timing of a TCP stream.
TEST(AskpassClient, ReplyLineJoinsThePiecesOfSeveralReads) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {"one read", {"{\"type\":\"cancel\"}\n"}, "{\"type\":\"cancel\"}"},
      {"several reads", {"{\"type\":\"ans", "wer\",\"val", "ue\":\"joined\"}", "\n"},
       "{\"type\":\"answer\",\"value\":\"joined\"}"},
      {"a character split between reads", {"\xC3", "\xA9\n"}, "\xC3\xA9"},
      {"bytes after the line feed", {"ab", "c\nd", "e\n"}, "abc"},
      {"ends before the line feed", {"ab", "c"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    io::UniqueFd ours(pair[0]);
    io::UniqueFd peer(pair[1]);
    for (const auto& piece : c.pieces) ASSERT_FALSE(io::send_all(peer.get(), piece));
    peer.reset();  // the records sent stay readable; then the data ends
    EXPECT_EQ(askpass::client::read_reply_line(ours.get()), c.line);
  }
}

TEST(AskpassClient, SocketPathForms) {
  FakeServer server({"{\"type\":\"answer\",\"value\":\"ok\"}\n"});
  RunResult ok = ask("Password: ", server.path());
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "ok\n");

  const std::string& path = server.path();
  std::string relative = std::filesystem::relative(path, std::filesystem::current_path()).string();
  for (const std::string& bad : std::vector<std::string>{"", relative, " " + path, "443", "/" + std::string(107, 'x')}) {
    RunResult r = ask("Password: ", bad);
    EXPECT_EQ(r.status, 1) << "'" << bad << "'";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  for (const std::string& gone : {closed_socket(), path + ".missing"}) {
    RunResult refused = ask("Password: ", gone);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "");
  }
}

TEST(AskpassClient, TextsThatAreNotUnicode) {
  {
    // An empty nonce still selects client mode and travels as it is.
    FakeServer server({});
    RunResult r = ask("Password: ", server.path(), "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(nlohmann::json::parse(server.request())["nonce"], "");
  }
  {
    FakeServer server({"{\"type\":\"cancel\"}\n"});
    RunResult r = ask("Pass\xff word: ", server.path(), "n", {{"SSH_ASKPASS_PROMPT", "\xfe"}});
    EXPECT_EQ(r.status, 1);
    auto request = nlohmann::json::parse(server.request());
    EXPECT_EQ(request["prompt"], "Pass\xEF\xBF\xBD word: ");
    EXPECT_TRUE(request["ssh_mode"].is_null());
  }
  {
    FakeServer server({"{\"type\":\"cancel\"}\n"});
    RunResult r = ask("Host?", server.path(), "n", {{"SSH_ASKPASS_PROMPT", "none"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(nlohmann::json::parse(server.request())["ssh_mode"], "none");
  }
  // A nonce that is not Unicode ends the client before it connects.
  RunResult bad_nonce = ask("Password: ", closed_socket(), "\xff");
  EXPECT_EQ(bad_nonce.status, 1);
  EXPECT_EQ(bad_nonce.err, "");
}

TEST(AskpassClient, FailedOutputIsExitOne) {
  FakeServer server({"{\"type\":\"answer\",\"value\":\"s3cret\"}\n"});
  RunResult r = run({"sh", "-c", "\"$0\" 'Password: ' >&-", vorn_executable().string()}, {},
                    {{"VORN_ASKPASS_PORT", server.path()}, {"VORN_ASKPASS_NONCE", "n"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(server.connected());
}

}  // namespace
}  // namespace vorn::test
