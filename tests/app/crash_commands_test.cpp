/*
 * Checks the notice made from a stored crash record, and the deliberate crash that VORN_CRASH_TEST
 * asks for. The notice tests write files into a temporary folder, read or dismiss the notice, and
 * look at what is left on disk. The mode tests go from the variable's text to a mode, and from
 * there to a thread that either panics itself or posts the panic to the application's loop. Tests
 * that really panic do so in the child process of a death test; the parent then reads the record
 * the child left in the folder.
 */
#include "app/crash_commands.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/table.hpp"
#include "base/logging.hpp"
#include "support/fixtures.hpp"
#include "support/log_lines.hpp"
#include "base/threads.hpp"

namespace vorn::crash {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
namespace fs = std::filesystem;

// Only a panic gets a thread and a location; for an unclean end both stay empty, since nothing was
// running that could have noted them.
CrashRecord record(CrashKind kind, bool relaunched) {
  CrashRecord r;
  r.kind = kind;
  r.atMs = 1'765'780'780'000;
  r.vorn = "1.0.0";
  r.relaunched = relaunched;
  if (kind == CrashKind::panic) {
    r.thread = "main";
    r.location = "src/git/ops.cpp:120:17";
  }
  return r;
}

// Having nothing to dismiss counts as success, whether there is no folder setting, an empty folder
// or a folder that does not exist.
TEST(CrashNotice, NoFolderOrNoRecordIsNull) {
  TempDir dir;
  EXPECT_FALSE(crash_notice(std::nullopt));
  EXPECT_FALSE(crash_notice(dir.path()));
  EXPECT_FALSE(crash_notice(dir / "missing"));
  EXPECT_TRUE(dismiss_crash(std::nullopt));
  EXPECT_TRUE(dismiss_crash(dir.path()));
  EXPECT_TRUE(dismiss_crash(dir / "missing"));
}

TEST(CrashNotice, KindAndRelaunchedInThatOrder) {
  TempDir dir;
  for (auto [kind, relaunched, text] : std::initializer_list<std::tuple<CrashKind, bool, std::string_view>>{
           {CrashKind::unclean, false, R"({"kind":"unclean","relaunched":false})"},
           {CrashKind::panic, true, R"({"kind":"panic","relaunched":true})"},
       }) {
    // Both rounds share one folder, so the second write also has to replace the first record. A
    // false result from write_record means that it worked.
    ASSERT_FALSE(write_record(dir.path(), record(kind, relaunched)));
    auto notice = crash_notice(dir.path());
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice_json(*notice).dump(), text);
  }
}

TEST(CrashNotice, DismissDeletesOnlyTheRecord) {
  TempDir dir;
  ASSERT_FALSE(write_record(dir.path(), record(CrashKind::panic, false)));
  test::write_file(dir / "crash.json.tmp", "partial");
  // The marker and the temporary file sit next to the record, so a dismissal that cleared the
  // folder or matched names by prefix would fail the checks below.
  write_running_marker(dir.path(), 5);
  ASSERT_TRUE(dismiss_crash(dir.path()));
  EXPECT_FALSE(fs::exists(dir / "crash.json"));
  EXPECT_FALSE(crash_notice(dir.path()));
  EXPECT_EQ(test::read_file(dir / "crash.json.tmp"), "partial");
  EXPECT_EQ(test::read_file(dir / "vorn.running"), "5");
}

// The record is well formed apart from its version, so it is the number 2 that makes the reader
// turn it down. Dismissal must not depend on reading the record, or such a file could never be
// removed.
TEST(CrashNotice, ARecordOfAnotherVersionIsNullButIsStillDismissed) {
  TempDir dir;
  test::write_file(dir / "crash.json",
                   R"({"version":2,"kind":"panic","atMs":1,"vorn":"2.0.0","relaunched":true,"thread":null,)"
                   R"("location":null,"message":null,"backtrace":[]})");
  EXPECT_FALSE(crash_notice(dir.path()));
  ASSERT_TRUE(dismiss_crash(dir.path()));
  EXPECT_FALSE(fs::exists(dir / "crash.json"));
}

