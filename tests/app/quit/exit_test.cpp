// The orderly exit after the loop has ended, and the main window's run events.

#include "app/run_events.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "commands/dispatch.hpp"
#include "app/app.hpp"
#include "bridge/windows.hpp"
#include "commands/table.hpp"
#include "app/crash.hpp"
#include "git/run/net_run.hpp"
#include "app/launch.hpp"
#include "library/mod.hpp"
#include "platform/job.hpp"
#include "platform/spawn.hpp"
#include "app/quit/mod.hpp"
#include "support/fixtures.hpp"
#include "support/log_lines.hpp"

using namespace vorn;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// The crash folder is set once per process: the first test to ask sets it.
fs::path crash_folder() {
  static test::TempDir dir;
  crash::set_folder(dir.path());
  return *crash::folder();
}

struct ExitRun {
  App app{commands::dispatcher(commands::product_table())};
  std::shared_ptr<git::NetOps> ops = std::make_shared<git::NetOps>();
  std::shared_ptr<quit::QuitState> state;

  explicit ExitRun(std::chrono::milliseconds stop_limit = 2s) : state(std::make_shared<quit::QuitState>(stop_limit)) {
    app.manage(ops);
    app.manage(state);
  }
  ~ExitRun() { crash::exiting = false; }  // other tests of this process relaunch as usual
  std::chrono::milliseconds timed_exit(const ExitHooks& hooks = {}) {
    auto started = Clock::now();
    on_exit(app, hooks);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  }
};

TEST(OrderlyExit, NothingRunningIsQuickAndRemovesTheMarkerAfterTheOtherSteps) {
  auto folder = crash_folder();
  crash::write_running_marker(folder, crash::now_ms());
  ExitRun run(30s);
  bool closed_terminals = false;
  ExitHooks hooks;
  hooks.close_terminals = [&] {
    EXPECT_TRUE(crash::exiting.load());
    EXPECT_TRUE(run.ops->begin(git::OpKey::repo("/r")).has_value());  // before the operations are stopped
    closed_terminals = true;
  };
  test::LogLines logs;
  EXPECT_LT(run.timed_exit(hooks), 10s);  // far below the 30 s an operation could hold it
  EXPECT_TRUE(closed_terminals);
  EXPECT_FALSE(run.ops->begin(git::OpKey::repo("/r")));  // stopped: nothing new may start
  EXPECT_FALSE(fs::exists(folder / "vorn.running"));
  EXPECT_EQ(logs.size(), 0u);

  // A marker already gone (removed by hand): the exit still succeeds, silently.
  ExitRun again;
  test::LogLines quiet;
  again.timed_exit();
  EXPECT_EQ(quiet.size(), 0u);
}

// Every change is saved when it is made; the exit writes the library only when the
// last save failed.
TEST(OrderlyExit, SavesTheLibraryOnlyWhenTheLastSaveFailed) {
  for (bool dirty : {false, true}) {
    test::TempDir config;
    ExitRun run;
    library::LibraryData data;
    data.hintHidden = true;
    data.dirty = dirty;
    run.app.manage(std::make_shared<library::LibraryState>(config.path(), std::move(data)));
    run.timed_exit();
    EXPECT_EQ(fs::exists(config / "library.json"), dirty);
    if (dirty) {
      EXPECT_NE(test::read_file(config / "library.json").find("\"hintHidden\": true"), std::string::npos);
      EXPECT_FALSE(run.app.try_state<library::LibraryState>()->lock()->dirty);
    }
  }
}

TEST(OrderlyExit, AMarkerThatCannotBeRemovedIsLoggedAndTheExitGoesOn) {
  auto folder = crash_folder();
  fs::create_directories(folder / "vorn.running" / "inside");  // a folder where the file should be
  ExitRun run;
  test::LogLines logs;
  run.timed_exit();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs.texts()[0].rfind("running marker not removed", 0), 0u);
  fs::remove_all(folder / "vorn.running");
}

// The last wait for running operations takes what is left of the stop limit (here
// 10 s) counted from when stopping began, or the whole limit when it never began. The
// margins are seconds wide, so a loaded machine cannot blur the three cases.
TEST(OrderlyExit, TheLastWaitUsesWhatIsLeftOfTheStopLimit) {
  struct Case {
    std::optional<std::chrono::milliseconds> stopped_ago;
    std::chrono::milliseconds at_least, below;
  };
  const Case cases[] = {
      {std::nullopt, 9500ms, 16s},
      {7500ms, 2s, 7s},
      {15s, 0ms, 4s},
  };
  for (const auto& c : cases) {
    ExitRun run(10s);
    auto stubborn = run.ops->begin(git::OpKey::clone(1));  // never ends
    ASSERT_TRUE(stubborn);
    if (c.stopped_ago) run.state->set_stop_started(Clock::now() - *c.stopped_ago);
    auto took = run.timed_exit();
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
    EXPECT_TRUE(stubborn->cancelled());  // cancelled even when there is no time to wait
  }
}

TEST(OrderlyExit, EndsAsSoonAsTheOperationsHaveStopped) {
  ExitRun run(30s);
  auto reg = run.ops->begin(git::OpKey::repo("/r"));
  ASSERT_TRUE(reg);
  std::thread worker([r = std::move(*reg)]() mutable {
    while (!r.cancelled()) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    r.end();
  });
  auto took = run.timed_exit();
  worker.join();
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 15s);  // not the full limit
}

TEST(OrderlyExit, NetworkRunsStillAliveAreKilled) {
  platform::SpawnRequest request;
  request.program = "sleep";
  request.args = {"30"};
  request.environment = platform::current_environment();
  auto child = platform::spawn(request);
  ASSERT_TRUE(child);
  platform::JobMembership member(child->pid);
  ASSERT_TRUE(member.joined());
  ExitRun run(100ms);
  run.timed_exit();
  std::optional<int> code;
  for (auto deadline = Clock::now() + 3s; !code && Clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
    auto peek = platform::peek_exit(child->pid);
    ASSERT_TRUE(peek);
    code = *peek;
  }
  EXPECT_EQ(code, 128 + 9);
  member.release();
  (void)platform::reap(child->pid);
}

TEST(OrderlyExit, WithoutTheQuitStateOrRegistryOnlyThoseStepsAreSkipped) {
  auto folder = crash_folder();
  crash::write_running_marker(folder, crash::now_ms());
  test::TempDir config;
  App app{commands::dispatcher(commands::product_table())};
  library::LibraryData data;
  data.dirty = true;
  app.manage(std::make_shared<library::LibraryState>(config.path(), std::move(data)));
  on_exit(app);
  crash::exiting = false;
  EXPECT_TRUE(fs::exists(config / "library.json"));
  EXPECT_FALSE(fs::exists(folder / "vorn.running"));
}

TEST(OrderlyExit, LetsTheLaunchWatchdogsEndWithoutActing) {
  App app{commands::dispatcher(commands::product_table())};
  app.windows().create("main", false);
  app.manage(std::make_shared<launch::LaunchState>(launch::Delays{.takeover = 300ms}));
  launch::spawn_takeover_watchdog(app);
  on_exit(app);
  crash::exiting = false;
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(app.windows().is_visible("main"));  // the watchdog never acted
}

}  // namespace
