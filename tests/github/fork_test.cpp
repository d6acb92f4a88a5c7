/*
 * Looks up the parent of a fork through a fake HTTP server and checks both ends: the request that
 * goes out and the result made from the reply. ask hands a remote URL and the fixture's repository
 * to the lookup, which asks for /repos/Owner/Repo when the URL names a GitHub repository. The
 * result has three forms: an error, a success without a parent, and a success with one. The
 * isolated home keeps the machine's own credential helpers out, so a token is sent only where a
 * test sets up a helper.
 */
#include "github/fork.hpp"

#include <gtest/gtest.h>

#include "git/github/hosts.hpp"
#include "support/fake_http_server.hpp"
#include "support/fixtures.hpp"

namespace vorn::test {
namespace {

using github::ForkParent;
using json = nlohmann::json;

const std::string fork_body =
    R"({"fork":true,"parent":{"full_name":"octo/proj","clone_url":"https://github.com/octo/proj.git","ssh_url":"git@github.com:octo/proj.git"}})";

// A fake REST interface in force, an isolated home without any credential helper, and
// a repository to ask from.
class ForkLookup : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so server_ is already there when endpoints()
  // asks for its address. Moving scoped_ above server_ would break this.
  ForkLookup() : scoped_(endpoints()) {}
  github::hosts::Endpoints endpoints() {
    // Only the API address is replaced. The other public values stay, so github.com URLs are still
    // recognised while the requests go to the fake server.
    auto e = github::hosts::public_endpoints();
    e.api_base = server_.base();
    return e;
  }
  Result<std::optional<ForkParent>> ask(std::string_view url) { return github::api::fork_parent(net_, repo_.path(), url); }

  IsolatedHome home_;
  FakeHttpServer server_{[](const HttpRequest&) { return HttpResponse::json(fork_body); }};
  github::hosts::testing::ScopedEndpoints scoped_;
  GitRepo repo_;
  git::NetOps net_;
};

TEST_F(ForkLookup, GithubUrlsOfEveryFormAskForTheRepository) {
  // The forms are scp-like, https with spaces around it, a mixed-case host and a trailing slash,
  // and ssh with a port. The letter case of owner and repository is kept in the request.
  for (const std::string url : {"git@github.com:Owner/Repo.git", " https://GitHub.com/Owner/Repo/ ", "ssh://git@github.com:22/Owner/Repo.git"}) {
    auto parent = ask(url);
    ASSERT_TRUE(parent) << url;
    EXPECT_EQ(*parent, (ForkParent{"octo/proj", "https://github.com/octo/proj.git", "git@github.com:octo/proj.git"})) << url;
  }
  auto asked = server_.requests();
  ASSERT_EQ(asked.size(), 3u);
  for (const auto& r : asked) {
    EXPECT_EQ(r.target, "/repos/Owner/Repo");
    EXPECT_EQ(r.header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(r.header("X-GitHub-Api-Version"), "2022-11-28");
    // No helper and no gh: the request goes without a token.
    EXPECT_EQ(r.header("Authorization"), std::nullopt);
  }
  // The first star unwraps the Result, the second the optional. This fourth request is not in
  // asked, which was copied earlier.
  EXPECT_EQ(github::fork_parent_json(**ask("git@github.com:a/b")).dump(),
            R"({"fullName":"octo/proj","httpsUrl":"https://github.com/octo/proj.git","sshUrl":"git@github.com:octo/proj.git"})");
}

// A missing repository name, a longer path, another host, an escaped or plain space, a leading
// dash and an empty string all give a success without a parent, not an error, and no request is
// made.
TEST_F(ForkLookup, UrlsThatNameNoRepositoryAskNothing) {
  for (const std::string url : {"https://github.com/Owner", "https://github.com/Owner/Repo/tree/main", "https://gitlab.com/Owner/Repo",
                                "https://github.com/Own%20er/Repo", "git@github.com:Owner/Re po.git", "-oops", ""}) {
    auto parent = ask(url);
    ASSERT_TRUE(parent) << url;
    EXPECT_EQ(*parent, std::nullopt) << url;
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ForkLookup, Replies) {
  // A 404 counts as having no parent, while other failing statuses are errors, and only 401 is
  // authFailed. A null parent is a plain "none", but a parent object that lacks a field is an
  // error.
  struct Case {
    const char* name;
    HttpResponse reply;
    std::optional<std::string> kind;  // an error's kind, else null or a parent
    bool parent = false;
  } cases[] = {
      {"404", {404, {}, {}, {}}, std::nullopt},
      {"403", {403, {}, {}, {}}, "githubFailed"},
      {"401", {401, {}, {}, {}}, "authFailed"},
      {"500", {500, {}, {}, {}}, "githubFailed"},
      {"a fork with its parent", HttpResponse::json(fork_body), std::nullopt, true},
      {"parent null", HttpResponse::json(R"({"fork":true,"parent":null})"), std::nullopt},
      {"not a fork", HttpResponse::json(R"({"fork":false})"), std::nullopt},
      {"parent without ssh_url", HttpResponse::json(R"({"fork":true,"parent":{"full_name":"a/b","clone_url":"u"}})"), "githubFailed"},
      {"not JSON", HttpResponse::json("<html>"), "githubFailed"},
  };
  for (const auto& c : cases) {
    server_.set_handler([&](const HttpRequest&) { return c.reply; });
    auto parent = ask("https://github.com/o/r.git");
    if (c.kind) {
      ASSERT_FALSE(parent) << c.name;
      EXPECT_EQ(parent.error().to_json()["kind"], *c.kind) << c.name;
      // The error carries no auth details, not even for the 401.
      EXPECT_EQ(parent.error().to_json()["auth"], nullptr) << c.name;
    } else {
      ASSERT_TRUE(parent) << c.name;
      EXPECT_EQ(parent->has_value(), c.parent) << c.name;
    }
  }
}

TEST_F(ForkLookup, TheSavedLoginsTokenIsSent) {
  TempDir bin;
  // The script stores what git writes to its standard input and answers with a password alone.
  write_file(bin / "helper", "#!/bin/sh\ncat > '" + (bin / "asked").string() + "'\nprintf 'password=tok_1\\n'\n");
  fs::permissions(bin / "helper", fs::perms::owner_all);
  // The helper goes into the global configuration, which lies in the isolated home, and the login
  // into the repository's own.
  git(repo_.path(), {"config", "--global", "credential.helper", (bin / "helper").string()});
  git(repo_.path(), {"config", github::hosts::username_key(), "octo"});
  ASSERT_TRUE(ask("https://github.com/o/r"));
  EXPECT_EQ(server_.requests().at(0).header("Authorization"), "Bearer tok_1");
  // The login from the repository reached the helper, which lets a helper that holds several
  // accounts pick the right one.
  EXPECT_NE(read_file(bin / "asked").find("username=octo\n"), std::string::npos);
}

}  // namespace
}  // namespace vorn::test
