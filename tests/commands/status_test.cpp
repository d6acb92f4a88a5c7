// get_status through vorn-harness on real repositories: the whole answer byte for
// byte, a status cut at its cap with git stopped rather than left to finish, and the
// program's reads of a stale index leaving git's index and its lock alone.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "git/status/status.hpp"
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

// A FIFO where the checked-out branch's ref belongs holds git's status (and the user's
// own git) for ever; the program's commands answer at once and name the file.
TEST(StatusHarness, AFifoForTheBranchRefIsNamedInsteadOfWaitedOn) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first");
  const fs::path ref = repo.path() / ".git" / "refs" / "heads" / "main";
  fs::remove(ref);
  ASSERT_EQ(::mkfifo(ref.c_str(), 0600), 0);
  HarnessProcess h;
  for (const char* command : {"get_status", "open_repo", "list_refs"}) {
    const json answer = h.answer(h.call(command, {{"path", repo.path().string()}}));
    ASSERT_TRUE(answer.contains("err")) << command << ": " << answer.dump();
    const std::string message = answer["err"]["message"];
    EXPECT_NE(message.find(ref.string() + ": not a regular file"), std::string::npos) << command << ": " << message;
  }
  EXPECT_EQ(h.finish(), 0);
}

// git opens the work tree's and the repository's ignore and attribute files without
// asking what they are: a FIFO among them (left by an unpacked archive, say) would hold
// git's status for ever. The status ends and names the file instead.
TEST(StatusHarness, AFifoThatGitReadsEndsItsRunAndIsNamed) {
  IsolatedHome home;
  HarnessProcess h;
  for (const char* name : {"sub/.gitignore", ".git/info/exclude", ".gitattributes"}) {
    SCOPED_TRACE(name);
    GitRepo repo;
    repo.commit("first", {{"sub/a.txt", "a\n"}});
    const fs::path fifo = repo.path() / name;
    fs::create_directories(fifo.parent_path());
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const json answer = h.answer(h.call("get_status", {{"path", repo.path().string()}}));
    ASSERT_TRUE(answer.contains("err")) << answer.dump();
    const std::string message = answer["err"]["message"];
    EXPECT_NE(message.find(fifo.string() + ": not a regular file"), std::string::npos) << message;
  }
  EXPECT_EQ(h.finish(), 0);
}

