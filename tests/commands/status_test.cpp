// get_status through vorn-harness on real repositories: the whole answer byte for
// byte, and a status cut at its cap with git stopped rather than left to finish.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/processes.hpp"

namespace vorn::test {
namespace {

using nlohmann::json;

std::string text(const fs::path& p) { return p.string(); }

TEST(StatusHarness, AnswersMatchTheGoldenJson) {
  IsolatedHome home;

  // Staged renames and additions with later work-tree changes, and awkward names.
  GitRepo changes;
  changes.commit("first", {{"a.txt", "alpha\nbeta\ngamma\n"}, {"name with  blanks.txt", "x\n"}, {"tab\there", "t\n"}});
  changes.git({"mv", "a.txt", "renamed.txt"});
  write_file(changes.path() / "renamed.txt", "alpha\nbeta\ngamma\ndelta\n");
  write_file(changes.path() / "added.txt", "new\n");
  changes.git({"add", "added.txt"});
  fs::remove(changes.path() / "added.txt");
  write_file(changes.path() / "name with  blanks.txt", "y\n");
  write_file(changes.path() / "tab\there", "u\n");
  write_file(changes.path() / "bad\xff name.txt", "b\n");
  write_file(changes.path() / "new folder/inner\tfile", "i\n");
  changes.git({"remote", "add", "origin", "/nowhere"});
  changes.git({"remote", "add", "backup", "/nowhere"});
  changes.git({"config", "branch.main.remote", "origin"});
  changes.git({"config", "branch.main.merge", "refs/heads/main"});

  GitRepo unborn;
  write_file(unborn.path() / "first.txt", "1\n");
  unborn.git({"add", "first.txt"});

  GitRepo detached;
  detached.commit("first");
  detached.git({"checkout", "-q", "--detach"});

  // main and topic both change f.txt; topic has a second commit.
  auto diverged = [](GitRepo& repo) {
    repo.commit("base", {{"f.txt", "base\n"}});
    repo.branch("topic");
    repo.checkout("topic");
    std::string picked = repo.commit("topic change", {{"f.txt", "topic\n"}});
    repo.commit("second", {{"g.txt", "g\n"}});
    repo.checkout("main");
    repo.commit("main change", {{"f.txt", "main\n"}});
    return picked;
  };
  GitRepo merging;
  diverged(merging);
  ASSERT_NE(merging.try_git({"merge", "topic"}).status, 0);
  GitRepo rebasing;
  std::string stopped = diverged(rebasing);
  rebasing.checkout("topic");
  ASSERT_NE(rebasing.try_git({"rebase", "main"}).status, 0);

  HarnessProcess h;
  EXPECT_EQ(h.raw_ok(h.call("get_status", {{"path", text(changes.path())}})),
            R"({"staged":[{"path":"added.txt","oldPath":null,"status":"added"},)"
            R"({"path":"renamed.txt","oldPath":"a.txt","status":"renamed"}],)"
            R"("unstaged":[{"path":"added.txt","oldPath":null,"status":"deleted"},)"
            R"({"path":"name with  blanks.txt","oldPath":null,"status":"modified"},)"
            R"({"path":"renamed.txt","oldPath":"a.txt","status":"modified"},)"
            R"({"path":"tab\there","oldPath":null,"status":"modified"},)"
            R"({"path":"bad� name.txt","oldPath":null,"status":"added"},)"
            R"({"path":"new folder/inner\tfile","oldPath":null,"status":"added"}],)"
            R"("conflicted":[],"truncated":false,"branch":"main","upstream":"origin/main",)"
            R"("remotes":["backup","origin"],"unborn":false,"operation":null,"paused":null})");
  EXPECT_EQ(h.raw_ok(h.call("get_status", {{"path", text(unborn.path())}})),
            R"({"staged":[{"path":"first.txt","oldPath":null,"status":"added"}],"unstaged":[],"conflicted":[],)"
            R"("truncated":false,"branch":"main","upstream":null,"remotes":[],"unborn":true,"operation":null,)"
            R"("paused":null})");
  EXPECT_EQ(h.raw_ok(h.call("get_status", {{"path", text(detached.path())}})),
            R"({"staged":[],"unstaged":[],"conflicted":[],"truncated":false,"branch":null,"upstream":null,)"
            R"("remotes":[],"unborn":false,"operation":null,"paused":null})");
  EXPECT_EQ(h.raw_ok(h.call("get_status", {{"path", text(merging.path())}})),
            R"({"staged":[{"path":"g.txt","oldPath":null,"status":"added"}],"unstaged":[],)"
            R"("conflicted":[{"path":"f.txt","kind":"bothModified"}],)"
            R"("truncated":false,"branch":"main","upstream":null,"remotes":[],"unborn":false,"operation":"merge",)"
            R"("paused":{"ours":{"kind":"branch","name":"main"},"theirs":{"kind":"branch","name":"topic"},)"
            R"("step":null,"commit":null,"canSkip":false}})");
  EXPECT_EQ(h.raw_ok(h.call("get_status", {{"path", text(rebasing.path())}})),
            R"({"staged":[],"unstaged":[],"conflicted":[{"path":"f.txt","kind":"bothModified"}],)"
            R"("truncated":false,"branch":null,"upstream":null,"remotes":[],"unborn":false,"operation":"rebase",)"
            R"("paused":{"ours":{"kind":"branch","name":"main"},"theirs":{"kind":"branch","name":"topic"},)"
            R"("step":{"at":1,"of":2},"commit":{"sha":")" + stopped + R"(","summary":"topic change"},)"
            R"("canSkip":true}})");

  // Failures answer the error object.
  json missing = h.answer(h.call("get_status", {{"path", text(home.home() / "no-repo")}}));
  ASSERT_TRUE(missing.contains("err")) << missing.dump();
  EXPECT_EQ(missing["err"]["kind"], "notARepo");
}

// Empty files written straight to disk, a thousand to a folder.
void write_untracked(const fs::path& root, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 1000 == 0) fs::create_directories(root / ("d" + std::to_string(i / 1000)));
    std::string name = (root / ("d" + std::to_string(i / 1000)) / ("f" + std::to_string(i))).string();
    int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
}

// Neither git nor the Git library reads a repository another user owns; the answer
// says so instead of naming a configuration value.
TEST(StatusHarness, ARepositoryOfAnotherUserIsNamedSo) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first");
  for (const auto& entry : fs::recursive_directory_iterator(repo.path()))
    ASSERT_EQ(::lchown(entry.path().c_str(), 4242, 4242), 0);
  ASSERT_EQ(::lchown(repo.path().c_str(), 4242, 4242), 0);
  HarnessProcess h;
  for (const char* command : {"get_status", "open_repo"}) {
    const json answer = h.answer(h.call(command, {{"path", repo.path().string()}}));
    ASSERT_TRUE(answer.contains("err")) << command << ": " << answer.dump();
    const std::string message = answer["err"]["message"];
    EXPECT_NE(message.find("belongs to another user"), std::string::npos) << command << ": " << message;
  }
  EXPECT_EQ(h.finish(), 0);
}

