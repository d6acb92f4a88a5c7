#include "avatar/target.hpp"

#include <gtest/gtest.h>

#include "git/github/hosts.hpp"
#include "support/fixtures.hpp"

namespace vorn::test {
namespace {

using avatar::resolve::github_owner_repo;
using github::hosts::OwnerRepo;
using namespace std::chrono_literals;

TEST(GithubOwnerRepo, ReadsOwnerAndNameOfGithubUrls) {
  struct Case {
    std::string url;
    std::optional<OwnerRepo> named;
  } cases[] = {
      {"https://user:secret@github.com:443/O/R.git", OwnerRepo{"O", "R"}},
      {"git@github.com:O/R.git", OwnerRepo{"O", "R"}},
      {"ssh://git@github.com:22/Owner/Repo.git", OwnerRepo{"Owner", "Repo"}},
      {"https://GITHUB.COM/o/r", OwnerRepo{"o", "r"}},
      {"https://github.com/o/R.GIT", OwnerRepo{"o", "R.GIT"}},
      {"https://github.com/o/R.git/", OwnerRepo{"o", "R"}},
      {"git@github.com:/o/r", OwnerRepo{"o", "r"}},
      {"https://github.com/O/R/x", std::nullopt},
      {"https://github.com/O", std::nullopt},
      {"https://github.com/O/", std::nullopt},
      {"https://github.com", std::nullopt},
      {"https://api.github.com/o/r", std::nullopt},
      {"https://gitlab.com/o/r", std::nullopt},
      {"no-colon-or-scheme", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(github_owner_repo(c.url), c.named) << c.url;
}

class FixedCredentials : public github::token::GithubCredentials {
 public:
  explicit FixedCredentials(git::NetOps& ops) : GithubCredentials(ops, "/") {}
  Result<std::optional<std::string>> saved_username() override { return login; }
  Result<std::optional<secret::SecretString>> token_for(std::optional<std::string_view> asked) override {
    logins.emplace_back(asked);
    return answer();
  }
  std::optional<std::string> login;
  std::function<Result<std::optional<secret::SecretString>>()> answer = [] {
    return std::optional<secret::SecretString>{secret::SecretString("t")};
  };
  std::vector<std::optional<std::string>> logins;
};

struct TargetWorld {
  TempDir cache;
  avatar::MonoTime mono = std::chrono::steady_clock::now();
  avatar::AvatarsState state{config(), true};
  git::NetOps net;
  FixedCredentials creds{net};
  avatar::AvatarsState::Config config() {
    auto c = avatar::AvatarsState::at(cache / "avatars");
    c.monotonic = [this] { return mono; };
    return c;
  }
  const avatar::resolve::GithubTarget* target(const fs::path& repo) {
    slots.push_back(std::make_unique<avatar::resolve::TargetSlot>(repo, creds));
    return avatar::resolve::github_target(*slots.back(), state);
  }
  std::vector<std::unique_ptr<avatar::resolve::TargetSlot>> slots;
};

TEST(GithubTarget, OriginFirstThenTheRemotesByName) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> remotes;
    std::optional<std::string> repo;
  } cases[] = {
      {"origin elsewhere, upstream on GitHub", {{"origin", "https://gitlab.com/x/y.git"}, {"upstream", "git@github.com:up/one.git"}}, "one"},
      {"b and a on GitHub", {{"b", "https://github.com/o/b.git"}, {"a", "https://github.com/o/a.git"}}, "a"},
      {"origin and a on GitHub", {{"a", "https://github.com/o/a.git"}, {"origin", "https://github.com/o/origin.git"}}, "origin"},
      {"no GitHub remote", {{"origin", "https://gitlab.com/x/y.git"}}, std::nullopt},
      {"no remotes", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    TargetWorld w;
    GitRepo repo;
    for (const auto& [name, url] : c.remotes) repo.git({"remote", "add", name, url});
    auto* target = w.target(repo.path());
    ASSERT_EQ(target != nullptr, c.repo.has_value()) << c.name;
    if (target) {
      EXPECT_EQ(target->repo, *c.repo) << c.name;
      EXPECT_EQ(target->authorization.view(), "Bearer t") << c.name;
    }
  }
}

TEST(GithubTarget, TheTokenCellsWaitsAfterNoTokenAndFailures) {
  struct Case {
    const char* name;
    std::function<Result<std::optional<secret::SecretString>>()> answer;
    std::chrono::seconds wait;
  } cases[] = {
      {"no token", [] { return std::optional<secret::SecretString>{}; }, 600s},
      {"invalid saved login", [] { return Result<std::optional<secret::SecretString>>(std::unexpected(CommandError::refused(ErrorCode::githubLoginInvalid))); }, 600s},
      {"helper timed out", [] { return Result<std::optional<secret::SecretString>>(std::unexpected(CommandError(ErrorKind::timedOut))); }, 30s},
  };
  for (const auto& c : cases) {
    TargetWorld w;
    GitRepo repo;
    repo.git({"remote", "add", "origin", "https://github.com/o/r.git"});
    w.creds.login = "octo";
    w.creds.answer = c.answer;
    EXPECT_EQ(w.target(repo.path()), nullptr) << c.name;
    w.mono += c.wait - 1s;
    EXPECT_EQ(w.target(repo.path()), nullptr) << c.name;
    EXPECT_EQ(w.creds.logins.size(), 1u) << c.name;
    w.mono += 1s;
    w.creds.answer = [] { return std::optional<secret::SecretString>{secret::SecretString("later")}; };
    auto* target = w.target(repo.path());
    ASSERT_NE(target, nullptr) << c.name;
    EXPECT_EQ(target->login, "octo") << c.name;
    EXPECT_EQ(w.creds.logins, (std::vector<std::optional<std::string>>{"octo", "octo"})) << c.name;
    // Once found, the token is kept: the next call asks nobody.
    EXPECT_NE(w.target(repo.path()), nullptr) << c.name;
    EXPECT_EQ(w.creds.logins.size(), 2u) << c.name;
  }
}

}  // namespace
}  // namespace vorn::test