// Three times the cap: once the reader has its 10,000 entries, git still has far more
// output than a pipe holds, so it is still running (blocked on the pipe) when it is
// stopped, as it is with a work tree of hundreds of thousands of files.
TEST(StatusHarness, UntrackedFilesPastTheCapStopGit) {
  IsolatedHome home;
  GitRepo small;
  write_file(small.path() / "one.txt", "1\n");
  GitRepo big;
  write_untracked(big.path() / "many", 3 * git::status::kListCap);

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
  EXPECT_EQ(b["ok"]["unstaged"].size(), git::status::kListCap);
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

// A committed tree of `count` files whose modification times are then all set two
// seconds back, as a copy of the tree or a tool touching every file leaves them: the
// index's stat data match no file, and a git allowed to write the index would refresh
// it.
void stale_tree(GitRepo& repo, int count) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < count; ++i) files["d" + std::to_string(i / 500) + "/f" + std::to_string(i)] = std::to_string(i) + "\n";
  repo.commit("many", files);
  std::timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::timespec times[2] = {{now.tv_sec - 2, now.tv_nsec}, {now.tv_sec - 2, now.tv_nsec}};
  for (const auto& [name, content] : files)
    ASSERT_EQ(::utimensat(AT_FDCWD, (repo.path() / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  // git's plumbing reads the records without writing them: every file differs.
  ASSERT_EQ(repo.try_git({"diff-files", "--quiet"}).status, 1);
}

// What any rewrite of the index file changes: git writes a new file and renames it over.
std::vector<std::int64_t> index_stamp(const GitRepo& repo) {
  struct stat st{};
  if (::stat((repo.path() / ".git/index").c_str(), &st) != 0) return {};
  return {std::int64_t(st.st_ino), st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec,
          std::int64_t(st.st_size)};
}

// Statuses, diffs, change units, listings, the graph and the watcher on a stale index:
// no git the program runs writes the index, and every status runs without optional
// locks. A command that waits for the repository's lock ends each round, so that work
// the program did in the background under that lock has ended before the next.
TEST(StatusHarness, ReadsOfAStaleIndexNeverWriteIt) {
  IsolatedHome home;
  GitRepo repo;
  stale_tree(repo, 3000);
  write_file(repo.path() / "d0/f1", "changed\n");
  const auto before = index_stamp(repo);
  ASSERT_FALSE(before.empty());

  // The git on the login shell's PATH (it answers the harness's own PATH): each run
  // noted with its GIT_OPTIONAL_LOCKS.
  TempDir wrapper;
  const fs::path log = wrapper / "git.log";
  write_script(wrapper / "git", "echo \"${GIT_OPTIONAL_LOCKS:-unset} $*\" >> '" + log.string() + "'\nexec '" +
                                    real_git() + "' \"$@\"\n");
  HarnessProcess h({{"PATH", wrapper.path().string() + ":" + std::getenv("PATH")}});
  const std::string path = text(repo.path());

  ASSERT_TRUE(h.answer(h.call("watch_repo", {{"path", path}})).contains("ok"));
  write_file(repo.path() / "new.txt", "new\n");
  ASSERT_TRUE(h.read_until([](const json& m) { return m.value("event", "") == "repo-changed"; }));

  const std::string head = repo.head();
  const json unstaged = {{"path", "d0/f1"}, {"side", {{"kind", "unstaged"}}}, {"ignoreWhitespace", false}};
  const json untracked = {{"path", "new.txt"}, {"side", {{"kind", "unstaged"}}}, {"ignoreWhitespace", false}};
  const json plan = {{"commits", json::array({{{"summary", "s"}, {"body", ""}, {"keys", json::array()}}})}};
  for (int round = 0; round < 3; ++round) {
    const json status = h.ok(h.call("get_status", {{"path", path}}));
    EXPECT_EQ(status["unstaged"].size(), 2u) << status.dump();  // d0/f1 and new.txt; the rest only looks changed
    EXPECT_EQ(h.ok(h.call("get_diff", {{"path", path}, {"req", unstaged}}))["hunks"].size(), 1u);
    EXPECT_EQ(h.ok(h.call("get_diff", {{"path", path}, {"req", untracked}}))["hunks"].size(), 1u);
    EXPECT_EQ(h.ok(h.call("rekey_plan", {{"path", path}, {"req", plan}}))["plan"]["units"].size(), 2u);
    EXPECT_TRUE(h.ok(h.call("list_refs", {{"path", path}})).is_object());
    EXPECT_TRUE(h.ok(h.call("list_stashes", {{"path", path}})).is_array());
    EXPECT_TRUE(h.ok(h.call("get_graph", {{"path", path}, {"offset", 0}, {"limit", 300}, {"options", {{"wip", true}, {"stashes", true}}}}))
                    .is_object());
    EXPECT_EQ(h.ok(h.call("get_commit", {{"path", path}, {"sha", head}}))["sha"], head);
    EXPECT_EQ(h.err(h.call("revert", {{"path", path}, {"req", {{"sha", "zz"}, {"stash", false}}}}))["kind"],
              "malformedSha");
  }
  EXPECT_EQ(h.finish(), 0);

  EXPECT_EQ(index_stamp(repo), before);
  EXPECT_TRUE(fs::exists(log));
  std::istringstream runs(read_file(log));
  std::size_t statuses = 0;
  for (std::string run; std::getline(runs, run);) {
    EXPECT_EQ(run.find("update-index"), std::string::npos) << run;
    if (run.find(" status ") != std::string::npos) {
      ++statuses;
      EXPECT_TRUE(run.starts_with("0 ")) << run;
    }
  }
  EXPECT_EQ(statuses, 3u) << read_file(log);
}

// The user's own git beside a window that keeps reading the status: a loop of adds and
// commits on a tree whose index goes stale again before every commit never finds the
// index locked by the program.
TEST(StatusHarness, TheUsersGitNeverMeetsTheProgramsIndexLock) {
  IsolatedHome home;
  GitRepo repo;
  stale_tree(repo, 3000);
  HarnessProcess h;
  const std::string path = text(repo.path());
  ASSERT_TRUE(h.ok(h.call("get_status", {{"path", path}})).is_object());
  const int commits = std::stoi(repo.git({"rev-list", "--count", "HEAD"}));

  const std::string loop =
      "i=0\n"
      "while [ $i -lt 30 ]; do\n"
      "  i=$((i + 1))\n"
      "  echo $i > loop$i.txt\n"
      "  then=@$(($(date +%s) - 2))\n"
      "  git ls-files -z | xargs -0 touch -c -d $then\n"
      "  touch -d $then loop$i.txt\n"
      "  git add loop$i.txt || exit 1\n"
      "  git commit -q -m \"loop $i\" || exit 1\n"
      "done\n";
  std::atomic<bool> done{false};
  RunResult looped;
  std::thread user([&] {
    looped = run({"sh", "-c", loop}, repo.path());
    done = true;
  });
  std::size_t statuses = 0;
  while (!done) {
    const json status = h.answer(h.call("get_status", {{"path", path}}));
    EXPECT_TRUE(status.contains("ok")) << status.dump();
    ++statuses;
  }
  user.join();
  EXPECT_EQ(looped.status, 0) << looped.out << looped.err;
  EXPECT_EQ(looped.err.find("index.lock"), std::string::npos) << looped.err;
  EXPECT_EQ(std::stoi(repo.git({"rev-list", "--count", "HEAD"})), commits + 30);
  EXPECT_GT(statuses, 0u);
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
}  // namespace vorn::test
