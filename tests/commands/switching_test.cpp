// reset through vorn-harness on real repositories, with a recording git wrapper
// first on PATH where the words git received matter.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/recording_git.hpp"

namespace vorn::test {
namespace switching_harness {

using nlohmann::json;

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

json reset_args(const GitRepo& repo, const std::string& to, const std::string& mode) {
  return {{"path", repo.path().string()}, {"req", {{"to", to}, {"mode", mode}}}};
}

TEST(ResetHarness, EachModeRunsItsWordsAndLeavesWhatItKeeps) {
  IsolatedHome home;
  struct Case {
    std::string mode;
    std::string staged;    // "git diff --cached --name-only" afterwards
    std::string unstaged;  // "git diff --name-only" afterwards
    std::string content;   // a.txt afterwards
  };
  const Case cases[] = {
      {"soft", "a.txt\n", "", "two\n"},
      {"mixed", "", "a.txt\n", "two\n"},
      {"hard", "", "", "one\n"},
  };
  RecordingGit git;
  HarnessProcess h(git.env());
  for (const auto& c : cases) {
    GitRepo repo;
    const std::string one = repo.commit("one", {{"a.txt", "one\n"}});
    repo.commit("two", {{"a.txt", "two\n"}});
    git.clear();
    json answer = h.ok(h.call("reset", reset_args(repo, one, c.mode)));
    EXPECT_TRUE(git.ran("-C " + repo.path().string() + " reset -q --" + c.mode + " " + one)) << git.calls();
    EXPECT_EQ(answer["head"], one) << c.mode;
    EXPECT_TRUE(answer["keptStash"].is_null());
    EXPECT_EQ(answer["status"]["branch"], "main");
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), c.staged) << c.mode;
    EXPECT_EQ(repo.git({"diff", "--name-only"}), c.unstaged) << c.mode;
    EXPECT_EQ(read_file(repo.path() / "a.txt"), c.content) << c.mode;
  }
}

TEST(ResetHarness, MixedToHeadOnlyUnstages) {
  IsolatedHome home;
  GitRepo repo;
  const std::string one = repo.commit("one", {{"a.txt", "one\n"}});
  write_file(repo.path() / "a.txt", "edited\n");
  repo.git({"add", "a.txt"});
  HarnessProcess h;
  json answer = h.ok(h.call("reset", reset_args(repo, one, "mixed")));
  EXPECT_EQ(answer["head"], one);
  EXPECT_EQ(answer["status"]["staged"], json::array());
  EXPECT_EQ(answer["status"]["unstaged"][0]["path"], "a.txt");
  EXPECT_EQ(read_file(repo.path() / "a.txt"), "edited\n");
}

TEST(ResetHarness, RefusalsComeBeforeGit) {
  IsolatedHome home;
  GitRepo repo;
  const std::string one = repo.commit("one", {{"f.txt", "base\n"}});
  repo.branch("side");
  repo.commit("main", {{"f.txt", "main\n"}});
  RecordingGit git;
  HarnessProcess h(git.env());

  std::string upper = one;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(h.err(h.call("reset", reset_args(repo, upper, "hard")))["kind"], "malformedSha");
  EXPECT_EQ(h.err(h.call("reset", reset_args(repo, one.substr(0, 12), "hard")))["kind"], "malformedSha");
  EXPECT_EQ(h.err(h.call("reset", reset_args(repo, std::string(40, 'e'), "hard")))["kind"], "unknownCommit");
  json unknown_mode = h.answer(h.call("reset", reset_args(repo, one, "keep")));
  EXPECT_EQ(unknown_mode["reject"],
            "invalid args `req` for command `reset`: unknown variant `keep`, expected one of `soft`, `mixed`, `hard`")
      << unknown_mode.dump();
  GitRepo unborn;
  EXPECT_EQ(h.err(h.call("reset", reset_args(unborn, one, "soft")))["kind"], "headUnborn");
  EXPECT_EQ(git.repo_calls(), "");

  repo.checkout("side");
  repo.commit("side", {{"f.txt", "side\n"}});
  ASSERT_NE(repo.try_git({"merge", "main"}).status, 0);
  const std::string before = repo.head();
  git.clear();
  json paused = h.err(h.call("reset", reset_args(repo, one, "hard")));
  EXPECT_EQ(paused["kind"], "operationInProgress");
  EXPECT_EQ(git.repo_calls(), "");
  EXPECT_EQ(repo.head(), before);
  EXPECT_TRUE(fs::exists(repo.path() / ".git/MERGE_HEAD"));
}

}  // namespace switching_harness
}  // namespace vorn::test
