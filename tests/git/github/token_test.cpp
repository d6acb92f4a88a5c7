/*
 * Runs the GitHub token lookup against git and small shell scripts that stand in for gh and for a
 * credential helper. A lookup checks the login, asks git's credential fill under a key in the
 * operation registry, and turns to gh when that gives no token. The scripts leave files in a
 * temporary folder, and the tests read these to learn whether each program ran and what it was
 * given. Results have two layers: the outer one tells failure from success, the inner one tells
 * whether a token was found.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "git/github/token.hpp"
#include "support/fixtures.hpp"
#include "support/log_lines.hpp"
#include "support/processes.hpp"

namespace vorn::github::token {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An isolated home with a folder of fake programs first on PATH.
class TokenLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder goes in front of the old PATH, so a fake gh hides an installed one while git is
    // still found further along.
    path_ = std::make_unique<test::ScopedEnv>("PATH", bin_.path().string() + ":" + std::getenv("PATH"));
  }

  fs::path file(const std::string& name) const { return bin_ / name; }

  // A gh that records its arguments and GH_PROMPT_DISABLED, then runs `body`.
  void fake_gh(const std::string& body) {
    // Both records are written before the body runs, so they exist even when the body exits with
    // an error or hangs. Arguments go one to a line, which keeps their boundaries visible.
    test::write_script(file("gh"), "printf '%s\\n' \"$@\" > '" + file("gh.args").string() + "'\n" + "printf '%s' \"$GH_PROMPT_DISABLED\" > '" +
                                 file("gh.env").string() + "'\n" + body + "\n");
  }

  // A credential helper in the global configuration that records what git asked and
  // answers `output` to "get".
  void fake_helper(const std::string& output, const std::string& before = {}) {
    auto helper = test::write_credential_helper(bin_.path(), output, before);
    auto r = test::run({"git", "config", "--global", "credential.helper", helper.string()});
    // A failed ASSERT leaves only this function, not the test that called it; the test is still
    // marked as failed.
    ASSERT_EQ(r.status, 0) << r.err;
  }

  test::IsolatedHome home_;
  test::TempDir bin_;
  // Held by pointer because it is built in SetUp. Declared after the folder, it is destroyed
  // first, so PATH is restored before the folder it names goes away.
  std::unique_ptr<test::ScopedEnv> path_;
  git::NetOps ops_;
};

TEST(CredentialInput, WithoutAndWithLogin) {
  // The empty line at the end closes the request in git's credential protocol.
  EXPECT_EQ(credential_input(std::nullopt).value(), "protocol=https\nhost=github.com\n\n");
  EXPECT_EQ(credential_input("octo-cat").value(), "protocol=https\nhost=github.com\nusername=octo-cat\n\n");
  auto bad = credential_input("-bad");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ErrorCode::githubLoginInvalid));
}

struct PasswordCase {
  std::string output;
  std::optional<std::string> token;
};

class ParsePassword : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(ParsePassword, TakesTheFirstPasswordLineTrimmed) {
  auto got = parse_password(GetParam().output);
  // Stops here on a mismatch, so the comparison below never reads an expected token that is not
  // there.
  ASSERT_EQ(got.has_value(), GetParam().token.has_value()) << GetParam().output;
  if (got) {
    EXPECT_EQ(got->view(), *GetParam().token);
  }
}

// The first password line decides even when it is empty: "password=" followed by "password=later"
// gives no token. The key must match in case and start the line, while blanks and a CR around the
// value are trimmed and the last line needs no line feed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParsePassword,
    ::testing::Values(PasswordCase{"protocol=https\nhost=x\nusername=u\npassword=tok\n", "tok"},
                      PasswordCase{"password=  tok \t\n", "tok"}, PasswordCase{"password=tok\r\nx=y\n", "tok"},
                      PasswordCase{"password=tok", "tok"}, PasswordCase{"password=\npassword=later\n", std::nullopt},
                      PasswordCase{"password=first\npassword=second\n", "first"},
                      PasswordCase{"Password=tok\n", std::nullopt}, PasswordCase{"username=u\n", std::nullopt},
                      PasswordCase{" password=tok\n", std::nullopt}, PasswordCase{"", std::nullopt}));

TEST_F(TokenLookup, HelperTokenIsAnsweredAndGhNeverStarts) {
  fake_helper("username=octocat\npassword=  gho_fromhelper  \n");
  fake_gh("echo gho_fromgh");
  // Detailed logging is switched on before the lookup, so the search for "gho_" below also covers
  // the lines written only at that level.
  test::DetailedLogs detailed(true);
  test::LogLines log;
  auto found = from_credential_helper(ops_, std::nullopt);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->token.view(), "gho_fromhelper");
  EXPECT_FALSE((*found)->fromCli);
  EXPECT_FALSE(fs::exists(file("gh.args")));
  EXPECT_EQ(test::read_file(file("helper.in")), "protocol=https\nhost=github.com\n");
  for (const auto& line : log.texts()) EXPECT_EQ(line.find("gho_"), std::string::npos) << line;
  // The fill must take its key out of the registry when it ends, or it would still be listed as
  // running.
  EXPECT_TRUE(ops_.snapshot().empty());
}

TEST_F(TokenLookup, LoginReachesTheHelperAndGh) {
  // An empty password counts as no token, so the lookup goes on to gh although the helper
  // answered.
  fake_helper("username=mona\npassword=\n");
  fake_gh("echo '  gho_fromgh  '");
  auto found = from_credential_helper(ops_, "mona");
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->token.view(), "gho_fromgh");
  EXPECT_TRUE((*found)->fromCli);
  EXPECT_EQ(test::read_file(file("helper.in")), "protocol=https\nhost=github.com\nusername=mona\n");
  EXPECT_EQ(test::read_file(file("gh.args")), "auth\ntoken\n--hostname\ngithub.com\n--user\nmona\n");
  EXPECT_EQ(test::read_file(file("gh.env")), "1");
}

TEST_F(TokenLookup, NoHelperFallsBackToGh) {
  fake_gh("echo gho_fromgh");
  auto found = from_credential_helper(ops_, std::nullopt);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->token.view(), "gho_fromgh");
  EXPECT_TRUE((*found)->fromCli);
  EXPECT_EQ(test::read_file(file("gh.args")), "auth\ntoken\n--hostname\ngithub.com\n");
}

TEST_F(TokenLookup, NoTokenAnywhereIsNoneNotAnError) {
  struct Case {
    std::string name;
    std::string gh;  // empty: gh not on PATH at all
  };
  for (const Case& c : {Case{"gh fails (as an older gh refusing --user does)", "echo 'unknown flag: --user' >&2; exit 1"},
                        Case{"gh prints nothing", "exit 0"}, Case{"gh prints blanks", "echo '   '"}}) {
    SCOPED_TRACE(c.name);
    fake_gh(c.gh);
    auto found = from_credential_helper(ops_, "mona");
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_FALSE(*found);
    EXPECT_TRUE(fs::exists(file("gh.args")));
    // Removed so that the next case proves its own gh ran, not the one before it.
    fs::remove(file("gh.args"));
  }
}

TEST_F(TokenLookup, GhNotInstalledIsNoToken) {
  // Only git on PATH: no gh anywhere.
  test::TempDir only_git;
  fs::create_symlink(test::real_git(), only_git / "git");
  // Replaces the fixture's PATH completely, fake programs included, until the test ends.
  test::ScopedEnv path("PATH", only_git.path().string());
  auto gh = from_gh(std::nullopt);
  ASSERT_TRUE(gh) << gh.error().message();
  EXPECT_FALSE(*gh);
  auto found = from_credential_helper(ops_, std::nullopt);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_FALSE(*found);
}

TEST_F(TokenLookup, RefusedLoginStartsNothing) {
  fake_helper("username=x\npassword=gho_x\n");
  fake_gh("echo gho_fromgh");
  // The empty string is refused like any malformed login; only nullopt means that no login was
  // given.
  for (std::string login : {"-bad", "--hostname", "a--b", ""}) {
    SCOPED_TRACE(login);
    auto found = from_credential_helper(ops_, login);
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().is(ErrorCode::githubLoginInvalid));
    auto gh = from_gh(login);
    ASSERT_FALSE(gh);
    EXPECT_TRUE(gh.error().is(ErrorCode::githubLoginInvalid));
  }
  EXPECT_FALSE(fs::exists(file("helper.ran")));
  EXPECT_FALSE(fs::exists(file("gh.args")));
}

TEST_F(TokenLookup, SilentGhTimesOutAndItsTreeIsKilled) {
  EXPECT_EQ(gh_time_limit, 15s);  // what the program gives gh; the test gives it less
  // The sleeping child runs in the background and "wait" keeps gh itself alive. Ending gh alone
  // would leave the child running, so its recorded process number shows whether the whole tree was
  // stopped.
  fake_gh("sleep 300 &\necho $! > '" + file("child.pid").string() + "'\nwait");
  // A loaded machine can take longer than a short limit to start gh's child at all;
  // the limit doubles until a run has started it, and every run must end timed out.
  std::vector<pid_t> child;
  // The limits tried are 1, 2, 4, 8, 16 and 32 seconds, six runs at most.
  for (auto limit = std::chrono::milliseconds(1s); child.empty() && limit <= 32s; limit *= 2) {
    const auto start = std::chrono::steady_clock::now();
    auto found = from_credential_helper(ops_, std::nullopt, limit);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(found);
    // A time-out is passed on as an error, unlike a gh that fails or prints nothing, which just
    // means no token.
    ASSERT_TRUE(found.error().is(ErrorKind::timedOut)) << found.error().message();
    EXPECT_GE(elapsed, limit);
    EXPECT_LT(elapsed, limit + 60s);  // not the child's 300 s
    child = test::wait_for_pids(file("child.pid"), 1, 0ms);
  }
  // If no run got as far as starting the child, the test fails here instead of passing with
  // nothing checked.
  ASSERT_EQ(child.size(), 1u);
  // A killed orphan may stay a zombie until the system's reaper gets to it; that counts as gone.
  EXPECT_TRUE(test::wait_gone(child[0])) << "gh's child survived the time-out";
}

TEST_F(TokenLookup, CancelledFillWithoutGhTokenIsCancelled) {
  fake_helper("username=x\npassword=gho_late\n", "sleep 300\n");
  fake_gh("exit 1");
  // The lookup blocks the test's own thread, so the cancel comes from another. It finds the key by
  // its variant, as the lookup makes the key itself, and waits for the helper's mark so that a
  // running helper is cancelled. If the lookup returns early, the jthread's destructor requests a
  // stop and joins, which ends the loop.
  std::jthread canceller([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      for (const auto& key : ops_.snapshot())
        if (key.variant() == git::OpKey::Variant::githubLookup && fs::exists(file("helper.ran"))) {
          ops_.cancel(key);
          return;
        }
      std::this_thread::sleep_for(10ms);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  auto found = from_credential_helper(ops_, std::nullopt);
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().is(ErrorKind::cancelled));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // not the helper's 300 s
  // Cancelling the fill does not skip gh; the cancellation is reported only because gh had no
  // token either.
  EXPECT_TRUE(fs::exists(file("gh.args")));
  EXPECT_TRUE(ops_.snapshot().empty());
}

TEST_F(TokenLookup, QuittingRegistryAndGhTokenGivesTheToken) {
  fake_helper("username=x\npassword=gho_x\n");
  fake_gh("echo gho_fromgh");
  // Cancelling everything beforehand makes the registry turn away the new fill, so the helper
  // never starts, yet gh is still asked.
  ops_.cancel_all();
  auto found = from_credential_helper(ops_, std::nullopt);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(*found);
  EXPECT_TRUE((*found)->fromCli);
  EXPECT_FALSE(fs::exists(file("helper.ran")));
}

TEST_F(TokenLookup, FillKeysAreFreshAndTakenKeysAreBusy) {
  auto a = next_lookup_key();
  auto b = next_lookup_key();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.variant(), git::OpKey::Variant::githubLookup);
  // Stays in scope through both fills: the one that reuses b is busy, while the one with a fresh
  // key succeeds beside it.
  auto held = ops_.begin(b);
  ASSERT_TRUE(held);
  fake_helper("username=x\npassword=gho_x\n");
  auto filled = credential_fill(ops_, b, true, 5, {}, {}, credential_input(std::nullopt).value());
  ASSERT_FALSE(filled);
  EXPECT_TRUE(filled.error().is(ErrorKind::repoBusy));
  auto fresh = credential_fill(ops_, next_lookup_key(), true, 5, {}, {}, credential_input(std::nullopt).value());
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(parse_password(fresh->view())->view(), "gho_x");
}

TEST_F(TokenLookup, FillWithoutCredentialIsAuthFailed) {
  auto filled = credential_fill(ops_, next_lookup_key(), true, 5, {}, {}, credential_input(std::nullopt).value());
  ASSERT_FALSE(filled);
  // With no helper configured the fill alone is an error; the full lookup passes over it and asks
  // gh.
  EXPECT_TRUE(filled.error().is(ErrorKind::authFailed));
  EXPECT_FALSE(filled.error().auth());
}

TEST_F(TokenLookup, SavedUsername) {
  test::GitRepo repo;
  auto none = saved_username(repo.path());
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(*none);
  // The blanks are part of the stored value, so the trimming is done by the lookup.
  repo.git({"config", "credential.https://github.com.username", "  mona  "});
  auto name = saved_username(repo.path());
  ASSERT_TRUE(name) << name.error().message();
  EXPECT_EQ(name->value_or(""), "mona");
  // A folder that is no repository at all is git's error, passed on.
  test::TempDir empty;
  test::write_file(empty / "file", "x");
  auto failed = saved_username(empty / "file");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(ErrorKind::git));
}

TEST_F(TokenLookup, GithubCredentialsAnswersTheTokenAlone) {
  test::GitRepo repo;
  repo.git({"config", "credential.https://github.com.username", "mona"});
  fake_helper("username=mona\npassword=gho_y\n");
  GithubCredentials creds(ops_, repo.path());
  auto name = creds.saved_username();
  // Both layers are checked before the double dereference below.
  ASSERT_TRUE(name && *name);
  auto token = creds.token_for(**name);
  ASSERT_TRUE(token) << token.error().message();
  ASSERT_TRUE(*token);
  EXPECT_EQ((*token)->view(), "gho_y");
}

}  // namespace
}  // namespace vorn::github::token
