#include "askpass/protocol.hpp"

#include <gtest/gtest.h>

#include "askpass/client.hpp"

namespace vorn::askpass {
namespace {

TEST(AskpassProtocol, SocketPathParsing) {
  const std::string longest = "/" + std::string(106, 'x');
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/run/user/1000/com.tamsk.vorn/askpass-1-0", "/run/user/1000/com.tamsk.vorn/askpass-1-0"},
      {longest, longest},
      {longest + "x", {}},
      {"", {}},
      {"run/askpass", {}},
      {" /run/askpass", {}},
      {"443", {}},
      {std::string("/run/a\0b", 9), {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_socket_path(text), want) << "'" << text << "'";
}

TEST(AskpassProtocol, RequestIsOneCompactLineInKeyOrder) {
  Request r{"n0", "Password for 'https://h': \"x\"\n", std::nullopt, 7};
  EXPECT_EQ(encode_request(r),
            "{\"nonce\":\"n0\",\"prompt\":\"Password for 'https://h': \\\"x\\\"\\n\",\"ssh_mode\":null,\"ppid\":7}\n");
  r.ssh_mode = "none";
  r.ppid.reset();
  r.prompt = std::string("a\x01\xC3\xA9", 4);
  EXPECT_EQ(encode_request(r), "{\"nonce\":\"n0\",\"prompt\":\"a\\u0001\xC3\xA9\",\"ssh_mode\":\"none\",\"ppid\":null}\n");
}

TEST(AskpassProtocol, RequestReading) {
  auto full = parse_request(R"({"ppid":12,"x":[1,{"y":2}],"prompt":"p","ssh_mode":"none","nonce":"abc"}  )");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (Request{"abc", "p", "none", 12}));
  auto bare = parse_request(R"({"nonce":"","prompt":""})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, (Request{"", "", std::nullopt, std::nullopt}));
  EXPECT_EQ(parse_request(R"({"nonce":"n","prompt":"p","ssh_mode":null,"ppid":4294967295})")->ppid, 4294967295u);
  for (const char* bad : {
           R"({"prompt":"p"})", R"({"nonce":"n"})", R"({"nonce":1,"prompt":"p"})", R"({"nonce":"n","prompt":null})",
           R"({"nonce":"n","prompt":"p","ssh_mode":3})", R"({"nonce":"n","prompt":"p","ppid":-1})",
           R"({"nonce":"n","prompt":"p","ppid":1.5})", R"({"nonce":"n","prompt":"p","ppid":4294967296})",
           R"({"nonce":"n","prompt":"p","ppid":"1"})", R"(["n","p"])", R"({"nonce":"n","prompt":"p"} x)", "",
           "{\"nonce\":\"n\",\"prompt\":\"\xff\"}"}) {
    EXPECT_FALSE(parse_request(bad)) << bad;
  }
}

TEST(AskpassProtocol, ReplyLines) {
  EXPECT_EQ(encode_reply(Reply::cancel()), "{\"type\":\"cancel\"}\n");
  EXPECT_EQ(encode_reply(Reply::answer("")), "{\"type\":\"answer\",\"value\":\"\"}\n");
  EXPECT_EQ(encode_reply(Reply::answer("a\nb\\\"")), "{\"type\":\"answer\",\"value\":\"a\\nb\\\\\\\"\"}\n");
}

TEST(AskpassProtocol, ReplyReadingTakesAnyKeyOrderAndIgnoresUnknownKeys) {
  struct Case {
    std::string text;
    std::optional<std::string> answer;  // nullopt: cancel
  };
  const Case good[] = {
      {R"({"type":"cancel"})", std::nullopt},
      {R"({"type":"cancel","why":"x"})", std::nullopt},
      {R"({"value":"s3cret","type":"answer"})", "s3cret"},
      {"{\"type\":\"answer\",\"value\":\"\"}\t ", ""},
      {R"({"type":"answer","value":"l1\nl2","extra":{"a":[1]}})", "l1\nl2"},
  };
  for (const auto& c : good) {
    auto reply = client::parse_reply(c.text);
    ASSERT_TRUE(reply) << c.text;
    EXPECT_EQ(reply->is_answer(), c.answer.has_value()) << c.text;
    if (c.answer) {
      EXPECT_EQ(reply->value.view(), *c.answer) << c.text;
    }
  }
  for (const char* bad : {R"({"type":"answer"})", R"({"type":"answer","value":1})", R"({"type":"yes"})",
                          R"({"value":"x"})", R"("cancel")", "not json", "", R"({"type":"cancel"} {})"}) {
    EXPECT_FALSE(client::parse_reply(bad)) << bad;
  }
}

TEST(AskpassProtocol, EncodedRepliesReadBackUnchanged) {
  for (std::string value : {std::string(""), std::string("plain"), std::string("tab\tnl\ncr\r\x01\x1f", 13),
                            std::string("\xE2\x82\xAC \xF0\x9F\x94\x91 \"quoted\" \\"), std::string(70000, 'z')}) {
    std::string line = encode_reply(Reply::answer(value));
    ASSERT_EQ(line.back(), '\n');
    line.pop_back();
    auto reply = client::parse_reply(line);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value.view(), value);
  }
}

TEST(AskpassProtocol, Utf8Validation) {
  EXPECT_TRUE(valid_utf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91"));
  for (const char* bad : {"\xff", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"})
    EXPECT_FALSE(valid_utf8(bad)) << bad;
}

TEST(AskpassSecret, ClearingWipesTheWholeBuffer) {
  std::string s = "short secret";
  const char* data = s.data();
  std::size_t capacity = s.capacity();
  secret::clear(s);
  EXPECT_TRUE(s.empty());
  for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(data[i], '\0') << i;

  // A short string lives inside the object: a move copies it and would leave the
  // bytes behind in the source.
  secret::SecretString moved_from(std::string("pin 1234"));
  secret::SecretString target(std::move(moved_from));
  EXPECT_EQ(target.view(), "pin 1234");
  const std::string& left = moved_from.view();  // NOLINT: reading the wiped source on purpose
  EXPECT_TRUE(left.empty());
  for (std::size_t i = 0; i < left.capacity(); ++i) EXPECT_EQ(left.data()[i], '\0') << i;
}

}  // namespace
}  // namespace vorn::askpass
