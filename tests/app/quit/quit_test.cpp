// Quitting with operations registered in NetOps by the test: the question, the
// stop, and the exit that follows, through the commands, the exit request and the
// harness's exit line.

#include "app/quit/mod.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "app/app.hpp"
#include "carriers/harness.hpp"
#include "bridge/hub.hpp"
#include "bridge/windows.hpp"
#include "commands/table.hpp"
#include "app/run_events.hpp"
#include "support/bridge_recorder.hpp"
#include "support/fake_window_control.hpp"
#include "support/log_lines.hpp"

using namespace vorn;
using namespace std::chrono_literals;
using nlohmann::json;
using git::OpKey;
using git::OperationKind;
using quit::QuitPhase;
using Clock = std::chrono::steady_clock;

namespace {

// What the loop was asked: the exit codes, and when the first came.
class LoopExits {
 public:
  // Only the first call sets the time, so a later duplicate can't shift the measured wait. Its
  // code is still appended, and the tests that compare codes() with a single 0 would then fail.
  void record(int code) {
    std::lock_guard lock(mutex_);
    if (codes_.empty()) first_ = Clock::now();
    codes_.push_back(code);
    changed_.notify_all();
  }
  // Returns at once if a code came before the call, since the predicate looks at the stored codes
  // and not at the notification. False means the limit passed without an exit.
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return !codes_.empty(); });
  }
  std::vector<int> codes() const {
    std::lock_guard lock(mutex_);
    return codes_;
  }
  // Meaningful only once a code is recorded, so the tests assert wait() first; before that it is
  // the clock's epoch.
  Clock::time_point first() const {
    std::lock_guard lock(mutex_);
    return first_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> codes_;
  Clock::time_point first_;
};

// A running operation that ends as soon as it sees its cancel flag.
class Obedient {
 public:
  // The thread owns the registration from here on. A test that still needs to see the cancel flag
  // must take it before the move.
  explicit Obedient(git::NetRegistration reg)
      : thread_([reg = std::move(reg)]() mutable {
          while (!reg.cancelled()) std::this_thread::sleep_for(5ms);
          reg.end();
        }) {}
  // Blocks until the operation has been cancelled, so a test using this class has to bring the
  // quit as far as stopping, or it hangs here.
  ~Obedient() { thread_.join(); }

 private:
  std::thread thread_;
};

// The product holds an exit for two seconds at most; the tests use a longer limit so
// that "at once" and "after the limit" stay seconds apart on a loaded machine.
constexpr auto stop_limit = 6s;

struct QuitTest : ::testing::Test {
  App app{commands::dispatcher(commands::product_table())};
  std::shared_ptr<git::NetOps> ops = std::make_shared<git::NetOps>();
  std::shared_ptr<test::RecordingSink> page = std::make_shared<test::RecordingSink>();
  std::shared_ptr<bridge::Port> port;
  LoopExits exits;
  int next_id = 0;

  QuitTest() {
    // Has to come before register_run_state: with the default limit of 2 s, the tests that expect
    // a held exit to last at least 5.9 s would fail.
    app.manage(std::make_shared<quit::QuitState>(stop_limit));  // kept by register_run_state
    register_run_state(app);
    app.manage(ops);
    app.windows().create("main", true);
    port = app.hub().attach("main", page);
    app.set_loop_exit([this](int code) { exits.record(code); });
  }
  ~QuitTest() override {
    // The stop thread may still ask for the exit, which runs the callback that captures this
    // fixture. It is joined first, then the callback is cleared, because exits is declared after
    // app and so is destroyed before it.
    app.try_state<quit::QuitState>()->join_stop_thread();
    app.set_loop_exit({});
  }

  git::NetRegistration begin(OpKey key) {
    auto reg = ops->begin(std::move(key));
    EXPECT_TRUE(reg);
    return std::move(*reg);
  }
  // Each call takes a fresh id, so the answer is found by id even when events were recorded before
  // it.
  json call(const std::string& cmd) {
    int id = ++next_id;
    app.hub().receive(port, test::call_text(id, cmd));
    return page->answer(id);
  }
  std::vector<json> events(std::string_view name) const { return page->events(name); }
  QuitPhase phase() { return app.try_state<quit::QuitState>()->phase(); }
};

