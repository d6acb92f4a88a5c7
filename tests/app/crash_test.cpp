/*
 * Checks how a crash is recorded, how the next start reads what the last run left behind, and how
 * a fresh copy of the program is launched. A running marker is written at the start and removed by
 * a clean end or by a panic, so one that is still there at the next start points to an unclean end
 * unless a newer panic record explains it. The panic tests run in the child process of a death
 * test: they set the folder and the exiting flag, install the hook, then panic, and the parent
 * reads the record from disk.
 */
#include "app/crash.hpp"

#include <algorithm>
#include <map>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/io.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"
#include "base/threads.hpp"

using namespace vorn::crash;
using vorn::test::read_file;
using vorn::test::TempDir;
using vorn::test::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The results keep user names and machine paths out of a record. A home folder is cut off with its
// owner's name, a cargo registry path loses everything up to the index folder, and what remains is
// at most the last three parts: "D:/work/proj/build/out" becomes "proj/build/out". "C:/Users/name"
// has nothing after the owner, so it becomes empty.
TEST(CrashLocation, SourceFilesAreMadeRelative) {
  const std::pair<const char*, const char*> cases[] = {
      {"src/git/ops.cpp", "src/git/ops.cpp"},
      {"/home/x/.cargo/registry/src/index-folder/lib-0.3.1/src/x", "lib-0.3.1/src/x"},
      {"a/registry/src/only", "only"},
      {"C:/Users/someone/x", "x"},
      {"C:\\Users\\someone\\x", "x"},
      {"/home/someone/tools/a", "tools/a"},
      {"D:/work/proj/build/out", "proj/build/out"},
      {"C:/Users/name", ""},
      {"/usr/include/c++/12/bits/stl_vector.h", "12/bits/stl_vector.h"},
      {"a/b", "a/b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(relative_location_file(in), out) << in;
}

// A name with characters such as a space or "#" is recorded as "other", as is an empty one, and a
// long one is cut to 32 characters. Linux keeps only 15 characters of a thread's name, yet the 16
// of "askpass-listener" must come back whole, so the recorded name cannot be read from the system.
TEST(CrashThreadName, NamesAsRecorded) {
  struct Case {
    std::optional<std::string> name;
    std::string recorded;
  };
  const Case cases[] = {
      {"askpass-listener", "askpass-listener"},
      {"worker #1", "other"},
      {"", "other"},
      {std::string(40, 'a'), std::string(32, 'a')},
      {std::nullopt, "unnamed"},
  };
  for (const auto& c : cases) {
    std::string got;
    // Each case needs a new thread, since a name given in an earlier case would stay and the case
    // without a name could not be tested. The join makes it sound to read the result afterwards.
    std::thread([&] {
      if (c.name) vorn::threads::name_this_thread(*c.name);
      got = thread_name_for_record();
    }).join();
    EXPECT_EQ(got, c.recorded);
  }
}

// The limit is 60,000 ms and is itself enough: 1,060,000 - 1,000,000 allows a relaunch, one
// millisecond less does not. This stops a program that crashes at start from relaunching itself
// without end.
TEST(CrashRelaunch, OnlyAfterAQuietMinute) {
  CrashRecord previous;
  previous.atMs = 1'000'000;
  EXPECT_TRUE(should_relaunch(std::nullopt, 5));
  EXPECT_TRUE(should_relaunch(previous, 1'060'000));
  EXPECT_FALSE(should_relaunch(previous, 1'059'999));
  EXPECT_FALSE(should_relaunch(previous, 10));  // a record from the future counts as just now
  // The kind of the earlier record makes no difference; an unclean end holds back a relaunch as a
  // panic does.
  previous.kind = CrashKind::unclean;
  EXPECT_FALSE(should_relaunch(previous, 1'000'001));
}

namespace {

// /proc/<pid>/<name> of another process.
std::string proc_file(pid_t pid, const std::string& name) {
  return read_file("/proc/" + std::to_string(pid) + "/" + name);
}

// Returns the whole line, key included, or an empty string if the key is absent. The leading
// newline in the search ties the key to the start of a line, so the very first line of the text
// cannot be found.
std::string status_line(const std::string& status, const std::string& key) {
  auto at = status.find("\n" + key + ":");
  if (at == std::string::npos) return {};
  auto end = status.find('\n', at + 1);
  return status.substr(at + 1, end - at - 1);
}

// Kills and reaps a child at the end of a test, whatever it asserted.
struct ReapAtEnd {
  pid_t pid = -1;
  ~ReapAtEnd() {
    // The check matters beyond tidiness: kill with -1 signals every process the user may signal,
    // and with 0 the test's own process group.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

}  // namespace

TEST(CrashRelaunch, TheFreshCopyStartsCleanInANewSessionAndIsNotWaitedFor) {
  TempDir dir;
  // The copy holds still once it runs, so that it can be looked at from here; sleep
  // keeps the signal state and descriptors the shell passes on.
  auto program = vorn::test::write_script(dir / "fresh-copy", "exec sleep 30\n");
  // An older value is already set, so the copy must get it replaced and not a second entry beside
  // it.
  vorn::test::ScopedEnv older("VORN_AFTER_CRASH", "1");
  vorn::test::ScopedEnv crash_test("VORN_CRASH_TEST", "panic-main");
  vorn::test::ScopedEnv kept("VORN_TEST_KEPT", "yes");

  // What a crashing program may hold: blocked and ignored signals, a descriptor
  // without close-on-exec.
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  // The signal mask and ignored signals pass through fork and exec, unlike handlers, so the copy
  // has them cleared only if the launch does it.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);
  struct sigaction ignore{}, old_usr2{}, old_int{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR2, &ignore, &old_usr2);
  ::sigaction(SIGINT, &ignore, &old_int);
  // Opened without O_CLOEXEC on purpose: unless the launch closes it, it shows up among the copy's
  // descriptors below.
  vorn::io::UniqueFd inherited(::open((dir / "inherited").c_str(), O_CREAT | O_RDWR, 0600));
  auto pid = start_fresh_copy(program);
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGUSR2, &old_usr2, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  // Checked only after the signal state is restored, because a failed ASSERT returns at once and
  // would leave the later tests with blocked and ignored signals.
  ASSERT_TRUE(inherited);
  ASSERT_TRUE(pid);
  ReapAtEnd reap{*pid};

  // Started and left running: the program that started it goes on at once. The copy is
  // looked at only once it is blocked in its sleep: right after the exec its name is
  // already "sleep" while its environment is not yet laid out and its locale files are
  // still open.
  const std::string sleeping = std::to_string(SYS_clock_nanosleep) + " ";
  // The first field of "syscall" is the number of the call the process is blocked in. The space
  // after the number keeps a longer number with the same first digits from matching.
  ASSERT_TRUE(vorn::test::eventually(
      [&] { return proc_file(*pid, "comm") == "sleep\n" && proc_file(*pid, "syscall").starts_with(sleeping); }, 10s));
  const std::string status = proc_file(*pid, "status");
  // Both masks are hexadecimal with signal n at bit n - 1, so a SIGTERM (15) still blocked would
  // show as 4000 at the end.
  EXPECT_EQ(status_line(status, "SigBlk"), "SigBlk:\t0000000000000000");
  EXPECT_EQ(status_line(status, "SigIgn"), "SigIgn:\t0000000000000000");

  std::map<std::string, std::string> fds;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(*pid) + "/fd"))
    fds[entry.path().filename().string()] = fs::read_symlink(entry.path()).string();
  // Comparing the whole map catches any extra descriptor as well as a standard stream that still
  // leads to the test's own output.
  EXPECT_EQ(fds, (std::map<std::string, std::string>{{"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}}));

  // Its own session and process group.
  const std::string stat = proc_file(*pid, "stat");
  // The second field is the program name in parentheses and may itself hold spaces or parentheses,
  // so reading starts two characters after the last ")".
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long parent = 0, group = 0, session = 0;
  fields >> state >> parent >> group >> session;
  EXPECT_EQ(group, *pid);
  EXPECT_EQ(session, *pid);

  std::vector<std::string> environment;
  std::istringstream environ_text(proc_file(*pid, "environ"));
  for (std::string entry; std::getline(environ_text, entry, '\0');) environment.push_back(entry);
  auto count_named = [&](const std::string& name) {
    return std::count_if(environment.begin(), environment.end(), [&](const std::string& e) { return e.starts_with(name + "="); });
  };
  EXPECT_EQ(count_named("VORN_AFTER_CRASH"), 1);
  // The value is the process id of the program that did the launch, which tells the copy which
  // process to wait for.
  EXPECT_NE(std::find(environment.begin(), environment.end(), "VORN_AFTER_CRASH=" + std::to_string(::getpid())),
            environment.end());
  // A copy that kept this variable would run the crash test again and crash in its turn.
  EXPECT_EQ(count_named("VORN_CRASH_TEST"), 0);
  EXPECT_NE(std::find(environment.begin(), environment.end(), "VORN_TEST_KEPT=yes"), environment.end());
}

// One file exists without the right to run it and the other does not exist. In both cases the
// caller must get no process id, even if a child was created before the start failed.
TEST(CrashRelaunch, AProgramThatCannotStartIsNoCopy) {
  TempDir dir;
  write_file(dir / "not-executable", "#!/bin/sh\n");
  EXPECT_FALSE(start_fresh_copy(dir / "not-executable"));
  EXPECT_FALSE(start_fresh_copy(dir / "missing"));
}

// The kind is never set here, so the expected "panic" also fixes the default of a new record. The
// text is compared as a whole, which pins the key order, the version number and the lack of a
// final newline.
TEST(CrashRecordFile, WritesCompactJsonInKeyOrderAndReadsItBack) {
  TempDir dir;
  CrashRecord r;
  r.atMs = 1765780780000;
  r.vorn = "1.0.0";
  r.relaunched = true;
  r.thread = "main";
  r.location = "src/git/ops.cpp:120:17";
  r.message = "unexpected state";
  r.backtrace = {"vorn+0x1a2b3c", "vorn+0x10"};
  // The "logs" folder does not exist yet, so write_record has to create it.
  ASSERT_FALSE(write_record(dir.path() / "logs", r));
  EXPECT_EQ(read_file(dir / "logs" / "crash.json"),
            R"({"version":1,"kind":"panic","atMs":1765780780000,"vorn":"1.0.0","relaunched":true,"thread":"main",)"
            R"("location":"src/git/ops.cpp:120:17","message":"unexpected state","backtrace":["vorn+0x1a2b3c","vorn+0x10"]})");
  EXPECT_EQ(read_record(dir.path() / "logs"), r);
  // The folder it made is the user's alone, like the logger's.
  struct stat st{};
  ASSERT_EQ(::stat((dir / "logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Each object differs from a valid record in one respect: version, text after the end, a repeated
// key, an unknown kind, the missing "relaunched", or a thread that is not a string. The last two
// texts hold no object at all.
TEST(CrashRecordFile, MalformedRecordsReadAsNone) {
  const char* good_tail = R"("atMs":5,"vorn":"1.0.0","relaunched":false,"backtrace":[]})";
  const std::string cases[] = {
      std::string(R"({"version":2,"kind":"panic",)") + good_tail,
      std::string(R"({"version":1,"kind":"panic",)") + good_tail + " x",
      std::string(R"({"version":1,"kind":"panic","kind":"panic",)") + good_tail,
      std::string(R"({"version":1,"kind":"crash",)") + good_tail,
      R"({"version":1,"kind":"panic","atMs":5,"vorn":"1.0.0","backtrace":[]})",
      std::string(R"({"version":1,"kind":"panic","thread":5,)") + good_tail,
      "[]",
      "",
  };
  for (const auto& text : cases) {
    TempDir dir;
    write_file(dir / "crash.json", text);
    EXPECT_FALSE(read_record(dir.path())) << text;
  }
  TempDir dir;
  // The other side of the strictness: an unknown key, line ends after the object and absent
  // optional fields are all accepted.
  write_file(dir / "crash.json", std::string(R"({"version":1,"kind":"unclean","extra":[1],)") + good_tail + "\n\n");
  auto r = read_record(dir.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, CrashKind::unclean);
  EXPECT_FALSE(r->thread);
}

namespace {
// Splits milliseconds into seconds and nanoseconds, so 1,234 becomes 1 s and 234,000,000 ns. The
// access time is set to the same value.
void set_mtime_ms(const fs::path& file, std::uint64_t ms) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = time_t(ms / 1000);
  times[0].tv_nsec = times[1].tv_nsec = long(ms % 1000) * 1'000'000;
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}
}  // namespace

TEST(CrashPreviousRun, MarkerLeftBehindIsRecordedAsUnclean) {
  struct Case {
    std::optional<CrashKind> previous;
    std::uint64_t previous_at;
    bool expect_unclean;
  };
  const std::uint64_t marker_at = 1'000'000;
  // A panic recorded at 1,000,001 is newer than the marker and so belongs to the run that left it;
  // one at 999,999 belongs to an earlier run. An unclean record never explains a marker, however
  // new it is.
  const Case cases[] = {
      {std::nullopt, 0, true},
      {CrashKind::panic, marker_at + 1, false},  // the panic explains the left marker
      {CrashKind::panic, marker_at - 1, true},
      {CrashKind::unclean, marker_at + 1, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "vorn.running", "123");
    // The marker's age comes from its modification time and not from its text: measured against
    // 123, the panic at 999,999 would look newer and hide the unclean end.
    set_mtime_ms(dir / "vorn.running", marker_at);
    if (c.previous) {
      CrashRecord p;
      p.kind = *c.previous;
      p.atMs = c.previous_at;
      p.vorn = "1.0.0";
      ASSERT_FALSE(write_record(dir.path(), p));
    }
    check_previous_run(dir.path(), 2'000'000);
    auto now = read_record(dir.path());
    if (c.expect_unclean) {
      ASSERT_TRUE(now);
      EXPECT_EQ(now->kind, CrashKind::unclean);
      EXPECT_EQ(now->atMs, 2'000'000u);
      EXPECT_FALSE(now->relaunched);
      EXPECT_TRUE(now->backtrace.empty());
    } else {
      ASSERT_TRUE(now);
      EXPECT_EQ(now->kind, CrashKind::panic);
    }
    // Whatever was found, the check ends by writing the marker of the new run, with the start time
    // as its text.
    EXPECT_EQ(read_file(dir / "vorn.running"), "2000000");
  }
}

TEST(CrashPreviousRun, CleanStartWritesOnlyTheMarker) {
  TempDir dir;
  check_previous_run(dir.path() / "logs", 42);
  EXPECT_FALSE(fs::exists(dir / "logs" / "crash.json"));
  EXPECT_EQ(read_file(dir / "logs" / "vorn.running"), "42");
  // The result tells whether a marker was there to remove, so the second call gives false.
  EXPECT_EQ(remove_running_marker(dir.path() / "logs"), true);
  EXPECT_EQ(remove_running_marker(dir.path() / "logs"), false);
}

// The marker must go along with the panic, or the next start would find it. The message is a fixed
// text from the source, which is why it may be recorded, unlike the composed ones in the next
// test.
TEST(CrashPanic, WritesTheRecordRemovesTheMarkerAndLogs) {
  TempDir dir;
  EXPECT_DEATH(
      {
        vorn::threads::name_this_thread("main");
        set_folder(dir.path());
        write_running_marker(dir.path(), 1);
        exiting = true;  // no relaunch from inside the test binary
        install_panic_hook();
        vorn::panic::raise("unexpected state");
      },
      "unexpected state");
  auto r = read_record(dir.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, CrashKind::panic);
  EXPECT_EQ(r->thread, "main");
  EXPECT_EQ(r->message, "unexpected state");
  ASSERT_TRUE(r->location);
  EXPECT_TRUE(r->location->starts_with("tests/app/crash_test.cpp:")) << *r->location;
  EXPECT_FALSE(r->relaunched);
  EXPECT_FALSE(r->backtrace.empty());
  // Frames are offsets into the program, so they carry no file paths.
  for (const auto& frame : r->backtrace) EXPECT_TRUE(frame.starts_with("vorn+0x")) << frame;
  EXPECT_FALSE(fs::exists(dir / "vorn.running"));
}

// A message put together at run time may hold private data, so it goes to stderr but not into the
// record. Each half has its own folder, so the second cannot pass on the record of the first.
TEST(CrashPanic, ComposedMessagesAndUncaughtExceptionsRecordNoMessage) {
  TempDir one, two;
  EXPECT_DEATH(
      {
        set_folder(one.path());
        exiting = true;
        install_panic_hook();
        vorn::panic::raise_exception(std::make_exception_ptr(std::out_of_range("index " + std::to_string(5) + " out of range")));
      },
      "index 5 out of range");
  auto r = read_record(one.path());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->message);
  EXPECT_EQ(r->thread, "unnamed");
  EXPECT_DEATH(
      {
        set_folder(two.path());
        exiting = true;
        install_panic_hook();
        std::thread([] {
          vorn::threads::name_this_thread("askpass-listener");
          // Nothing catches this, so it ends the process through std::terminate and not through
          // raise. An exception does not carry the place it was thrown from, hence the empty
          // location below.
          throw std::runtime_error("boom");
        }).join();
      },
      "boom");
  r = read_record(two.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->thread, "askpass-listener");
  EXPECT_FALSE(r->location);
  EXPECT_FALSE(r->message);
}
