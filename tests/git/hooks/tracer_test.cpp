/*
 * Drives a hook tracker with trace lines written by hand and output stamped with chosen times, and
 * checks how it joins the two into ordered events and one record for each run. Output goes to a
 * hook by its time stamp, not by the order of the calls, so a test may write the whole trace
 * first. finish handles what is left and ends the run; pump_at makes a pass while git is still at
 * work. The last tests cover choosing, refusing and sweeping the folders that hold the trace
 * files.
 */
#include "git/hooks/tracer.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace {

using namespace vorn::git::hooks;
using namespace vorn::git::hooks::tracer;
using vorn::test::TempDir;
using vorn::test::write_file;
namespace fs = std::filesystem;

constexpr Ticks ms = ticks_per_ms;
constexpr Ticks t0 = 1714558830LL * 10'000'000;  // 2024-05-01T10:20:30Z

// A trace2 time text for t0 plus some milliseconds.
std::string at(Ticks offset_ms) {
  // Good for offsets from 0 to 29999 ms, because the seconds do not carry into the minute: 1500
  // gives 10:20:31.500.
  char buf[64];
  std::snprintf(buf, sizeof buf, "2024-05-01T10:20:%02lld.%03lldZ", static_cast<long long>(30 + offset_ms / 1000),
                static_cast<long long>(offset_ms % 1000));
  return buf;
}
std::string start_line(int child, Ticks offset_ms, const std::string& hook = "pre-commit") {
  return R"({"event":"child_start","sid":"S","time":")" + at(offset_ms) + R"(","child_id":)" + std::to_string(child) +
         R"(,"child_class":"hook","hook_name":")" + hook + "\"}\n";
}
std::string exit_line(int child, Ticks offset_ms, int code) {
  return R"({"event":"child_exit","sid":"S","time":")" + at(offset_ms) + R"(","child_id":)" + std::to_string(child) +
         R"(,"code":)" + std::to_string(code) + "}\n";
}

// The callback keeps a pointer to this object, so a Traced must stay where it was built. tracker
// is declared last and is released first, while events and root still exist.
struct Traced {
  TempDir root;
  std::vector<std::string> events;
  std::shared_ptr<HookTracker> tracker;
  Traced() {
    tracker = create_trace_file_in(root.path(), [this](HookEvent e) { events.push_back(to_json_text(e)); });
  }
  void append(const std::string& lines) {
    // The temporary stream closes at the end of the statement, so the lines are in the file before
    // the next call on the tracker.
    std::ofstream(tracker->trace_file(), std::ios::app) << lines;
  }
};

TEST(HookTracer, GraceAfterACleanExit) {
  Traced t;
  ASSERT_TRUE(t.tracker);
  t.append(start_line(1, 0) + exit_line(1, 100, 0));
  t.tracker->send(t0 + 50 * ms, "working\n");
  t.tracker->send(t0 + 130 * ms, "late\n");  // 30 ms after the exit
  t.tracker->send(t0 + 180 * ms, "stray\n"); // 80 ms after: no hook's
  t.tracker->finish();
  const std::vector<std::string> expected = {
      R"({"kind":"started","hook":"pre-commit"})",
      R"({"kind":"output","hook":"pre-commit","text":"working\n"})",
      R"({"kind":"output","hook":"pre-commit","text":"late\n"})",
      R"({"kind":"finished","hook":"pre-commit","code":0})",
  };
  EXPECT_EQ(t.events, expected);
  ASSERT_EQ(t.tracker->runs().size(), 1u);
  EXPECT_EQ(t.tracker->runs()[0], (HookRun{"pre-commit", "working\nlate\n", 0}));
  EXPECT_FALSE(fs::exists(t.tracker->run_folder()));
}

TEST(HookTracer, FailedHookTakesTheRestBeforeItsFinish) {
  Traced t;
  t.append(start_line(1, 0) + exit_line(1, 100, 1));
  t.tracker->send(t0, "at start\n");  // stamped exactly at the start: handled before it, no window yet
  // This comes 800 ms after the exit, yet the failed hook still takes it, and its finish waits
  // until after it. The carriage return is held back, as a line feed could follow, and becomes a
  // line feed of its own at the end.
  t.tracker->send(t0 + 900 * ms, "after git stopped\r");
  t.tracker->finish();
  const std::vector<std::string> expected = {
      R"({"kind":"started","hook":"pre-commit"})",
      R"({"kind":"output","hook":"pre-commit","text":"after git stopped"})",
      R"({"kind":"output","hook":"pre-commit","text":"\n"})",
      R"({"kind":"finished","hook":"pre-commit","code":1})",
  };
  EXPECT_EQ(t.events, expected);
}

