/*
 * Exercises program lookup, starting children, collecting their exit codes, killing whole process
 * groups and replacing the current process. Most cases let the child report on itself, through
 * /proc or a small shell script, and read its piped output. run_captured bundles the usual order
 * of spawn, read to the end and reap. Tests that leave processes running register them for
 * cleanup, so a failed check doesn't leave them behind.
 */
#include "platform/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/job.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace vorn::platform {
namespace {

namespace fs = std::filesystem;

using test::TempDir;
using test::write_file;
using test::write_script;

// Reads until end of file, which comes only when every copy of the pipe's write end is closed. A
// descendant that keeps the child's output open therefore holds this up even after the child has
// exited. An interrupted read is tried again; any other error ends the loop with what has arrived
// so far.
std::string read_all(io::UniqueFd& fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) out.append(buf, std::size_t(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  return out;
}

struct Ran {
  int code = -1;
  std::string out;
};

// The output is drained before the child is reaped. In the other order, a child that fills the
// pipe would block in its write and never exit. An empty environment is replaced by the current
// one, so this helper can't be used to test a child with no variables.
Ran run_captured(SpawnRequest req) {
  req.out = ChildIo::pipe;
  if (req.environment.empty()) req.environment = current_environment();
  auto child = spawn(req);
  EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().error.message());
  if (!child) return {};
  Ran r;
  r.out = read_all(child->out);
  r.code = reap(child->pid).value_or(-1);
  return r;
}

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session, tty_nr.
struct StatFields {
  // The terminal starts at -1 because 0 is a real answer, "no controlling terminal", and a failed
  // parse must not look like it.
  long pid = 0, pgrp = 0, session = 0, tty = -1;
};

StatFields parse_stat(const std::string& stat) {
  StatFields f;
  f.pid = std::stol(stat);
  // The command name stands in parentheses and may itself contain spaces or a closing parenthesis,
  // so the last one is searched for. In "42 (a) b) S 1 42 42 0" the text continues at "S", two
  // characters after it.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long ppid;
  rest >> state >> ppid >> f.pgrp >> f.session >> f.tty;
  return f;
}

TEST(FindProgram, FollowsThePathAndTheExecuteBit) {
  TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  write_script(dir / "b/tool", "exit 0\n");
  write_file(dir / "a/tool", "not executable\n");
  write_file(dir / "a/plain", "#!/bin/sh\n");
  fs::create_directories(dir / "a/folder");
  // On a folder the execute bit means it may be entered, so a check of that bit alone would take
  // this folder for a program.
  fs::permissions(dir / "a/folder", fs::perms::all);
  write_script(dir / "a/script", "exit 0\n");
  const std::string a = (dir / "a").string(), b = (dir / "b").string();

  struct Case {
    std::string program, path;
    fs::path working;
    std::optional<fs::path> expected;
  } cases[] = {
      {"tool", a + ":" + b, {}, dir / "b/tool"},           // a non-executable file earlier is passed over
      {"tool", a, {}, std::nullopt},                       // found only without the execute bit
      {"plain", a, {}, std::nullopt},                      // "#!" alone does not make a program
      {"script", a, {}, dir / "a/script"},                 // a script with the bit is a program
      {"folder", a, {}, std::nullopt},                     // folders are not programs
      {"tool", "", {}, std::nullopt},                      // no search path
      {"tool", "b", dir.path(), std::nullopt},             // relative entries are never searched
      {"tool", ":" + a, dir / "b", std::nullopt},          // nor is the empty entry (the working folder)
      {(dir / "b/tool").string(), "", {}, dir / "b/tool"},  // a path is taken as it is
      {"./tool", "", dir / "b", dir / "b/./tool"},         // relative to the working folder
      {"./tool", "", dir / "a", std::nullopt},
      {"", a, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " on " + c.path);
    // Paths are compared element by element, so "b/./tool" is not equal to "b/tool": the result
    // has to be the plain join of folder and name, not a tidied form.
    EXPECT_EQ(find_program(c.program, c.path, c.working), c.expected);
  }
}

TEST(FindProgram, SearchPathOfAnEnvironment) {
  EXPECT_EQ(search_path_of({"HOME=/h", "PATH=/x:/y"}), "/x:/y");
  // When the variable is given twice, the last one counts.
  EXPECT_EQ(search_path_of({"PATH=/x", "PATH=/z"}), "/z");
  EXPECT_FALSE(search_path_of({"HOME=/h"}).empty());  // the system's default
}

TEST(Spawn, ChildLeadsItsOwnSessionAndGroup) {
  SpawnRequest req;
  req.program = "cat";
  req.args = {"/proc/self/stat"};
  req.environment = current_environment();
  req.out = ChildIo::pipe;
  auto child = spawn(req);
  ASSERT_TRUE(child);
  std::string stat = read_all(child->out);
  ASSERT_EQ(reap(child->pid), 0);
  StatFields f = parse_stat(stat);
  EXPECT_EQ(f.pid, child->pid);
  // cat reads its own entry, and starting a program keeps the pid, so the numbers must match the
  // child's. A session leader has the same value as pid, group and session.
  EXPECT_EQ(f.pgrp, child->pid);
  EXPECT_EQ(f.session, child->pid);
  EXPECT_EQ(f.tty, 0);
}

// A child of a process that has a controlling terminal must still have none.
TEST(Spawn, ChildHasNoControllingTerminal) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::string slave = ::ptsname(master);