// Ten keys give seven kinds: repo, remote_tags and remote_test all fall under remote, and the two
// clones under one. Rebase comes first in the input and last in the result, so the order is that
// of the kinds and not of the keys.
TEST(QuitKinds, SortedOnceEachAndClonesCounted) {
  std::vector<OpKey> keys = {OpKey::rebase("/r"),        OpKey::repo("/a"),         OpKey::clone(2),
                             OpKey::remote_tags("/a", "o"), OpKey::ai("/r"),        OpKey::remote_test("/b"),
                             OpKey::commit("/r"),       OpKey::github_lookup(3),   OpKey::github_sign_in(),
                             OpKey::clone(1)};
  EXPECT_EQ(quit::kinds_of(keys),
            (std::vector<OperationKind>{OperationKind::clone, OperationKind::signIn, OperationKind::githubLookup,
                                        OperationKind::remote, OperationKind::ai, OperationKind::commit,
                                        OperationKind::rebase}));
  EXPECT_EQ(quit::clone_count(keys), 2u);
  EXPECT_TRUE(quit::kinds_of({}).empty());
  EXPECT_EQ(quit::clone_count({OpKey::repo("/a")}), 0u);
}

TEST_F(QuitTest, NothingRunningLetsTheExitThroughAtOnce) {
  EXPECT_TRUE(app.request_exit());
  EXPECT_EQ(exits.codes(), (std::vector<int>{0}));
  EXPECT_TRUE(page->messages().empty());
  EXPECT_EQ(phase(), QuitPhase::done);
  // Done is final: a close request goes through too, even with an operation running now.
  auto late = ops->begin(OpKey::repo("/r"));
  // False means the close is not held, the opposite sense of request_exit, where true lets the
  // exit through.
  EXPECT_FALSE(on_close_requested(app));
}

TEST_F(QuitTest, ARunningCloneIsConfirmedThenEverythingStops) {
  Obedient clone(begin(OpKey::clone(7)));
  auto fetch_reg = begin(OpKey::repo("/r"));
  // Taken before the registration moves into its thread, so the test can still watch the fetch
  // being cancelled.
  auto fetch_flag = fetch_reg.cancel_flag();
  Obedient fetch(std::move(fetch_reg));

  EXPECT_FALSE(app.request_exit());  // held
  // The payload counts clones only: two operations are running, but the fetch is not part of the
  // question.
  EXPECT_EQ(events(quit::confirm_event), (std::vector<json>{1}));
  EXPECT_EQ(phase(), QuitPhase::confirming);
  // Asking alone cancels nothing; the flag is set only after the confirmation, as checked below.
  EXPECT_FALSE(fetch_flag->load());
  EXPECT_TRUE(on_close_requested(app));  // a close request asks again
  EXPECT_EQ(events(quit::confirm_event), (std::vector<json>{1, 1}));

  auto confirmed_at = Clock::now();
  EXPECT_EQ(call("confirm_quit")["ok"], nullptr);
  EXPECT_EQ(events(quit::stopping_event), (std::vector<json>{json{"clone", "remote"}}));
  EXPECT_TRUE(fetch_flag->load());
  // Once stopping has begun the registry takes no new operation, even for a repository that was
  // idle. Otherwise the set of operations being waited for could grow during the wait.
  auto refused = ops->begin(OpKey::repo("/other"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::cancelled));
  // The orderly exit counts its last wait from this moment, so the time already spent here is not
  // granted a second time.
  EXPECT_TRUE(app.try_state<quit::QuitState>()->stop_started().has_value());

  // Both operations stop at once, so the stop thread asks for the exit well within the limit.
  ASSERT_TRUE(exits.wait(stop_limit * 3));
  // With the 6 s limit this allows 4 s, so an exit that came only when the limit ran out would
  // fail.
  EXPECT_LT(exits.first() - confirmed_at, stop_limit - 2s);
  EXPECT_EQ(exits.codes(), (std::vector<int>{0}));
  EXPECT_EQ(phase(), QuitPhase::done);
}

TEST(QuitLimit, TheProductHoldsAnExitForTwoSeconds) { EXPECT_EQ(quit::QuitState{}.stop_limit(), 2s); }

// The clone never ends, so only the limit can release the exit: it must come between 5.9 s and 12
// s after the confirmation. The requests made meanwhile are held and must not add a second exit
// code.
TEST_F(QuitTest, AnOperationThatIgnoresItsFlagHoldsTheExitForTheLimitOnly) {
  auto stubborn = begin(OpKey::clone(1));
  EXPECT_FALSE(app.request_exit());
  auto confirmed_at = Clock::now();
  call("confirm_quit");
  EXPECT_EQ(phase(), QuitPhase::stopping);
  EXPECT_FALSE(app.request_exit());  // stopping: held
  EXPECT_TRUE(on_close_requested(app));
  ASSERT_TRUE(exits.wait(stop_limit * 3));
  auto waited = exits.first() - confirmed_at;
  EXPECT_GE(waited, stop_limit - 100ms);
  EXPECT_LT(waited, stop_limit * 2);
  EXPECT_EQ(exits.codes(), (std::vector<int>{0}));
  EXPECT_TRUE(stubborn.cancelled());
}