TEST(HookTracer, LivePassHoldsAFreshExit) {
  Traced t;
  t.append(start_line(1, 0) + exit_line(1, 100, 0));
  t.tracker->send(t0 + 10 * ms, "one\n");
  t.tracker->pump_at(t0 + 120 * ms, t0 + 120 * ms);  // the exit is 20 ms old: held
  // The start and "one" are out. The finish is held because output from just after the exit may
  // still arrive, as "two" does below.
  ASSERT_EQ(t.events.size(), 2u);
  EXPECT_TRUE(t.tracker->hook_open());
  t.tracker->send(t0 + 140 * ms, "two\n");
  // The exit is now 100 ms old, so the pass sends the held finish, after the output stamped before
  // it.
  t.tracker->pump_at(t0 + 200 * ms, t0 + 200 * ms);
  ASSERT_EQ(t.events.size(), 4u);
  EXPECT_EQ(t.events[2], R"({"kind":"output","hook":"pre-commit","text":"two\n"})");
  EXPECT_EQ(t.events[3], R"({"kind":"finished","hook":"pre-commit","code":0})");
  EXPECT_FALSE(t.tracker->hook_open());
}

TEST(HookTracer, KilledMidHookHasNoCodeAndItsHeldOutputIsFlushed) {
  Traced t;
  // The first 20 characters of the second start have no line feed, so commit-msg never becomes a
  // run.
  t.append(start_line(1, 0) + start_line(2, 200, "commit-msg").substr(0, 20));  // an unfinished line stays unread
  t.tracker->send(t0 + 10 * ms, "half\r");
  t.tracker->finish();
  ASSERT_EQ(t.tracker->runs().size(), 1u);
  EXPECT_EQ(t.tracker->runs()[0], (HookRun{"pre-commit", "half\n", std::nullopt}));
  // The last event is output: without an exit line there is no finished event, and the record has
  // no code.
  EXPECT_EQ(t.events.back(), R"({"kind":"output","hook":"pre-commit","text":"\n"})");
}

TEST(HookTracer, TwoRunsOfOneHookName) {
  Traced t;
  // The first run failed and would go on taking output, but the start at 500 ms ends that, so the
  // text at 550 ms belongs to the second run. Runs are kept apart although their names are equal.
  t.append(start_line(1, 0) + exit_line(1, 10, 1) + start_line(2, 500) + exit_line(2, 600, 0));
  t.tracker->send(t0 + 5 * ms, "first\n");
  t.tracker->send(t0 + 550 * ms, "second\n");
  t.tracker->finish();
  ASSERT_EQ(t.tracker->runs().size(), 2u);
  EXPECT_EQ(t.tracker->runs()[0].output, "first\n");
  EXPECT_EQ(t.tracker->runs()[1].output, "second\n");
}

TEST(HookTracer, RootMustBeARealFolder) {
  TempDir dir;
  write_file(dir / "file-root", "x");
  std::error_code ec;
  EXPECT_FALSE(create_trace_file_in(dir / "file-root", {}, &ec));
  EXPECT_TRUE(ec);
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link-root");
  // The link leads to a real folder and is refused all the same.
  EXPECT_FALSE(create_trace_file_in(dir / "link-root", {}, &ec));
  EXPECT_EQ(ec, std::errc::not_a_directory);
}

TEST(HookTracer, SixteenNamesTaken) {
  TempDir root;
  const std::string pid = std::to_string(::getpid());
  // A run folder is named by the process id and a counter. With the counter set back to 0, the
  // names 0 to 15 are all taken and the creation gives up.
  for (int i = 0; i < 16; ++i) fs::create_directory(root / (pid + "-" + std::to_string(i)));
  vorn::git::hooks::tracer::testing::set_counter(0);
  std::error_code ec;
  EXPECT_FALSE(create_trace_file_in(root.path(), {}, &ec));
  EXPECT_EQ(ec, std::errc::file_exists);

  // With number 9 free again, the search passes the taken names 0 to 8 and stops there.
  fs::remove(root / (pid + "-9"));
  vorn::git::hooks::tracer::testing::set_counter(0);
  auto tracker = create_trace_file_in(root.path(), {}, &ec);
  ASSERT_TRUE(tracker);
  EXPECT_EQ(tracker->run_folder(), root / (pid + "-9"));
  EXPECT_TRUE(fs::is_regular_file(tracker->trace_file()));
  tracker.reset();  // dropped without finish: its folder goes too
  EXPECT_FALSE(fs::exists(root / (pid + "-9")));
}

TEST(HookTracer, SweepRemovesDayOldRunFolders) {
  TempDir root;
  const auto now = fs::file_time_type::clock::now();
  for (const char* name : {"old", "recent", "future"}) fs::create_directory(root / name);
  write_file(root / "old" / "trace.json", "");
  write_file(root / "old-file", "");
  // The times are set after the file was written into "old", since a new entry would renew the
  // folder's time. This one is a second past the 24-hour limit.
  fs::last_write_time(root / "old", now - std::chrono::hours(24) - std::chrono::seconds(1));
  fs::last_write_time(root / "recent", now - std::chrono::hours(23));
  fs::last_write_time(root / "future", now + std::chrono::hours(48));
  // Old enough to go, but it is a file, and the sweep removes folders.
  fs::last_write_time(root / "old-file", now - std::chrono::hours(48));
  sweep_stale_folders(root.path(), now);
  EXPECT_FALSE(fs::exists(root / "old"));
  EXPECT_TRUE(fs::exists(root / "recent"));
  EXPECT_TRUE(fs::exists(root / "future"));
  EXPECT_TRUE(fs::exists(root / "old-file"));
}

}  // namespace
