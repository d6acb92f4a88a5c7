// The job's keeper: when the program is killed outright, what is still in the job dies
// with it, group and session; what was released lives on.

#include "platform/job.hpp"

#include <signal.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "git/run/cli.hpp"
#include "platform/spawn.hpp"
#include "process/process.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace vorn::platform {
namespace {

namespace fs = std::filesystem;

SpawnedProcess start_sh(const std::string& script) {
  SpawnRequest req;
  req.program = "sh";
  req.args = {"-c", script};
  req.environment = current_environment();
  auto child = spawn(req);
  if (!child) ::_exit(10);
  return std::move(*child);
}

void write_pid(const fs::path& file, pid_t pid) { test::write_file(file, std::to_string(pid) + "\n"); }

// The pids the file gets (once it holds `count`), killed at the end of the test
// whatever it asserted.
std::vector<pid_t> pids_in(test::KillAtEnd& cleanup, const fs::path& file, std::size_t count) {
  auto pids = test::wait_for_pids(file, count);
  cleanup.add(pids);
  return pids;
}

// The program here is a copy of the test that kills itself with SIGKILL: no clean-up of
// its own runs, as when a user or the system kills the back end.
TEST(JobKeeper, AKilledProgramTakesItsMembersWithItAndSparesReleasedOnes) {
  // The copy is a fresh start of this test executable, which runs the test up to here
  // again: it finds the folder for the pid files in the environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::optional<test::TempDir> own;
  std::optional<test::ScopedEnv> shared;
  fs::path dir;
  if (const char* given = std::getenv("VORN_TEST_KEEPER_DIR")) {
    dir = given;
  } else {
    own.emplace();
    dir = own->path();
    shared.emplace("VORN_TEST_KEEPER_DIR", dir.string());
  }
  const fs::path member_file = dir / "member", grouped_file = dir / "grouped", released_file = dir / "released";
  test::KillAtEnd cleanup;
  EXPECT_EXIT(
      {
        if (start_job_keeper()) ::_exit(11);
        // The member starts on a thread that has ended long before the program does.
        // Its shell starts a process that moves to a process group of its own, in the
        // same session, and tells its pid once it has.
        std::optional<SpawnedProcess> member;
        std::optional<JobMembership> in_job;
        std::thread([&] {
          member = start_sh("perl -e 'setpgrp(0, 0); open(F, \">\", $ARGV[0]); print F \"$$\\n\"; close F; "
                            "exec \"sleep\", \"300\"' '" + grouped_file.string() + "' & exec sleep 300");
          in_job.emplace(member->pid);
        }).join();
        if (!in_job->joined()) ::_exit(12);
        SpawnedProcess released = start_sh("exec sleep 300");
        JobMembership(released.pid).release();
        write_pid(released_file, released.pid);
        if (test::wait_for_pids(grouped_file, 1).size() != 1) ::_exit(13);
        auto running = peek_exit(member->pid);
        if (!running || running->has_value()) ::_exit(14);  // the thread's end must leave it running
        write_pid(member_file, member->pid);
        ::kill(::getpid(), SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  const auto member = pids_in(cleanup, member_file, 1);
  const auto grouped = pids_in(cleanup, grouped_file, 1);
  const auto released = pids_in(cleanup, released_file, 1);
  ASSERT_EQ(member.size(), 1u);
  ASSERT_EQ(grouped.size(), 1u);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_TRUE(test::wait_gone(member[0], std::chrono::seconds(60)));
  EXPECT_TRUE(test::wait_gone(grouped[0], std::chrono::seconds(60)));
  EXPECT_FALSE(test::process_gone(released[0]));
}

// The program of the test below: starts the keeper and a commit of every change in the
// job, and once the hook runs (git holds the index lock then) kills itself.
[[noreturn]] void commit_and_die(const fs::path& repo, const fs::path& git_file, const fs::path& hook_file, JobEnd end,
                                 KeeperLimits limits) {
  if (start_job_keeper(limits)) ::_exit(11);
  SpawnRequest req;
  req.program = "git";
  req.args = {"-C", repo.string(), "-c", "user.name=T", "-c", "user.email=t@example.com",
              "commit", "-q", "-a", "-m", "two"};
  req.environment = current_environment();
  auto git = spawn(req);
  if (!git) ::_exit(12);
  JobMembership in_job(git->pid, end);
  if (!in_job.joined()) ::_exit(13);
  if (test::wait_for_pids(hook_file, 1).size() != 1) ::_exit(14);
  if (!fs::exists(repo / ".git/index.lock")) ::_exit(15);
  write_pid(git_file, git->pid);
  ::kill(::getpid(), SIGKILL);
  ::_exit(16);
}

// git holding its index lock (a commit of every change waits for its pre-commit hook
// with .git/index.lock taken) when the program is killed outright: the keeper's end of
// it, at once or once the bound of a run it lets finish has passed, lets git remove
// the lock, so the user's next git finds none.
void expect_no_lock_after_kill(const char* variable, JobEnd end, KeeperLimits limits) {
  std::optional<test::TempDir> own;
  std::optional<test::ScopedEnv> shared;
  fs::path dir;
  if (const char* given = std::getenv(variable)) {
    dir = given;
  } else {
    own.emplace();
    dir = own->path();
    shared.emplace(variable, dir.string());
    const fs::path made = dir / "repo";
    fs::create_directories(made);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"init", "-q"}, {"add", "a.txt"}, {"commit", "-q", "-m", "one"}}) {
      if (args[0] == "add") test::write_file(made / "a.txt", "1\n");
      std::vector<std::string> argv{"git", "-C", made.string(), "-c", "user.name=T", "-c", "user.email=t@example.com"};
      argv.insert(argv.end(), args.begin(), args.end());
      ASSERT_EQ(test::run(argv).status, 0);
    }
    test::write_file(made / "a.txt", "2\n");
    test::write_script(made / ".git/hooks/pre-commit", "echo $$ > '" + (dir / "hook").string() + "'\nexec sleep 300\n");
  }
  const fs::path repo = dir / "repo", lock = repo / ".git/index.lock";
  const fs::path git_file = dir / "git", hook_file = dir / "hook";
  test::KillAtEnd cleanup;
  EXPECT_EXIT(commit_and_die(repo, git_file, hook_file, end, limits), ::testing::KilledBySignal(SIGKILL), "");
  const auto git = pids_in(cleanup, git_file, 1);
  const auto hook = pids_in(cleanup, hook_file, 1);
  ASSERT_EQ(git.size(), 1u);
  ASSERT_EQ(hook.size(), 1u);
  EXPECT_TRUE(test::wait_gone(git[0], std::chrono::seconds(60)));
  EXPECT_TRUE(test::wait_gone(hook[0], std::chrono::seconds(60)));
  EXPECT_FALSE(fs::exists(lock)) << "git was killed without the chance to remove its lock";
}

TEST(JobKeeper, AKilledProgramLeavesNoLockOfTheGitItEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  expect_no_lock_after_kill("VORN_TEST_KEEPER_LOCK_DIR", JobEnd::program, {});
}

// The hook never ends, so the run that would be let finish meets the bound.
TEST(JobKeeper, AKilledProgramEndsARunLetFinishOnceItsBoundHasPassed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  expect_no_lock_after_kill("VORN_TEST_KEEPER_BOUND_DIR", JobEnd::finish, {.finish = std::chrono::milliseconds(0)});
}

// A folder shared by the test and the copy of it that kills itself: made by the test,
// named to the copy in the environment variable.
class SharedDir {
 public:
  explicit SharedDir(const char* variable) {
    if (const char* given = std::getenv(variable)) {
      path_ = given;
      return;
    }
    own_.emplace();
    path_ = own_->path();
    env_.emplace(variable, path_.string());
    made_ = true;
  }
  const fs::path& path() const { return path_; }
  // Whether this is the test (which sets the folder up) rather than the copy.
  bool made() const { return made_; }

