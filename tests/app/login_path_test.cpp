#include "app/login_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

using namespace std::chrono;
using vorn::test::ScopedEnv;
using vorn::test::TempDir;
using vorn::test::write_file;

TEST(LoginPath, ReadsThePathOfTheLoginShellPastProfileNoise) {
  TempDir dir;
  write_file(dir / "shell", "#!/bin/sh\n[ \"$1\" = -l ] && [ \"$2\" = -c ] || exit 9\necho 'welcome from a noisy profile'\n"
             "PATH=/opt/tools/bin:/usr/bin\nexport PATH\neval \"$3\"\n");
  ::chmod((dir / "shell").c_str(), 0755);
  ScopedEnv shell("SHELL", (dir / "shell").string());
  EXPECT_EQ(vorn::login_path::read_from_login_shell(60), "/opt/tools/bin:/usr/bin");  // far above a loaded start

  write_file(dir / "silent", "#!/bin/sh\nsleep 30\n");
  ::chmod((dir / "silent").c_str(), 0755);
  ScopedEnv silent("SHELL", (dir / "silent").string());
  auto start = steady_clock::now();
  EXPECT_FALSE(vorn::login_path::read_from_login_shell(1));
  EXPECT_LT(steady_clock::now() - start, seconds(20));  // the limit ended it, not the 30 s sleep
}

TEST(LoginPath, WaitsUntilReadyButNeverPastTheDeadline) {
  EXPECT_EXIT(
      {
        // No deadline: no wait, no value.
        if (vorn::login_path::path()) std::exit(1);
        auto start = steady_clock::now();
        vorn::login_path::set_deadline(start + milliseconds(300));
        if (vorn::login_path::set_deadline(start + seconds(10))) std::exit(2);  // set once
        auto value = vorn::login_path::path();
        auto waited = steady_clock::now() - start;
        if (value || waited < milliseconds(290) || waited > seconds(5)) std::exit(3);  // not the 10 s deadline
        start = steady_clock::now();
        vorn::login_path::path();  // ready now: at once
        std::exit(steady_clock::now() - start < seconds(2) ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        auto start = steady_clock::now();
        vorn::login_path::set_deadline(start + seconds(10));
        std::thread([] {
          std::this_thread::sleep_for(milliseconds(100));
          vorn::login_path::mark_ready();
        }).detach();
        vorn::login_path::path();
        std::exit(steady_clock::now() - start < seconds(8) ? 0 : 1);  // woken, not at the 10 s deadline
      },
      ::testing::ExitedWithCode(0), "");
}

// The previous run's PATH stands in at once, also before the login shell has answered,
// when this run was started with the PATH that run was; the shell's answer then replaces
// it and is remembered for the next run.
TEST(LoginPath, ThePreviousRunsPathStandsInUntilTheShellAnswers) {
  TempDir dir;
  const std::string own = std::getenv("PATH") ? std::getenv("PATH") : "";
  write_file(dir / "login-path", own + "\n/remembered/bin:/usr/bin");
  EXPECT_EXIT(
      {
        vorn::login_path::remember_in(dir / "login-path");
        vorn::login_path::set_deadline(steady_clock::now() + hours(1));  // a wait would outlast the test
        if (vorn::login_path::path() != "/remembered/bin:/usr/bin") std::exit(1);
        vorn::login_path::mark_ready();
        if (vorn::login_path::fresh_path()) std::exit(2);  // this run's shell gave nothing
        std::exit(vorn::login_path::path() == "/remembered/bin:/usr/bin" ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");

  write_file(dir / "shell", "#!/bin/sh\nPATH=/fresh/bin\nexport PATH\neval \"$3\"\n");
  ::chmod((dir / "shell").c_str(), 0755);
  EXPECT_EXIT(
      {
        ::setenv("SHELL", (dir / "shell").c_str(), 1);
        vorn::login_path::remember_in(dir / "login-path");
        vorn::login_path::set_deadline(steady_clock::now() + hours(1));
        vorn::login_path::start();
        if (vorn::login_path::fresh_path() != "/fresh/bin") std::exit(1);
        if (vorn::login_path::path() != "/fresh/bin") std::exit(2);
        std::exit(vorn::test::read_file(dir / "login-path") == own + "\n/fresh/bin" ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");

  // Not used: a file remembered by a run started with another PATH, one without the
  // started-with line, and one whose login PATH is not one line. No value, no wait.
  for (const std::string& text : {std::string("/elsewhere/bin\n/remembered/bin"), std::string("/remembered/bin"),
                                   own + "\n/a\n/b", own + "\n"}) {
    write_file(dir / "login-path", text);
    EXPECT_EXIT(
        {
          vorn::login_path::remember_in(dir / "login-path");
          std::exit(vorn::login_path::path() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "")
        << text;
  }
}