  // The terminal is taken on in a forked helper, because becoming a session leader would change
  // the test process for good. Each step has its own exit code from 10 to 14, so a failure tells
  // which one went wrong.
  pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    // The helper becomes a session leader and takes the terminal as its own.
    if (::setsid() < 0) _exit(10);
    int tty = ::open(slave.c_str(), O_RDWR);
    // Only a session leader without a terminal can take one this way, which is why setsid comes
    // first.
    if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) _exit(11);
    int own = ::open("/dev/tty", O_RDWR);
    if (own < 0) _exit(12);  // the check below could not fail without a terminal here
    ::close(own);
    SpawnRequest req;
    req.program = "sh";
    // Opening /dev/tty fails in a process without a controlling terminal. The attempt is made in a
    // subshell, since a failed redirection on exec may end the shell before it prints anything.
    req.args = {"-c", "if (exec 3</dev/tty) 2>/dev/null; then echo terminal; else echo none; fi"};
    req.environment = current_environment();
    req.out = ChildIo::pipe;
    auto child = spawn(req);
    if (!child) _exit(13);
    std::string out = read_all(child->out);
    reap(child->pid);
    _exit(out == "none\n" ? 0 : 14);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Spawn, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
  struct sigaction old_pipe{}, ignore{};
  // Ignored signals and the blocked mask both survive the start of a new program, so the child
  // would inherit them unless spawn resets them. Signal n is bit n-1 in the masks: an ignored
  // SIGPIPE, number 13, would show as 1000 in SigIgn. Both settings are put back before the
  // checks.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

  SpawnRequest req;
  req.program = "cat";
  req.args = {"/proc/self/status"};
  Ran r = run_captured(req);

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  EXPECT_NE(r.out.find("SigBlk:\t0000000000000000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SigIgn:\t0000000000000000\n"), std::string::npos) << r.out;
}

TEST(Spawn, OnlyTheStandardStreamsAreOpenInTheChild) {
  io::UniqueFd leaked(::open("/dev/null", O_RDONLY));  // no close-on-exec on purpose
  ASSERT_TRUE(leaked);
  SpawnRequest req;
  req.program = "sh";
  req.args = {"-c", "ls /proc/$$/fd"};
  Ran r = run_captured(req);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "0\n1\n2\n");
}

TEST(Spawn, RunsInTheWorkingFolderWithTheGivenEnvironment) {
  TempDir dir;
  SpawnRequest req;
  req.program = "sh";
  // "${HOME-unset}" prints "unset" only if the variable doesn't exist at all. This shows that the
  // given list replaces the test's own environment and is not added to it.
  req.args = {"-c", "pwd; echo \"$ONLY\"; echo \"${HOME-unset}\""};
  req.working_folder = dir.path();
  req.environment = {"PATH=/usr/bin:/bin", "ONLY=value"};
  Ran r = run_captured(req);
  EXPECT_EQ(r.out, dir.path().string() + "\nvalue\nunset\n");
}