 private:
  std::optional<test::TempDir> own_;
  std::optional<test::ScopedEnv> env_;
  fs::path path_;
  bool made_ = false;
};

// A program that leaves its group and session with setsid() and sleeps; its pid is
// appended to `pid_file` once it has left.
std::string escaping_sleeper(const fs::path& pid_file) {
  return "echo \"$(perl -e 'use POSIX; POSIX::setsid() > 0 or exit 1; my $p = fork; if ($p) { print \"$p\\n\"; "
         "exit 0 } close STDOUT; exec \"sleep\", \"1000\"')\" >> '" + pid_file.string() + "'\n";
}

// The copy's program in the test below: starts the keeper, then on threads a switch to
// the branch of many files through git's runner, a fetch and an AI tool that end with
// the program; once all three run (the switch held half way by the filter) it kills
// itself.
[[noreturn]] void switch_fetch_ai_and_die(const fs::path& dir) {
  if (start_job_keeper()) ::_exit(11);
  const fs::path repo = dir / "repo";
  std::thread([repo] {
    [[maybe_unused]] auto switched = git::cli::collect({.folder = repo, .args = {"switch", "-q", "wide"}});
  }).detach();
  std::vector<process::Child> runs;
  for (process::Command cmd : {git::cli::command()
                                   .arg("-C")
                                   .arg(repo.string())
                                   .args({"fetch", "--upload-pack=" + (dir / "upload-pack").string(),
                                          (dir / "remote.git").string()}),
                               process::Command((dir / "ai-tool").string())}) {
    auto child = process::start(cmd.quit_stops());
    if (!child) ::_exit(12);
    runs.push_back(std::move(*child));
  }
  if (test::wait_for_pids(dir / "smudge", 2).size() != 2) ::_exit(13);
  if (test::wait_for_pids(dir / "fetch", 2).size() != 2) ::_exit(14);
  if (test::wait_for_pids(dir / "ai", 2).size() != 2) ::_exit(15);
  ::kill(::getpid(), SIGKILL);
  ::_exit(16);
}

// A switch to a branch of a few thousand files, held half way through writing them
// (a filter git runs for one file in the middle waits for the test), when the program
// is killed outright: the keeper lets git finish, so branch, index and work tree
// agree, and ends what git left (a setsid'd child of its post-checkout hook) once it
// has. The fetch and the AI tool (with a setsid'd child each) end at once, while the
// switch is still held.
TEST(JobKeeper, AKilledProgramLetsItsSwitchFinishAndEndsTheRestAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::IsolatedHome home;
  SharedDir shared("VORN_TEST_KEEPER_SWITCH_DIR");
  const fs::path dir = shared.path(), repo = dir / "repo", release = dir / "release";
  if (shared.made()) {
    fs::create_directories(repo);
    auto git = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"git", "-C", repo.string()});
      ASSERT_EQ(test::run(args).status, 0) << args[3];
    };
    git({"init", "-q"});
    test::write_file(repo / "readme.txt", "one\n");
    git({"add", "."});
    git({"commit", "-q", "-m", "one"});
    git({"switch", "-q", "-c", "wide"});
    fs::create_directories(repo / "many");
    for (int i = 0; i < 3000; ++i) test::write_file(repo / "many" / ("f" + std::to_string(10000 + i)), std::to_string(i));
    test::write_file(repo / "m-held.txt", "held\n");
    git({"add", "."});
    git({"commit", "-q", "-m", "wide"});
    git({"switch", "-q", "main"});
    ASSERT_EQ(test::run({"git", "init", "-q", "--bare", (dir / "remote.git").string()}).status, 0);
    ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
    test::write_file(repo / ".git/info/attributes", "m-held.txt filter=held\n");
    git({"config", "filter.held.smudge", (dir / "smudge-filter").string()});
    test::write_script(dir / "smudge-filter", "echo $$ >> '" + (dir / "smudge").string() + "'\necho $PPID >> '" +
                                                  (dir / "smudge").string() + "'\nread go < '" + release.string() +
                                                  "'\nexec cat\n");
    test::write_script(repo / ".git/hooks/post-checkout", escaping_sleeper(dir / "sleeper"));
    test::write_script(dir / "upload-pack", escaping_sleeper(dir / "fetch") + "echo $$ >> '" + (dir / "fetch").string() +
                                                "'\nexec sleep 1000\n");
    test::write_script(dir / "ai-tool",
                       escaping_sleeper(dir / "ai") + "echo $$ >> '" + (dir / "ai").string() + "'\nexec sleep 1000\n");
  }
  test::KillAtEnd cleanup;
  EXPECT_EXIT(switch_fetch_ai_and_die(dir), ::testing::KilledBySignal(SIGKILL), "");
  const auto smudge = pids_in(cleanup, dir / "smudge", 2);
  const auto fetch = pids_in(cleanup, dir / "fetch", 2);
  const auto ai = pids_in(cleanup, dir / "ai", 2);
  ASSERT_EQ(smudge.size(), 2u);
  ASSERT_EQ(fetch.size(), 2u);
  ASSERT_EQ(ai.size(), 2u);
  for (pid_t pid : fetch) EXPECT_TRUE(test::wait_gone(pid, std::chrono::seconds(60))) << "fetch " << pid;
  for (pid_t pid : ai) EXPECT_TRUE(test::wait_gone(pid, std::chrono::seconds(60))) << "AI tool " << pid;
  EXPECT_FALSE(test::process_gone(smudge[1])) << "git was stopped half way";
  // Without blocking: a filter that has gone leaves no reader, and the test fails
  // below instead of waiting here.
  if (io::UniqueFd go(::open(release.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)); go) {
    EXPECT_EQ(::write(go.get(), "go\n", 3), 3);
  }
  const pid_t git_pid = smudge[1];
  EXPECT_TRUE(test::wait_gone(git_pid, std::chrono::seconds(60)));
  const auto sleeper = pids_in(cleanup, dir / "sleeper", 1);
  ASSERT_EQ(sleeper.size(), 1u) << "the post-checkout hook did not run";
  EXPECT_TRUE(test::wait_gone(sleeper[0], std::chrono::seconds(60)));
  EXPECT_EQ(test::run({"git", "-C", repo.string(), "status", "--porcelain", "--untracked-files=all"}).out, "");
  EXPECT_EQ(test::run({"git", "-C", repo.string(), "symbolic-ref", "HEAD"}).out, "refs/heads/wide\n");
  EXPECT_EQ(test::read_file(repo / "m-held.txt"), "held\n");
}

}  // namespace
}  // namespace vorn::platform