// Without a clone, request_exit starts the stop itself. It still returns false, because the exit
// comes later from the stop thread, once both operations have ended.
TEST_F(QuitTest, OtherOperationsAreStoppedWithoutAQuestion) {
  Obedient one(begin(OpKey::repo("/a")));
  Obedient two(begin(OpKey::repo("/b")));
  EXPECT_FALSE(app.request_exit());
  EXPECT_TRUE(events(quit::confirm_event).empty());
  EXPECT_EQ(events(quit::stopping_event), (std::vector<json>{json{"remote"}}));
  ASSERT_TRUE(exits.wait(stop_limit * 3));
}

TEST_F(QuitTest, CancelKeepsRunningAndALaterRequestAsksAgain) {
  auto clone = begin(OpKey::clone(1));
  EXPECT_FALSE(app.request_exit());
  EXPECT_EQ(call("cancel_quit")["ok"], nullptr);
  EXPECT_EQ(phase(), QuitPhase::idle);
  EXPECT_FALSE(clone.cancelled());
  // An exit wrongly left pending would come from another thread, so its absence is watched for a
  // short while and not just checked once.
  EXPECT_FALSE(exits.wait(100ms));
  EXPECT_FALSE(app.request_exit());
  EXPECT_EQ(events(quit::confirm_event), (std::vector<json>{1, 1}));
  EXPECT_TRUE(ops->begin(OpKey::repo("/r")).has_value());  // nothing was closed
}

// The commands act only while a question is open. In the idle phase both still answer ok, but a
// stray confirmation can't cancel a running clone.
TEST_F(QuitTest, ConfirmWithoutAQuestionDoesNothing) {
  auto clone = begin(OpKey::clone(1));
  EXPECT_EQ(call("confirm_quit")["ok"], nullptr);
  EXPECT_EQ(call("cancel_quit")["ok"], nullptr);
  EXPECT_EQ(phase(), QuitPhase::idle);
  EXPECT_FALSE(clone.cancelled());
  EXPECT_EQ(page->messages().size(), 2u);  // the two answers
  EXPECT_FALSE(exits.wait(100ms));
}

TEST_F(QuitTest, TheCloneEndedWhileAskingSoTheConfirmationExitsAtOnce) {
  auto clone = begin(OpKey::clone(1));
  EXPECT_FALSE(app.request_exit());
  clone.end();
  EXPECT_FALSE(app.request_exit());
  // The second request doesn't exit although nothing runs any more: the question is still open, so
  // the page gets the new count of 0 and the user's answer decides.
  EXPECT_EQ(events(quit::confirm_event), (std::vector<json>{1, 0}));
  call("confirm_quit");
  EXPECT_EQ(exits.codes(), (std::vector<int>{0}));  // asked before the answer
  // With nothing left to stop, the confirmation goes straight to done and skips the stopping event
  // and the stop thread's wait.
  EXPECT_TRUE(events(quit::stopping_event).empty());
  EXPECT_EQ(phase(), QuitPhase::done);
}