TEST(Spawn, TheChildsSearchPathKeepsOnlyAbsoluteEntries) {
  // An empty or relative entry would let the working folder (a repository) supply the
  // programs the child looks up: git's ssh, gpg and hooks' tools.
  struct Case {
    std::vector<std::string> environment;
    const char* path;  // what the child sees; "unset" when there is none
  };
  // From ":.:bin:/usr/bin:/bin" the empty entry, "." and "bin" are dropped and the order of the
  // rest is kept. When nothing absolute is left, as with ".:bin:", the child gets "/bin:/usr/bin"
  // and not an empty path. Of two PATH entries the last is the one filtered.
  const Case cases[] = {
      {{"PATH=:.:bin:/usr/bin:/bin"}, "/usr/bin:/bin"},
      {{"PATH=/usr/bin::./x:/bin:"}, "/usr/bin:/bin"},
      {{"PATH=/usr/bin:/bin"}, "/usr/bin:/bin"},
      {{"PATH=.", "PATH=/bin:tools"}, "/bin"},
      {{"PATH=.:bin:"}, "/bin:/usr/bin"},
      {{"PATH=/bin:/usr/bin", "OTHER=:.:"}, "/bin:/usr/bin"},
  };
  for (const Case& c : cases) {
    SpawnRequest req;
    // The shell is named by its full path, so starting it doesn't depend on the search path being
    // tested.
    req.program = "/bin/sh";
    req.args = {"-c", "printf '%s' \"${PATH-unset}\""};
    req.environment = c.environment;
    EXPECT_EQ(run_captured(req).out, c.path) << c.environment.back();
  }
}

TEST(Spawn, StandardInputIsTheNullDeviceUnlessPiped) {
  SpawnRequest req;
  // Without arguments cat copies its standard input until that ends. The null device ends at once,
  // whereas an inherited terminal would keep it waiting.
  req.program = "cat";
  Ran r = run_captured(req);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
}

TEST(Spawn, MissingProgramIsNotFound) {
  SpawnRequest req;
  req.program = "vorn-no-such-program";
  req.environment = current_environment();
  auto child = spawn(req);
  ASSERT_FALSE(child);
  EXPECT_TRUE(child.error().not_found);
}

TEST(Spawn, OtherStartFailuresAreNotNotFound) {
  TempDir dir;
  test::write_file(dir / "file", "x");
  SpawnRequest req;
  // This program does exist, so the failure can come only from the working folder and must not be
  // reported as a missing program.
  req.program = "true";
  req.environment = current_environment();
  req.working_folder = dir / "file";  // a file where a folder is expected
  auto child = spawn(req);
  ASSERT_FALSE(child);
  EXPECT_FALSE(child.error().not_found);
  EXPECT_TRUE(child.error().error);
}

TEST(Spawn, ExitCodesAndSignals) {
  struct Case {
    std::string script;
    int code;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + SIGTERM}, {"kill -KILL $$", 128 + SIGKILL}};
  // An exit by signal is reported as 128 plus its number: 15 for TERM gives 143, 9 for KILL gives
  // 137.
  for (const auto& c : cases) {
    SpawnRequest req;
    req.program = "sh";
    req.args = {"-c", c.script};
    req.environment = current_environment();
    auto child = spawn(req);
    ASSERT_TRUE(child);
    // peek_exit leaves the child for reap() to collect.
    std::optional<int> seen;
    // peek_exit answers with no value while the child runs, so it is polled, with 500 pauses of 5
    // ms making about 2.5 seconds at most.
    for (int i = 0; i < 500 && !seen; ++i) {
      seen = peek_exit(child->pid).value();
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(seen, c.code) << c.script;
    EXPECT_EQ(reap(child->pid), c.code) << c.script;
  }
}

