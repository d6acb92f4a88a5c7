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

}  // namespace
}  // namespace vorn::platform