TEST_F(QuitTest, TheQuestionBringsTheMainWindowForward) {
  auto fake = std::make_shared<test::FakeWindowControl>();
  fake->open("main", false);
  app.set_window_control(fake);
  auto clone = begin(OpKey::clone(1));
  {
    test::LogLines logs;
    app.request_exit();
    // The order matters: the window starts hidden here, so it is shown and restored before it is
    // given the focus.
    EXPECT_EQ(fake->calls(), (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
    EXPECT_EQ(logs.size(), 0u);
  }
  test::LogLines logs;
  fake->fail_show = fake->fail_focus = true;
  app.request_exit();
  // Two of the steps fail, yet there is one line: failures are gathered per attempt, not logged
  // per step.
  EXPECT_EQ(logs.texts(), (std::vector<std::string>{"could not bring the window forward"}));
  EXPECT_EQ(events(quit::confirm_event), (std::vector<json>{1, 1}));  // asked all the same
}

TEST(QuitWithoutState, LetsEverythingThroughAndTheCommandsDoNothing) {
  App app{commands::dispatcher(commands::product_table())};
  auto page = std::make_shared<test::RecordingSink>();
  auto port = app.hub().attach("main", page);
  auto ops = std::make_shared<git::NetOps>();
  auto clone = ops->begin(OpKey::clone(1));
  app.manage(ops);  // the registry is there, the quit state is not
  // False lets the exit through even with a clone running, as without the state there is no phase
  // to hold it in.
  EXPECT_FALSE(quit::on_exit_requested(app));
  app.hub().receive(port, test::call_text(1, "confirm_quit"));
  app.hub().receive(port, test::call_text(2, "cancel_quit"));
  EXPECT_EQ(page->answer(1)["ok"], nullptr);
  EXPECT_EQ(page->answer(2)["ok"], nullptr);
  EXPECT_FALSE(clone->cancelled());
}

// The harness's exit line is the same exit request as closing the last window.
struct HarnessRun {
  App app{commands::dispatcher(commands::product_table())};
  std::shared_ptr<git::NetOps> ops = std::make_shared<git::NetOps>();
  std::ostringstream out;
  int fds[2] = {-1, -1};
  std::thread runner;
  int code = -1;
  Clock::time_point ended;

  HarnessRun() {
    app.manage(std::make_shared<quit::QuitState>(stop_limit));
    register_run_state(app);
    app.manage(ops);
    // Tests write to fds[1] and the harness reads fds[0]. Close-on-exec keeps a spawned child from
    // inheriting the write end and holding the input open.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  }
  // Separate from the constructor so that a test can register its operations before the harness
  // reads its first line.
  void start() {
    runner = std::thread([this] {
      code = bridge::run_harness(app, fds[0], out);
      ended = Clock::now();
    });
  }
  ~HarnessRun() {
    // Closing the write end gives the harness its end of input, so the join below isn't left
    // waiting on a read. The read end is closed only after the join, while no thread uses it.
    if (fds[1] >= 0) ::close(fds[1]);
    if (runner.joinable()) runner.join();
    ::close(fds[0]);
    app.try_state<quit::QuitState>()->join_stop_thread();
  }
  void write(const std::string& text) { ASSERT_EQ(::write(fds[1], text.data(), text.size()), ssize_t(text.size())); }
  // Call only after runner has been joined: the harness thread writes to out without a lock shared
  // with the test. Text that isn't JSON makes parse throw and fails the test.
  std::vector<json> lines() const {
    std::vector<json> v;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) v.push_back(json::parse(line));
    return v;
  }
};

TEST(QuitThroughTheHarness, ConfirmedQuitEndsTheRunEvenIfTheCloneIgnoresItsFlag) {
  HarnessRun h;
  auto stubborn = h.ops->begin(OpKey::clone(5));
  ASSERT_TRUE(stubborn);
  h.start();
  h.write(R"({"control":"exit"})" "\n");
  // The harness is still running: the exit is held until the user answers.
  std::this_thread::sleep_for(100ms);
  auto confirmed_at = Clock::now();
  h.write(R"({"id":1,"cmd":"confirm_quit"})" "\n");
  h.runner.join();  // ends by itself, although its input is still open
  EXPECT_EQ(h.code, 0);
  auto waited = h.ended - confirmed_at;
  EXPECT_GE(waited, stop_limit - 100ms);
  EXPECT_LT(waited, stop_limit * 2);
  // The order is part of the check: each event precedes the reply to the line that caused it,
  // quit-confirm before the prevented exit and quit-stopping before the answer to id 1.
  EXPECT_EQ(h.lines(), (std::vector<json>{
                           {{"window", "main"}, {"event", "quit-confirm"}, {"payload", 1}, {"target", nullptr}},
                           {{"control", "exit"}, {"prevented", true}},
                           {{"window", "main"}, {"event", "quit-stopping"}, {"payload", {"clone"}}, {"target", nullptr}},
                           {{"window", "main"}, {"id", 1}, {"ok", nullptr}},
                       }));
  EXPECT_TRUE(stubborn->cancelled());
}

TEST(QuitThroughTheHarness, NothingRunningEndsTheRunAtOnce) {
  HarnessRun h;
  h.start();
  auto asked = Clock::now();
  h.write(R"({"control":"exit"})" "\n");
  h.runner.join();
  EXPECT_LT(h.ended - asked, stop_limit - 2s);  // not the limit a held exit waits
  EXPECT_EQ(h.code, 0);
  // A single line in all: prevented is false, and neither a question nor a stopping event was
  // sent.
  EXPECT_EQ(h.lines(), (std::vector<json>{{{"control", "exit"}, {"prevented", false}}}));
}

}  // namespace