TEST(StatusHarness, TwoHundredThousandUntrackedStopGitAtTheCap) {
  IsolatedHome home;
  GitRepo small;
  write_file(small.path() / "one.txt", "1\n");
  GitRepo big;
  write_untracked(big.path() / "many", 200'000);

  // A git first on PATH that notes each start and, when git ends by itself, its exit,
  // each line tagged with the wrapper's pid: other gits (a version probe) may run beside.
  TempDir wrapper;
  const fs::path log = wrapper / "git.log";
  write_script(wrapper / "git", "echo \"start $$ $*\" >> '" + log.string() + "'\n'" + real_git() +
                                    "' \"$@\"\necho \"end $$ $?\" >> '" + log.string() + "'\n");
  ScopedEnv path("PATH", wrapper.path().string() + ":" + std::getenv("PATH"));
  // The pid of the run whose arguments hold `args`, and the exit it noted ("" when none).
  const auto run_of = [&](const std::string& args) -> std::pair<std::string, std::string> {
    std::istringstream lines(read_file(log));
    std::string line, pid;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    for (const auto& l : all)
      if (l.rfind("start ", 0) == 0 && l.find(args) != std::string::npos) pid = l.substr(6, l.find(' ', 6) - 6);
    if (pid.empty()) return {"", ""};
    for (const auto& l : all)
      if (l.rfind("end " + pid + " ", 0) == 0) return {pid, l.substr(5 + pid.size())};
    return {pid, ""};
  };

  HarnessProcess h;
  json s = h.answer(h.call("get_status", {{"path", text(small.path())}}));
  ASSERT_TRUE(s.contains("ok")) << s.dump();
  EXPECT_EQ(s["ok"]["unstaged"].size(), 1u);
  const auto small_run =
      run_of("-C " + text(small.path()) +
             " status --porcelain=v2 -z --branch --untracked-files=all --no-ahead-behind --find-renames");
  ASSERT_FALSE(small_run.first.empty()) << read_file(log);
  EXPECT_EQ(small_run.second, "0") << read_file(log);

  json b = h.answer(h.call("get_status", {{"path", text(big.path())}}));
  ASSERT_TRUE(b.contains("ok")) << b.dump().substr(0, 500);
  EXPECT_EQ(b["ok"]["unstaged"].size(), 10'000u);
  EXPECT_EQ(b["ok"]["staged"].size(), 0u);
  EXPECT_TRUE(b["ok"]["truncated"].get<bool>());
  // The answer comes after the wrapper was reaped: a git that had run to its end
  // would have noted "0". Killed with its group, it notes no end; when the closed
  // pipe stops it first (SIGPIPE) the wrapper may still note that exit.
  const auto big_run = run_of("-C " + text(big.path()) + " status");
  ASSERT_FALSE(big_run.first.empty()) << read_file(log);
  if (!big_run.second.empty()) {
    EXPECT_EQ(big_run.second, "141") << read_file(log);
  }
}

}  // namespace
}  // namespace vorn::test
