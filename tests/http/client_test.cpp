#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http/client.hpp"
#include "support/fake_http_server.hpp"

namespace vorn::http {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::HttpRequest;
using test::HttpResponse;

// Loopback http is allowed for the test's scope, as test addresses allow it.
class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override { allow_loopback_http(true); }
  void TearDown() override { allow_loopback_http(false); }

  // Far above what a loopback answer takes on a loaded machine.
  Agent agent_ = agent().with_time_limit(60s);
};

TEST_F(HttpClient, ImageReadStopsAfterItsLimitWithoutError) {
  FakeHttpServer server([](const HttpRequest&) { return HttpResponse{200, "", std::string(70000, 'x'), {}}; });
  auto got = agent_.get(server.base() + "/a.png", {}, true);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body.size(), image_body_limit);
  EXPECT_EQ(image_body_limit, 65537u);
}

TEST_F(HttpClient, JsonBodyOverTenMebibytesFails) {
  std::string body;
  FakeHttpServer server([&](const HttpRequest&) { return HttpResponse::json(body); });
  body.assign(json_body_limit, ' ');
  auto exact = agent_.get(server.base() + "/x", {}, false);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->body.size(), 10485760u);
  body.push_back(' ');
  auto over = agent_.get(server.base() + "/x", {}, false);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().is(ErrorKind::networkFailed));
}

TEST_F(HttpClient, LimitExpiryIsTimedOutAndRefusalIsNetworkFailed) {
  FakeHttpServer server([](const HttpRequest&) { return HttpResponse{200, "", "late", 20s}; });
  auto late = agent_.with_time_limit(1s).get(server.base() + "/slow", {}, false);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is(ErrorKind::timedOut));

  auto refused = agent_.get("http://127.0.0.1:" + std::to_string(FakeHttpServer::closed_port()) + "/", {}, false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::networkFailed));
}

TEST_F(HttpClient, RedirectToAnotherHostIsFollowedWithoutAuthorization) {
  FakeHttpServer second([](const HttpRequest&) { return HttpResponse::json("[]"); });
  FakeHttpServer first([&](const HttpRequest&) {
    return HttpResponse{302, "Location: " + second.base() + "/moved\r\nLink: <first>\r\n", "", {}};
  });
  auto got = agent_.get(first.base() + "/user/repos", {{"Authorization", "Bearer sekrit"}, {"Accept", "x"}}, false);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "[]");
  // Only the final response's headers count.
  EXPECT_FALSE(got->link);
  ASSERT_EQ(first.requests().size(), 1u);
  EXPECT_EQ(first.requests()[0].header("Authorization"), "Bearer sekrit");
  EXPECT_EQ(first.requests()[0].header("User-Agent"), "Vorn");
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_FALSE(second.requests()[0].header("Authorization"));
  EXPECT_EQ(second.requests()[0].header("Accept"), "x");
}

TEST_F(HttpClient, OnlyHttpsOrLoopbackHttpIsEverReached) {
  FakeHttpServer server([](const HttpRequest&) {
    return HttpResponse{302, "Location: file:///etc/passwd\r\n", "", {}};
  });
  auto redirected = agent_.get(server.base() + "/user/repos", {}, false);
  ASSERT_FALSE(redirected);
  EXPECT_TRUE(redirected.error().is(ErrorKind::networkFailed));

  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "not a url", "http://localhost.invalid/x",
                          "/user/repos", "dict://127.0.0.1/x"}) {
    auto got = agent_.get(url, {}, true);
    ASSERT_FALSE(got) << url;
    EXPECT_TRUE(got.error().is(ErrorKind::networkFailed)) << url;
  }
  allow_loopback_http(false);
  auto plain = agent_.get(server.base() + "/x", {}, false);
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().is(ErrorKind::networkFailed));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClient, RefusedHeadersAreNeverSent) {
  FakeHttpServer server([](const HttpRequest&) { return HttpResponse::json("[]"); });
  for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"Bad Name", "v"}, {"", "v"}, {"X-A", "a\r\nX-Injected: 1"}, {"X-A", std::string("a\0b", 3)}, {"X:", "v"}}) {
    auto got = agent_.get(server.base() + "/x", {{name, value}}, false);
    ASSERT_FALSE(got) << name;
    EXPECT_TRUE(got.error().is(ErrorKind::networkFailed)) << name;
  }
  EXPECT_TRUE(server.requests().empty());
  auto tab = agent_.get(server.base() + "/x", {{"X-A", "a\tb"}}, false);
  EXPECT_TRUE(tab) << tab.error().message();
}

TEST_F(HttpClient, HeadersOfTheReply) {
  struct Case {
    std::string lines;
    std::optional<std::string> link;
    std::optional<std::string> sso;
  };
  const std::vector<Case> cases = {
      {"link: <a>; rel=\"last\"\r\nLink: <b>\r\n", "<a>; rel=\"last\"", std::nullopt},
      {"X-GitHub-SSO: partial-results; organizations=1\r\n", std::nullopt, "partial-results; organizations=1"},
      {"x-github-sso: partial-results; organizations=\xE9\r\n", std::nullopt, std::nullopt},
      {"Link: a\tb\r\n", "a\tb", std::nullopt},
  };
  for (const auto& c : cases) {
    FakeHttpServer server([&](const HttpRequest&) { return HttpResponse{404, c.lines, "nope", {}}; });
    auto got = agent_.get(server.base() + "/x", {}, false);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->status, 404);
    EXPECT_EQ(got->body, "nope");
    EXPECT_EQ(got->link, c.link) << c.lines;
    EXPECT_EQ(got->sso, c.sso) << c.lines;
  }
}

TEST_F(HttpClient, HeadersOverTheirLimitFail) {
  std::string lines;
  while (lines.size() <= header_limit) lines += "X-Filler: " + std::string(1000, 'a') + "\r\n";
  FakeHttpServer server([&](const HttpRequest&) { return HttpResponse{200, lines, "[]", {}}; });
  auto got = agent_.get(server.base() + "/x", {}, false);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(ErrorKind::networkFailed));
}

TEST_F(HttpClient, PostSendsItsJsonBody) {
  FakeHttpServer server([](const HttpRequest& r) { return HttpResponse::json(r.method + " " + r.body); });
  auto got = agent_.post_json(server.base() + "/graphql", {{"Content-Type", "application/json"}}, "{\"q\":1}");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->body, "POST {\"q\":1}");
}

}  // namespace
}  // namespace vorn::http