TEST(Spawn, KillGroupEndsTheChildAndItsDescendants) {
  TempDir dir;
  test::KillAtEnd cleanup;
  SpawnRequest req;
  req.program = "sh";
  // The word after the script becomes $0 and the file's path $1. The sleeper's pid is written
  // first, then the shell's, and "wait" keeps the shell alive until it is killed.
  req.args = {"-c", "sleep 30 & echo $! > \"$1\"; echo $$ >> \"$1\"; wait", "sh", (dir / "pids").string()};
  req.environment = current_environment();
  auto child = spawn(req);
  ASSERT_TRUE(child);
  // Killing has to wait until both pids are written, or the sleeper might not exist yet and the
  // test would prove nothing about descendants.
  auto pids = test::wait_for_pids(dir / "pids", 2);
  cleanup.add(pids);
  ASSERT_EQ(pids.size(), 2u);
  kill_group(child->pid);
  EXPECT_EQ(reap(child->pid), 128 + SIGKILL);
  for (pid_t p : pids) EXPECT_TRUE(test::wait_gone(p)) << p;
}

// A program written a moment ago can still be open for writing in a child spawned
// meanwhile; running it waits until that writer lets go.
TEST(ReplaceProcess, WaitsWhileTheProgramIsStillOpenForWriting) {
  TempDir dir;
  const fs::path program = dir / "next";
  // Success replaces the whole process, so this runs in a child of the test. Code 7 comes from the
  // script itself, 98 means the program couldn't be written, and 99 means replace_process
  // returned.
  EXPECT_EXIT(
      {
        const int fd = ::open(program.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
        const std::string_view text = "#!/bin/sh\nexit 7\n";
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(98);
        std::thread([fd] {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          ::close(fd);
        }).detach();
        (void)replace_process({program.string(), "arg"}, std::chrono::minutes(1));
        std::_Exit(99);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(ReplaceProcess, AnswersWhyItCouldNotRun) {
  TempDir dir;
  const fs::path program = dir / "busy";
  const io::UniqueFd writer(::open(program.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
  ASSERT_TRUE(writer);
  ASSERT_EQ(::write(writer.get(), "#!/bin/sh\n", 10), 10);
  // Linux refuses to run a file that is open for writing. With a limit of zero that refusal comes
  // straight back, while the minute allowed for the missing file below doesn't matter, since
  // waiting can't make it appear.
  EXPECT_EQ(replace_process({program.string()}, std::chrono::milliseconds(0)), std::errc::text_file_busy);
  EXPECT_EQ(replace_process({(dir / "missing").string()}, std::chrono::minutes(1)), std::errc::no_such_file_or_directory);
  EXPECT_EQ(replace_process({}, std::chrono::minutes(1)), std::errc::invalid_argument);
}

TEST(Job, KillsMemberGroupsAndSparesReleasedOnes) {
  TempDir dir;
  test::KillAtEnd cleanup;
  auto start_sleeper = [&] {
    SpawnRequest req;
    req.program = "sleep";
    req.args = {"30"};
    req.environment = current_environment();
    auto child = spawn(req);
    EXPECT_TRUE(child);
    cleanup.add(child->pid);
    return std::move(*child);
  };
  SpawnedProcess member = start_sleeper();
  SpawnedProcess released = start_sleeper();
  // The count covers the whole process and may include groups from elsewhere, so the checks
  // compare against this starting value and not against zero.
  int before = job_group_count();
  JobMembership a(member.pid);
  JobMembership b(released.pid);
  ASSERT_TRUE(a.joined());
  EXPECT_EQ(job_group_count(), before + 2);
  b.release();
  EXPECT_EQ(job_group_count(), before + 1);

  // By now one membership is still held and the other has been released. The first sleeper must
  // end with 137, and the second must still be running, which peek_exit shows by giving no value.
  kill_job_groups();
  EXPECT_EQ(reap(member.pid), 128 + SIGKILL);
  EXPECT_EQ(peek_exit(released.pid).value(), std::nullopt);

  // The member's death alone isn't relied on to lower the count; its membership is released first,
  // and then the starting value must be reached again.
  a.release();
  EXPECT_EQ(job_group_count(), before);
  // The released sleeper is no longer covered by the job, so the test ends and collects it itself.
  kill_group(released.pid);
  reap(released.pid);
}

}  // namespace
}  // namespace vorn::platform
