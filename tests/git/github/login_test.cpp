/*
 * Checks which login names are accepted and which service addresses are in force. Login cases run
 * one by one through a parameterised test. The host tests share one process-wide set of endpoints
 * with the switch that allows plain HTTP to loopback, so a test that changes them does so inside a
 * scoped guard and then checks that the public values are back.
 */
#include <gtest/gtest.h>

#include <string>

#include "git/remotes/url.hpp"
#include "git/github/hosts.hpp"
#include "git/github/login.hpp"
#include "http/client.hpp"
#include "support/log_lines.hpp"

namespace vorn::github {
namespace {

struct LoginCase {
  std::string login;
  bool ok;
};

class ValidateLogin : public ::testing::TestWithParam<LoginCase> {};

TEST_P(ValidateLogin, AcceptsOnlyGithubLoginSyntax) {
  const auto& c = GetParam();
  auto result = validate_login(c.login);
  EXPECT_EQ(result.has_value(), c.ok) << "login: " << c.login;
  // The error is read only when there is none of a value, so a login accepted by mistake fails at
  // the check above without touching a missing error.
  if (!c.ok && !result) {
    EXPECT_TRUE(result.error().is(ErrorCode::githubLoginInvalid));
  }
}

// The length limit is pinned from both sides: 39 characters pass, 40 fail. The NUL case needs its
// explicit length of 3, since the bare literal would end at the NUL and become "a", which is a
// valid login.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateLogin,
    ::testing::Values(LoginCase{"octocat", true}, LoginCase{"a", true}, LoginCase{"Mona-Lisa-42", true},
                      LoginCase{std::string(39, 'x'), true}, LoginCase{std::string(40, 'x'), false},
                      LoginCase{"", false}, LoginCase{"-bad", false}, LoginCase{"bad-", false},
                      LoginCase{"-", false}, LoginCase{"a--b", false}, LoginCase{"a_b", false},
                      LoginCase{"a.b", false}, LoginCase{"a b", false}, LoginCase{"--user", false},
                      LoginCase{"caf\xc3\xa9", false}, LoginCase{std::string("a\0b", 3), false}));

TEST(Hosts, PublicAddressesAreInForceUntilATestReplacesThem) {
  EXPECT_EQ(hosts::current(), hosts::public_endpoints());
  EXPECT_EQ(hosts::web_host(), "github.com");
  EXPECT_EQ(hosts::web_address(), "https://github.com");
  EXPECT_FALSE(hosts::api_base().ends_with("/"));
  EXPECT_TRUE(hosts::api_base().starts_with("https://"));
  EXPECT_TRUE(git::url::is_github_host("https://GitHub.com/a/b", Transport::https));
  {
    hosts::Endpoints local{.web_host = "127.0.0.1",
                           .api_base = "http://127.0.0.1:9",
                           .graphql_url = "http://127.0.0.1:9/graphql",
                           .avatar_base = "http://127.0.0.1:9",
                           .gravatar_base = "http://127.0.0.1:9/avatar"};
    // The guard's destructor at the closing brace puts the previous endpoints back, which the
    // check after the block relies on.
    hosts::testing::ScopedEndpoints scoped(local);
    EXPECT_EQ(hosts::current(), local);
    // The web address is built from the host with https, even though the other local addresses
    // here use http.
    EXPECT_EQ(hosts::web_address(), "https://127.0.0.1");
    EXPECT_EQ(hosts::api_base(), "http://127.0.0.1:9");
    // The remote URL test follows the web host wherever it is.
    EXPECT_TRUE(git::url::is_github_host("https://127.0.0.1/a/b", Transport::https));
    EXPECT_FALSE(git::url::is_github_host("https://github.com/a/b", Transport::https));
  }
  EXPECT_EQ(hosts::current(), hosts::public_endpoints());
  EXPECT_TRUE(git::url::is_github_host("git@github.com:a/b", Transport::ssh));
}

TEST(Hosts, TestServiceAddressesAreTakenOnlyWhenAllAreOnThisMachine) {
  const std::string good = R"({"api":"http://127.0.0.1:5/","graphql":"http://127.0.0.1:5/graphql",)"
                           R"("avatars":"https://[::1]:6","gravatar":"http://127.0.0.1:5/avatar"})";
  auto taken = hosts::test_services(good);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->api_base, "http://127.0.0.1:5");
  EXPECT_EQ(taken->avatar_base, "https://[::1]:6");
  EXPECT_EQ(taken->web_host, "github.com");

  test::LogLines log;
  for (const std::string& refused :
       {std::string(R"({"api":"http://127.0.0.2:5","graphql":"http://127.0.0.1:5","avatars":"http://127.0.0.1:5","gravatar":"http://127.0.0.1:5"})"),
        std::string(R"({"api":"http://127.0.0.1:5","graphql":"http://127.0.0.1:5","avatars":"http://127.0.0.1:5"})"),
        std::string(R"({"api":"ftp://127.0.0.1:5","graphql":"http://127.0.0.1:5","avatars":"http://127.0.0.1:5","gravatar":"http://127.0.0.1:5"})"),
        std::string(R"({"api":"http://127.0.0.1.evil:5","graphql":"http://127.0.0.1:5","avatars":"http://127.0.0.1:5","gravatar":"http://127.0.0.1:5"})"),
        std::string("not JSON")}) {
    EXPECT_FALSE(hosts::test_services(refused)) << refused;
    EXPECT_FALSE(hosts::apply_test_services(refused.c_str())) << refused;
    EXPECT_EQ(hosts::current(), hosts::public_endpoints());
    EXPECT_FALSE(http::loopback_http_allowed());
  }
  // Ten calls were refused but five lines are expected, so only one of the two functions logs for
  // each text.
  EXPECT_EQ(log.count("test service addresses refused"), 5);
  EXPECT_FALSE(hosts::apply_test_services(nullptr));
  {
    // Restores the public addresses after the test.
    hosts::testing::ScopedEndpoints restore(hosts::public_endpoints());
    http::allow_loopback_http(false);
    EXPECT_TRUE(hosts::apply_test_services(good.c_str()));
    EXPECT_EQ(hosts::api_base(), "http://127.0.0.1:5");
    EXPECT_EQ(hosts::web_host(), "github.com");
    EXPECT_TRUE(http::loopback_http_allowed());
    EXPECT_EQ(log.count("service addresses replaced for testing"), 1);
  }
  EXPECT_EQ(hosts::current(), hosts::public_endpoints());
  // Applying the addresses turned this switch on, and only the guard's end lies between, so the
  // guard must bring back the switch as well as the endpoints.
  EXPECT_FALSE(http::loopback_http_allowed());
}

}  // namespace
}  // namespace vorn::github
