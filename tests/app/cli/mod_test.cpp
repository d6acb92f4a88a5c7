// A second start's path handed to the running instance: kept for the user
// interface, announced with "launch-path", and collected with `take_launch_paths`.

#include "commands/dispatch.hpp"
#include "app/cli/mod.hpp"

#include <gtest/gtest.h>

#include <variant>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "base/app_dirs.hpp"
#include "bridge/hub.hpp"
#include "app/cli/launch_paths.hpp"
#include "commands/table.hpp"
#include "platform/single_instance.hpp"
#include "app/run_events.hpp"
#include "support/bridge_recorder.hpp"
#include "support/fake_window_control.hpp"
#include "support/fixtures.hpp"

using namespace vorn;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

struct SecondStart : ::testing::Test {
  App app{commands::dispatcher(commands::product_table())};
  std::shared_ptr<test::RecordingSink> page = std::make_shared<test::RecordingSink>();
  // Attaching under "main" makes the recorder stand for that window's page: events sent to it and
  // answers to its calls both end up in `page`.
  std::shared_ptr<bridge::Port> port = app.hub().attach("main", page);
  std::shared_ptr<test::FakeWindowControl> windows = std::make_shared<test::FakeWindowControl>();
  int next_id = 0;

  SecondStart() {
    // Supplies the state in which paths are kept. Without it `take_launch_paths` is rejected, as
    // `SecondStartWithoutPaths` shows.
    register_run_state(app);
    app.set_window_control(windows);
  }
  // Runs the command as the page would and returns the paths kept so far, which also empties the
  // store. Each call takes a new id because the recorder keeps old answers and finds them by id.
  // The answer is read without waiting, so the command has to answer within `receive`.
  json take() {
    int id = ++next_id;
    app.hub().receive(port, test::call_text(id, "take_launch_paths"));
    auto answer = page->answer(id);
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer["ok"];
  }
  // Counts from the start of the test, so a caller interested in one step must take the
  // difference.
  int announced() const {
    int n = 0;
    for (const auto& m : page->messages())
      if (m.value("event", "") == "launch-path") {
        EXPECT_EQ(m["payload"], true);
        EXPECT_EQ(m["target"], nullptr);  // to every window
        ++n;
      }
    return n;
  }
};

TEST_F(SecondStart, ThePathOfEachStartWaitsForTheUserInterface) {
  windows->open("main", true);
  struct Case {
    std::vector<std::string> args;
    std::string cwd;
    json kept;
  };
  // The first argument is the program's own name and those starting with a dash are skipped; the
  // first one left is the path. In the last case `-n` is passed over, the empty argument is taken
  // and `x` ignored, and joining "/work" with an empty path gives "/work/".
  const Case cases[] = {
      {{"/usr/bin/vorn", "/work/repo"}, "/elsewhere", {"/work/repo"}},
      {{"vorn", "repo"}, "/work", {"/work/repo"}},  // joined, not made canonical; need not exist
      {{"vorn", "--help"}, "/work", json::array()},
      {{"vorn"}, "/work", json::array()},
      {{}, "/work", json::array()},
      {{"vorn", "-n", "", "x"}, "/work", {"/work/"}},
  };
  for (const auto& c : cases) {
    int before = announced();
    // The fake's call list only grows, so its length now marks where this case's calls begin.
    auto calls_before = windows->calls().size();
    cli::on_second_instance(app, c.args, c.cwd);
    EXPECT_EQ(take(), c.kept) << ::testing::PrintToString(c.args);
    // `kept` holds one path or none, so its size is also the number of events due: a start without
    // a path brings the window forward but announces nothing.
    EXPECT_EQ(announced() - before, int(c.kept.size())) << ::testing::PrintToString(c.args);
    // A visible main window comes forward in every case.
    auto calls = windows->calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + long(calls_before), calls.end()),
              (std::vector<std::string>{"visible main", "unminimize main", "focus main"}));
  }
  EXPECT_EQ(take(), json::array());
}