TEST(CrashNotice, ARecordThatCannotBeDeletedAnswersIoWithTheSystemsText) {
  TempDir dir;
  // Writing below "crash.json" turns that name into a folder, which cannot be unlinked like a
  // file. This gives a dependable failure even when the tests run as root, where permission bits
  // would not stop the deletion.
  test::write_file(dir / "crash.json/inside", "a folder in the record's place");
  auto r = dismiss_crash(dir.path());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::io));
  EXPECT_EQ(r.error().text(), std::make_error_code(std::errc::is_a_directory).message());
  EXPECT_TRUE(fs::exists(dir / "crash.json/inside"));
}

// Case, surrounding spaces and the mode's own name all count as no match, as do an empty value and
// bytes that are not UTF-8. Each value is tried directly and through the environment, so both ways
// must agree.
TEST(CrashTestMode, ExactValuesOnly) {
  struct Case {
    std::string value;
    std::optional<std::string_view> mode;
  };
  const std::vector<Case> cases = {
      {"panic-main", "panicMain"},   {"panic-thread", "panicThread"}, {"render-app", "renderApp"},
      {"render-graph", "renderGraph"}, {"Panic-Main", std::nullopt},    {" panic-main", std::nullopt},
      {"panic-main ", std::nullopt}, {"panicMain", std::nullopt},      {"", std::nullopt},
      {"panic-\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    auto mode = crash_test_mode_of(c.value);
    EXPECT_EQ(mode ? std::optional(mode_name(*mode)) : std::nullopt, c.mode) << c.value;
    test::ScopedEnv env("VORN_CRASH_TEST", c.value);
    auto from_env = crash_test_mode();
    EXPECT_EQ(from_env ? std::optional(mode_name(*from_env)) : std::nullopt, c.mode) << c.value;
  }
  test::ScopedEnv unset("VORN_CRASH_TEST", std::nullopt);
  EXPECT_FALSE(crash_test_mode());
}

// Names of this process's threads, read from the system.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name = test::read_file(task.path() / "comm");
    // The kernel ends "comm" with a newline, which would make every comparison with a plain name
    // fail.
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

// Callers compare this count with one taken earlier instead of expecting 0 or 1, because a crash
// test thread begun by another test may still be asleep in this process.
std::ptrdiff_t crash_test_threads() {
  auto names = thread_names();
  return std::count(names.begin(), names.end(), "crash-test");
}

TEST(CrashTest, OtherModesStartNoThread) {
  App app;
  auto before = crash_test_threads();
  // The first two values are valid modes that need no thread; the last two are near misses that
  // give no mode at all.
  for (const char* value : {"render-app", "render-graph", " panic-main", "panic_thread"}) {
    test::ScopedEnv env("VORN_CRASH_TEST", value);
    start_crash_test(app);
  }
  test::ScopedEnv unset("VORN_CRASH_TEST", std::nullopt);
  start_crash_test(app);
  EXPECT_EQ(crash_test_threads(), before);
}

TEST(CrashTest, APanicModeStartsTheNamedThread) {
  auto before = crash_test_threads();
  {
    // panic-main: once the application is gone its post fails and the thread ends
    // quietly, so the sleeping thread cannot end this test process later.
    App app;
    test::ScopedEnv env("VORN_CRASH_TEST", "panic-main");
    start_crash_test(app);
  }
  // The thread names itself once it runs; it then sleeps for 20 seconds, so its name is
  // seen well before it could end.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (crash_test_threads() < before + 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(crash_test_threads(), before + 1);
}

// The thread sleeps before it posts, so the application may be gone by then. A poster therefore
// has to outlive its App and report failure instead of reaching into it.
TEST(CrashTest, AMainThreadPanicIsDroppedOnceTheLoopIsGone) {
  App::LoopPoster gone;
  {
    App app;
    gone = app.loop_poster();
  }
  test::LogLines log;
  // With true the panic is meant for the main thread, so a failed post leaves nothing to do.
  // Reaching the next line is itself a check, as a panic would end the whole test process.
  testing::crash_test_thread(gone, true, 0ms);  // returns: nothing panicked
  auto unregistered = App{}.loop_poster();
  testing::crash_test_thread(unregistered, true, 0ms);
  EXPECT_EQ(log.size(), 0u);
}

// The poster refuses all work, so the death shows that this mode panics directly and does not go
// through the loop. The message still reaches stderr, where the death test matches it, but must
// not reach the record.
TEST(CrashTest, PanicsOnItsOwnThreadWithoutRecordingTheMessage) {
  TempDir dir;
  EXPECT_DEATH(
      {
        set_folder(dir.path());
        exiting = true;  // no relaunch from inside the test binary
        install_panic_hook();
        App::LoopPoster never = [](App::LoopWork) { return false; };
        threads::spawn("crash-test", [never] { testing::crash_test_thread(never, false, 0ms); }).join();
      },
      "crash test /home/u/ghp_");
  auto r = read_record(dir.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, CrashKind::panic);
  EXPECT_EQ(r->thread, "crash-test");
  EXPECT_FALSE(r->message);
  ASSERT_TRUE(r->location);
  EXPECT_TRUE(r->location->starts_with("src/app/crash_commands.cpp:")) << *r->location;
  EXPECT_EQ(test::read_file(dir / "crash.json").find("ghp_"), std::string::npos);
}

// A loop of work on the thread that runs it, as the event loop is for the main thread.
class WorkQueue {
 public:
  // The returned function keeps a pointer to this queue, so the queue must outlive every call of
  // it.
  App::LoopPost post() {
    return [this](App::LoopWork work) {
      std::lock_guard lock(mutex_);
      work_.push_back(std::move(work));
      ready_.notify_all();
    };
  }
  void run_one() {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so work posted before this call is not missed.
    ready_.wait(lock, [&] { return !work_.empty(); });
    auto work = std::move(work_.front());
    work_.pop_front();
    // Work runs without the lock, because it may post again and the mutex cannot be locked twice
    // by one thread.
    lock.unlock();
    work();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<App::LoopWork> work_;
};

// The crash test's panic-main mode: the named thread posts the panic to the loop of
// the main thread, which records it with its own name and the crash test's place.
TEST(CrashTest, PanicMainPanicsOnTheThreadThatRunsTheLoop) {
  TempDir dir;
  EXPECT_DEATH(
      {
        threads::name_this_thread("main");
        set_folder(dir.path());
        logging::install(dir.path());
        exiting = true;  // no relaunch from inside the test binary
        install_panic_hook();
        App app;
        WorkQueue loop;
        app.set_loop_post(loop.post());
        test::ScopedEnv mode("VORN_CRASH_TEST", "panic-main");
        testing::start_crash_test(app, 0ms);
        loop.run_one();
      },
      "crash test /home/u/ghp_");
  auto r = read_record(dir.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, CrashKind::panic);
  EXPECT_EQ(r->thread, "main");
  EXPECT_FALSE(r->message);
  EXPECT_EQ(r->vorn, VORN_VERSION);
  ASSERT_TRUE(r->location);
  EXPECT_TRUE(r->location->starts_with("src/app/crash_commands.cpp:")) << *r->location;
  EXPECT_FALSE(r->backtrace.empty());
  EXPECT_EQ(test::read_file(dir / "crash.json").find("ghp_"), std::string::npos);
  const std::string log = test::read_file(dir / "vorn.log");
  const std::string line = "panic at " + *r->location + " on main";
  std::size_t lines = 0;
  // Counts every match, since a panic that crosses from the named thread to the main one must
  // still be logged exactly once.
  for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_EQ(log.find("ghp_"), std::string::npos) << log;
}

}  // namespace
}  // namespace vorn::crash
