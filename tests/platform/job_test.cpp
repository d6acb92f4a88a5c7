// The job's keeper: when the program is killed outright, what is still in the job dies
// with it, group and session; what was released lives on.

#include "platform/job.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/spawn.hpp"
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
  const auto member = test::wait_for_pids(member_file, 1);
  const auto grouped = test::wait_for_pids(grouped_file, 1);
  const auto released = test::wait_for_pids(released_file, 1);
  cleanup.add(member);
  cleanup.add(grouped);
  cleanup.add(released);
  ASSERT_EQ(member.size(), 1u);
  ASSERT_EQ(grouped.size(), 1u);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_TRUE(test::wait_gone(member[0], std::chrono::seconds(60)));
  EXPECT_TRUE(test::wait_gone(grouped[0], std::chrono::seconds(60)));
  EXPECT_FALSE(test::process_gone(released[0]));
}

// The program of the test below: starts the keeper and a commit of every change in the
// job, and once the hook runs (git holds the index lock then) kills itself.
[[noreturn]] void commit_and_die(const fs::path& repo, const fs::path& git_file, const fs::path& hook_file) {
  if (start_job_keeper()) ::_exit(11);
  SpawnRequest req;
  req.program = "git";
  req.args = {"-C", repo.string(), "-c", "user.name=T", "-c", "user.email=t@example.com",
              "commit", "-q", "-a", "-m", "two"};
  req.environment = current_environment();
  auto git = spawn(req);
  if (!git) ::_exit(12);
  JobMembership in_job(git->pid, JobEnd::program);
  if (!in_job.joined()) ::_exit(13);
  if (test::wait_for_pids(hook_file, 1).size() != 1) ::_exit(14);
  if (!fs::exists(repo / ".git/index.lock")) ::_exit(15);
  write_pid(git_file, git->pid);
  ::kill(::getpid(), SIGKILL);
  ::_exit(16);
}

// git holding its index lock (a commit of every change waits for its pre-commit hook
// with .git/index.lock taken) when the program is killed outright: the keeper's end of
// it lets git remove the lock, so the user's next git finds none.
TEST(JobKeeper, AKilledProgramLeavesNoLockOfTheGitItRan) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::optional<test::TempDir> own;
  std::optional<test::ScopedEnv> shared;
  fs::path dir;
  if (const char* given = std::getenv("VORN_TEST_KEEPER_LOCK_DIR")) {
    dir = given;
  } else {
    own.emplace();
    dir = own->path();
    shared.emplace("VORN_TEST_KEEPER_LOCK_DIR", dir.string());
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
  EXPECT_EXIT(commit_and_die(repo, git_file, hook_file), ::testing::KilledBySignal(SIGKILL), "");
  const auto git = test::wait_for_pids(git_file, 1);
  const auto hook = test::wait_for_pids(hook_file, 1);
  cleanup.add(git);
  cleanup.add(hook);
  ASSERT_EQ(git.size(), 1u);
  ASSERT_EQ(hook.size(), 1u);
  EXPECT_TRUE(test::wait_gone(git[0], std::chrono::seconds(60)));
  EXPECT_TRUE(test::wait_gone(hook[0], std::chrono::seconds(60)));
  EXPECT_FALSE(fs::exists(lock)) << "git was killed without the chance to remove its lock";
}

}  // namespace
}  // namespace vorn::platform