TEST_F(SecondStart, TwoStartsBeforeTheInterfaceAsksAreBothKeptInOrder) {
  windows->open("main", true);
  cli::on_second_instance(app, {"vorn", "/r"}, "/");
  cli::on_second_instance(app, {"vorn", "/s"}, "/");
  cli::on_second_instance(app, {"vorn", "/r"}, "/");
  // The repeated "/r" is kept: starts are not merged, and each one has its own event.
  EXPECT_EQ(take(), (json{"/r", "/s", "/r"}));
  EXPECT_EQ(take(), json::array());
  EXPECT_EQ(announced(), 3);
}

TEST_F(SecondStart, AHiddenMainWindowIsLeftAloneWhileStarting) {
  windows->open("main", false);
  cli::on_second_instance(app, {"vorn", "/r"}, "/");
  // In braces this is an array of one path, not a string.
  EXPECT_EQ(take(), json{"/r"});
  EXPECT_EQ(announced(), 1);
  EXPECT_EQ(windows->calls(), (std::vector<std::string>{"visible main"}));
  EXPECT_EQ(windows->is_visible("main"), false);

  // The window is opened as visible this time, so the missing unminimize and focus calls come from
  // the failed question and not from a hidden window.
  windows->fail_question = true;
  windows->open("main", true);
  cli::on_second_instance(app, {"vorn"}, "/");
  EXPECT_EQ(windows->calls().back(), "visible main");  // the question failed: left alone
}

// Leaves out `register_run_state`. Emitting must then do nothing at all, not even send the event,
// since the page would be told of a path it can't collect.
TEST(SecondStartWithoutPaths, NothingIsKeptOrSent) {
  App app{commands::dispatcher(commands::product_table())};
  auto page = std::make_shared<test::RecordingSink>();
  auto port = app.hub().attach("main", page);
  cli::emit_launch_path(app, {"vorn", "/r"}, "/");
  EXPECT_TRUE(page->messages().empty());
  app.hub().receive(port, test::call_text(1, "take_launch_paths"));
  EXPECT_EQ(page->answer(1)["reject"],
            "state not managed for field `paths` on command `take_launch_paths`. You must call `.manage()` before "
            "using this command");
}

// The real executable started a second time hands its path to this instance.
TEST(SecondStartOfTheProgram, HandsItsPathToTheRunningInstance) {
  test::IsolatedHome home;
  // The test itself has to hold the claim for this runtime folder; otherwise the program started
  // below would find no running instance and become the first one. The result is a variant, and
  // only its lock alternative means the claim was won.
  auto claim = platform::claim_instance(app_dirs::runtime());
  ASSERT_TRUE(claim);
  auto* lock = std::get_if<std::unique_ptr<platform::InstanceLock>>(&*claim);
  ASSERT_NE(lock, nullptr);

  App app{commands::dispatcher(commands::product_table())};
  register_run_state(app);
  auto page = std::make_shared<test::RecordingSink>();
  auto port = app.hub().attach("main", page);
  cli::serve_second_starts(app, **lock);

  // The id lives in the lambda and grows with each call, which is why it is `mutable`.
  auto answer_of_take = [&, id = 0]() mutable {
    app.hub().receive(port, test::call_text(++id, "take_launch_paths"));
    return page->answer(id)["ok"];
  };
  auto events = [&] { return int(page->events("launch-path").size()); };

  test::TempDir cwd;
  auto first = test::run({test::vorn_executable().string(), "/tmp/r"}, cwd.path());
  EXPECT_EQ(first.status, 0) << first.err;
  // Nothing waits here, so the path must have been stored by the time the second process has
  // ended.
  EXPECT_EQ(answer_of_take(), json{"/tmp/r"});
  EXPECT_EQ(events(), 1);
  EXPECT_EQ(answer_of_take(), json::array());

  // A relative path is joined to the second start's own working folder.
  auto second = test::run({test::vorn_executable().string(), "--verbose", "sub"}, cwd.path());
  EXPECT_EQ(second.status, 0) << second.err;
  // The temporary folder may be reached through a symbolic link, while a process sees its working
  // folder resolved; hence `canonical` on the folder. The part that was given, "sub", is joined as
  // it is and need not exist.
  EXPECT_EQ(answer_of_take(), json{(fs::canonical(cwd.path()) / "sub").string()});
  EXPECT_EQ(events(), 2);
  (*lock)->stop();
}

}  // namespace
