// The launch hand-off: decisions, commands and watchdogs, on the window records
// (or a window fake that can fail), with a clock the test moves by hand.

#include "commands/dispatch.hpp"
#include "app/launch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "bridge/hub.hpp"
#include "bridge/windows.hpp"
#include "commands/table.hpp"
#include "support/bridge_recorder.hpp"
#include "support/fake_window_control.hpp"
#include "support/fixtures.hpp"
#include "support/log_lines.hpp"
#include "base/threads.hpp"

using namespace vorn;
using namespace vorn::launch;
using namespace std::chrono_literals;
using nlohmann::json;
using Kind = LaunchMessage::Kind;
using AK = LaunchAction::Kind;

namespace {

// Runs scheduled work on the test's thread when the test moves the clock past it.
class ManualClock final : public Scheduler {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> work) override {
    // After stop nothing is recorded either, so armed() shows accepted work only.
    if (stopped_) return;
    armed_.push_back(delay);
    pending_.push_back({now_ + delay, next_++, std::move(work)});
  }
  void stop() override {
    stopped_ = true;
    pending_.clear();
  }
  // Runs due work by time, then by order of arming, and sets the clock to each item's own time
  // first. Work armed from inside an item therefore counts from that item: with one due at 8000 ms
  // that arms another for 1400 ms, a single advance of 9400 ms runs both.
  void advance(std::chrono::milliseconds by) {
    auto target = now_ + by;
    for (;;) {
      // Searched afresh in each round, because the work just run may have added items or cleared
      // the list.
      auto due = std::min_element(pending_.begin(), pending_.end(), [](const Item& a, const Item& b) {
        return a.due != b.due ? a.due < b.due : a.seq < b.seq;
      });
      // An item due exactly at the target still runs, so tests can stop 1 ms short of a limit and
      // then step onto it.
      if (due == pending_.end() || due->due > target) break;
      now_ = due->due;
      // Moved out and erased before it runs: the work may call after() or stop(), which would
      // invalidate the iterator and could destroy a function still in use.
      auto work = std::move(due->work);
      pending_.erase(due);
      work();
    }
    // Needed even when nothing was due, or short steps would not add up.
    now_ = target;
  }
  // Every delay armed so far, in order.
  const std::vector<std::chrono::milliseconds>& armed() const { return armed_; }

 private:
  struct Item {
    std::chrono::milliseconds due;
    // Breaks ties between items due at the same time, in favour of the one armed first.
    int seq;
    std::function<void()> work;
  };
  std::chrono::milliseconds now_{0};
  int next_ = 0;
  bool stopped_ = false;
  std::vector<Item> pending_;
  // Kept apart from pending_ and never shortened, so a test can check what was armed after it has
  // run.
  std::vector<std::chrono::milliseconds> armed_;
};

// Builds an app with its own window records, a hidden main window, a visible splash and a
// recording page attached to each. Commands go through the hub as they would from a page, while
// the clock and the launch state stay within the test's reach.
struct LaunchTest : ::testing::Test {
  App app{commands::dispatcher(commands::product_table())};
  // Not owned: the scheduler belongs to state, so this pointer is good only while state lives.
  ManualClock* clock = nullptr;
  std::shared_ptr<LaunchState> state;
  std::shared_ptr<test::RecordingSink> main_page = std::make_shared<test::RecordingSink>();
  std::shared_ptr<test::RecordingSink> splash_page = std::make_shared<test::RecordingSink>();
  std::shared_ptr<bridge::Port> main_port, splash_port;
  test::LogLines logs;
  int next_id = 0;

  LaunchTest() {
    auto c = std::make_unique<ManualClock>();
    // Taken before the move below, which leaves c empty.
    clock = c.get();
    state = std::make_shared<LaunchState>(Delays{}, std::move(c));
    // The commands and the tests must share this one state; otherwise a test would inspect fields
    // that no command changes.
    app.manage(state);
    app.windows().create("main", false);
    app.windows().create("splash", true);
    main_port = app.hub().attach("main", main_page);
    splash_port = app.hub().attach("splash", splash_page);
  }
  // This body runs before any member is destroyed, so the watchdogs are stopped while the app and
  // the pages still exist.
  ~LaunchTest() override { state->stop_watchdogs(); }

  // Returns the whole answer, with its ok or reject. Ids start at 1 in each test, and any label
  // other than "splash" goes through main's port.
  json call(const std::string& window, const std::string& cmd, const json& args = json::object()) {
    int id = ++next_id;
    app.hub().receive(window == "splash" ? splash_port : main_port, test::call_text(id, cmd, args));
    auto* page = window == "splash" ? splash_page.get() : main_page.get();
    return page->answer(id);
  }
  json send(const std::string& window, const json& message) {
    return call(window, "launch_message", {{"message", message}});
  }
  // The "launch" events a page received, in order.
  std::vector<json> launches(const test::RecordingSink& page) const { return page.events("launch"); }
  bool visible(const std::string& label) { return app.windows().is_visible(label); }
  bool open(const std::string& label) { return app.windows().is_open(label); }
};

// The coordinates are integers here and come back as doubles; the JSON library compares numbers by
// value, so 1 equals 1.0 and received events can be compared with this constant.
const json ready_json = {{"kind", "ready"}, {"status", "Loading"}, {"target", {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}}};
const json listening_json = {{"kind", "listening"}};
const json handoff_json = {{"kind", "handoff"}};
const json close_json = {{"kind", "closeSplash"}};

TEST(LaunchMessages, ReadAndWrittenInTheirOwnForm) {
  struct Case {
    json in;
    std::string out;
  };
  // Comparing text pins down what a JSON comparison would let pass: the order of the keys and
  // whole numbers written as 1.0. Unknown keys are dropped, and a missing target is written as
  // null.
  const Case cases[] = {
      {ready_json, R"({"kind":"ready","status":"Loading","target":{"x":1.0,"y":2.0,"width":3.0,"height":4.0}})"},
      {{{"kind", "ready"}, {"status", ""}, {"target", nullptr}}, R"({"kind":"ready","status":"","target":null})"},
      {{{"kind", "ready"}, {"status", "s"}}, R"({"kind":"ready","status":"s","target":null})"},
      {{{"kind", "ready"}, {"status", "s"}, {"target", {{"x", 0.5}, {"y", -2}, {"width", 1e3}, {"height", 7}, {"z", 1}}}},
       R"({"kind":"ready","status":"s","target":{"x":0.5,"y":-2.0,"width":1000.0,"height":7.0}})"},
      {{{"kind", "listening"}, {"extra", 1}}, R"({"kind":"listening"})"},
      {handoff_json, R"({"kind":"handoff"})"},
      {close_json, R"({"kind":"closeSplash"})"},
      {{{"kind", "splashClosed"}}, R"({"kind":"splashClosed"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_text(c.in.get<LaunchMessage>()), c.out) << c.in.dump();

  // A target may be absent or null, but not incomplete or of another type, and status is required.
  // Kinds are case-sensitive, and the string "1" is not converted to a number.
  const json malformed[] = {
      json::array(),
      json::object(),
      {{"kind", "Ready"}},
      {{"kind", 1}},
      {{"kind", "ready"}},
      {{"kind", "ready"}, {"status", 3}},
      {{"kind", "ready"}, {"status", "s"}, {"target", {{"x", 1}, {"y", 2}, {"width", 3}}}},
      {{"kind", "ready"}, {"status", "s"}, {"target", {{"x", "1"}, {"y", 2}, {"width", 3}, {"height", 4}}}},
      {{"kind", "ready"}, {"status", "s"}, {"target", "here"}},
  };
  for (const auto& m : malformed) EXPECT_ANY_THROW((void)m.get<LaunchMessage>()) << m.dump();

  // JSON has no form for NaN or infinity, so these coordinates are written as null and the rest of
  // the message survives.
  LaunchMessage odd = LaunchMessage::ready("s", LaunchRect{std::nan(""), std::numeric_limits<double>::infinity(), 1, 2});
  EXPECT_EQ(message_text(odd), R"({"kind":"ready","status":"s","target":{"x":null,"y":null,"width":1.0,"height":2.0}})");
}

TEST(LaunchActions, CodesFollowTheTable) {
  // Codes 0 to 5 follow the message being sent, with ready split by whether it has a target; the
  // actions that send nothing have 6 to 9.
  EXPECT_EQ(LaunchAction::send("splash", LaunchMessage::ready("s")).code(), 0);
  EXPECT_EQ(LaunchAction::send("splash", LaunchMessage::ready("s", LaunchRect{})).code(), 1);
  EXPECT_EQ(LaunchAction::send("main", LaunchMessage::of(Kind::listening)).code(), 2);
  EXPECT_EQ(LaunchAction::send("main", LaunchMessage::of(Kind::handoff)).code(), 3);
  EXPECT_EQ(LaunchAction::send("main", LaunchMessage::of(Kind::closeSplash)).code(), 4);
  EXPECT_EQ(LaunchAction::send("main", LaunchMessage::of(Kind::splashClosed)).code(), 5);
  EXPECT_EQ(LaunchAction::of(AK::close_splash).code(), 6);
  EXPECT_EQ(LaunchAction::of(AK::start_handoff_watchdog).code(), 7);
  EXPECT_EQ(LaunchAction::of(AK::start_reveal_watchdog).code(), 8);
  EXPECT_EQ(LaunchAction::of(AK::show_main).code(), 9);
}

// Only a whole, positive number of milliseconds up to ten minutes replaces the wait for
// the take-over; the other delays stay.
TEST(LaunchDelays, TakeoverFromTheEnvironment) {
  // A refused value gives the default of 3000 ms, not the nearest limit or the readable part:
  // 600001 is not cut to 600000, nor 12x read as 12.
  const std::vector<std::pair<std::optional<std::string>, long>> cases = {
      {std::nullopt, 3000}, {"60000", 60000}, {"1", 1}, {"0", 3000}, {"-5", 3000}, {"12x", 3000}, {"", 3000}, {"600001", 3000},
  };
  for (const auto& [value, ms] : cases) {
    vorn::test::ScopedEnv env("VORN_LAUNCH_TAKEOVER_MS", value);
    const Delays d = delays_from_environment();
    EXPECT_EQ(d.takeover.count(), ms) << value.value_or("(unset)");
    EXPECT_EQ(d.handoff, Delays{}.handoff);
  }
}

// The decision table: from a state, a message from a window gives these actions
// and this state.
TEST(LaunchDecisions, Table) {
  using Fields = LaunchState::Fields;
  const LaunchMessage ready = LaunchMessage::ready("Loading", LaunchRect{1, 2, 3, 4});
  const LaunchMessage ready2 = LaunchMessage::ready("Almost");
  const auto msg = [](Kind k) { return LaunchMessage::of(k); };
  const auto send = [](std::string_view to, LaunchMessage m) { return LaunchAction::send(to, std::move(m)); };
  const auto act = [](AK k) { return LaunchAction::of(k); };
  const Fields fresh;
  // The members are, in order, the last ready message, whether the hand-off has happened and
  // whether the splash is closed.
  const Fields with_ready{ready, false, false};
  const Fields handed{ready, true, false};
  const Fields closed{std::nullopt, false, true};

  struct Case {
    const char* name;
    Fields before;
    std::string window;
    LaunchMessage message;
    std::vector<LaunchAction> actions;
    Fields after;
  };
  // Only the first ready starts the hand-off watchdog; a second one replaces the stored message
  // and is passed on. The stored message also serves a splash that starts listening late. A
  // message from the wrong window, or after the close, gives no action and leaves the fields as
  // they were.
  const Case cases[] = {
      {"first ready", fresh, "main", ready, {send("splash", ready), act(AK::start_handoff_watchdog)}, with_ready},
      {"second ready replaces", with_ready, "main", ready2, {send("splash", ready2)}, {ready2, false, false}},
      {"close from main", with_ready, "main", msg(Kind::closeSplash), {act(AK::close_splash)}, {ready, false, true}},
      {"listening from main", with_ready, "main", msg(Kind::listening), {}, with_ready},
      {"handoff from main", with_ready, "main", msg(Kind::handoff), {}, with_ready},
      {"splashClosed from main", fresh, "main", msg(Kind::splashClosed), {}, fresh},
      {"late listening", with_ready, "splash", msg(Kind::listening), {send("splash", ready)}, with_ready},
      {"early listening", fresh, "splash", msg(Kind::listening), {}, fresh},
      {"handoff", with_ready, "splash", msg(Kind::handoff),
       {send("main", msg(Kind::handoff)), act(AK::start_reveal_watchdog)}, handed},
      {"handoff again", handed, "splash", msg(Kind::handoff), {}, handed},
      {"ready from splash", fresh, "splash", ready, {}, fresh},
      {"close from splash", fresh, "splash", msg(Kind::closeSplash), {}, fresh},
      {"other window", fresh, "settings", ready, {}, fresh},
      {"after close: ready", closed, "main", ready, {}, closed},
      {"after close: handoff", closed, "splash", msg(Kind::handoff), {}, closed},
      {"after close: close", closed, "main", msg(Kind::closeSplash), {}, closed},
  };
  for (const auto& c : cases) {
    // decide_message changes the fields it is given, so each row works on a copy.
    Fields f = c.before;
    EXPECT_EQ(decide_message(f, c.window, c.message), c.actions) << c.name;
    EXPECT_EQ(f.ready, c.after.ready) << c.name;
    EXPECT_EQ(f.handed_off, c.after.handed_off) << c.name;
    EXPECT_EQ(f.splash_closed, c.after.splash_closed) << c.name;
  }

  Fields f;
  // The extra actions go between the message to main and the reveal watchdog. No ready message is
  // needed: f starts out empty.
  EXPECT_EQ(begin_handoff(f, {act(AK::close_splash)}),
            (std::vector<LaunchAction>{send("main", msg(Kind::handoff)), act(AK::close_splash),
                                       act(AK::start_reveal_watchdog)}));
  // The first call marked f as handed off, so the second gives nothing, not even the extra action
  // passed in.
  EXPECT_TRUE(begin_handoff(f, {act(AK::close_splash)}).empty());
}

TEST_F(LaunchTest, ANormalLaunchLeavesTheWatchdogsNothingToDo) {
  EXPECT_EQ(call("main", "launch_splash"), (json{{"id", 1}, {"ok", true}}));
  // The splash listens before there is a ready message, so there is nothing to repeat to it and
  // the later ready reaches it directly.
  EXPECT_EQ(send("splash", listening_json)["ok"], nullptr);
  EXPECT_TRUE(launches(*splash_page).empty());  // nothing ready yet
  send("main", ready_json);
  EXPECT_EQ(launches(*splash_page), (std::vector<json>{ready_json}));
  send("splash", handoff_json);
  EXPECT_EQ(launches(*main_page), (std::vector<json>{handoff_json}));
  EXPECT_EQ(call("main", "show_window", {{"fade", true}})["ok"], nullptr);
  EXPECT_TRUE(visible("main"));
  send("main", close_json);
  EXPECT_FALSE(open("splash"));
  EXPECT_TRUE(splash_page->closed());  // the splash's page went with it
  // ready 12 s, hand-off 8 s, reveal 1.4 s: all find nothing to do.
  EXPECT_EQ(clock->armed(), (std::vector<std::chrono::milliseconds>{12000ms, 8000ms, 1400ms}));
  // The clock has stood at zero until now, so the last of the three is due at 12 s and this step
  // runs them all.
  clock->advance(20s);
  EXPECT_EQ(logs.size(), 0u) << ::testing::PrintToString(logs.texts());
  EXPECT_EQ(launches(*main_page).size(), 1u);
  EXPECT_TRUE(visible("main"));
}

// With VORN_LAUNCH_TRACE set, each launch message and show request is noted with its time
// on the monotonic clock, in the order they came, between the call that carried it and its
// answer; without it nothing is written.
TEST_F(LaunchTest, StepsAreTracedOnlyIntoTheNamedFile) {
  test::TempDir dir;
  const auto file = dir.path() / "launch.trace";
  {
    // Clears the variable for this block, in case the tests are run with it set.
    test::ScopedEnv none("VORN_LAUNCH_TRACE", std::nullopt);
    send("splash", listening_json);
  }
  EXPECT_FALSE(std::filesystem::exists(file));

  test::ScopedEnv traced("VORN_LAUNCH_TRACE", file.string());
  // Read from the monotonic clock in milliseconds since its epoch, the scale of the trace, so that
  // its times can be held between two bounds.
  const double before = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  send("main", ready_json);
  send("splash", handoff_json);
  call("main", "show_window", {{"fade", false}});
  send("main", close_json);
  const double after = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();

  std::ifstream in(file);
  std::vector<std::string> steps;
  double last = before;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    double ms = 0;
    std::string window, kind;
    ASSERT_TRUE(words >> ms >> window >> kind) << line;
    // Each line may not be earlier than the one before it; the 0.1 ms leaves room for rounding in
    // the written text.
    EXPECT_GE(ms, last - 0.1) << line;
    EXPECT_LE(ms, after + 0.1) << line;
    last = ms;
    steps.push_back(window + " " + kind);
  }
  // Four calls give three lines each: the call, the step it carried and the answer, all under the
  // window that made the call.
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "main call:launch_message", "main ready", "main answer:launch_message",
                       "splash call:launch_message", "splash handoff", "splash answer:launch_message",
                       "main call:show_window", "main show", "main answer:show_window",
                       "main call:launch_message", "main closeSplash", "main answer:launch_message"}));
}

TEST_F(LaunchTest, LaunchSplashAnswersByWindowSplashAndTakeover) {
  // A request from the splash itself is answered with false, not rejected, and takes nothing over:
  // main still succeeds next.
  EXPECT_EQ(call("splash", "launch_splash")["ok"], false);
  EXPECT_EQ(call("main", "launch_splash")["ok"], true);
  // Asking again still gives true, but must not arm a second watchdog.
  EXPECT_EQ(call("main", "launch_splash")["ok"], true);
  EXPECT_EQ(clock->armed().size(), 1u);  // one ready watchdog
  EXPECT_EQ(state->takeover(), Takeover::by_ui);

  // The take-over watchdog finds the user interface in charge: it does nothing.
  spawn_takeover_watchdog(app);
  // Enough for the take-over watchdog at 3 s, but well short of the ready watchdog at 12 s.
  clock->advance(3s);
  EXPECT_TRUE(open("splash"));
  EXPECT_FALSE(visible("main"));
  EXPECT_EQ(logs.size(), 0u);
}

TEST_F(LaunchTest, LaunchSplashWithoutASplashWindowOrAfterTheBackEndTookOver) {
  app.close_window("splash");
  EXPECT_EQ(call("main", "launch_splash")["ok"], false);
  EXPECT_TRUE(clock->armed().empty());

  app.windows().create("splash", true);
  // try_take returns what had been decided before. Getting undecided shows that the call made
  // without a splash claimed nothing; this call now claims the launch for the back end, so the
  // next launch_splash is refused although a splash is open again.
  EXPECT_EQ(state->try_take(Takeover::by_backend), Takeover::undecided);
  EXPECT_EQ(call("main", "launch_splash")["ok"], false);
  EXPECT_TRUE(clock->armed().empty());
}

// Under `--headless`, a main page attaching before any splash page gives the splash up;
// after a splash page attached, or once the interface took over, it changes nothing.
TEST_F(LaunchTest, HeadlessMainPageFirstGivesTheSplashUp) {
  headless_page_attached(app, "main");
  EXPECT_FALSE(open("splash"));
  EXPECT_EQ(state->takeover(), Takeover::by_backend);
  EXPECT_EQ(call("main", "launch_splash")["ok"], false);
  // The page shows itself; the take-over watchdog then finds nothing to warn of.
  EXPECT_EQ(call("main", "show_window", {{"fade", false}})["ok"], nullptr);
  spawn_takeover_watchdog(app);
  clock->advance(3s);
  EXPECT_EQ(logs.size(), 0u) << ::testing::PrintToString(logs.texts());
}

TEST_F(LaunchTest, HeadlessSplashPageFirstKeepsTheHandOff) {
  // That a splash page came first is remembered, which is why the main page attaching next leaves
  // the window open.
  headless_page_attached(app, "splash");
  headless_page_attached(app, "main");
  EXPECT_TRUE(open("splash"));
  EXPECT_EQ(call("main", "launch_splash")["ok"], true);
  // A reload of the main page after the take-over changes nothing either.
  headless_page_attached(app, "main");
  EXPECT_TRUE(open("splash"));
  EXPECT_EQ(state->takeover(), Takeover::by_ui);
}

// The take-over watchdog, 3 s after set-up, by what it finds.
TEST_F(LaunchTest, TakeoverWatchdog) {
  const std::string closing = "UI did not take over the launch splash in time; closing it";
  const std::string showing = "UI did not show the window in time; showing it from the backend";
  spawn_takeover_watchdog(app);
  // Stops 1 ms short of the 3000 ms limit, so the next step of 1 ms shows exactly when the
  // watchdog acts.
  clock->advance(2999ms);
  EXPECT_TRUE(open("splash"));
  clock->advance(1ms);
  EXPECT_FALSE(open("splash"));
  EXPECT_TRUE(visible("main"));
  EXPECT_EQ(logs.texts(), (std::vector<std::string>{closing, showing}));
  // The watchdog claims the launch for the back end, and a user interface that wakes up late can
  // no longer start the splash.
  EXPECT_EQ(state->takeover(), Takeover::by_backend);
  EXPECT_EQ(call("main", "launch_splash")["ok"], false);  // too late now
}

TEST_F(LaunchTest, TakeoverWatchdogWithoutASplashOnlyShowsAHiddenMain) {
  app.close_window("splash");
  spawn_takeover_watchdog(app);
  clock->advance(3s);
  EXPECT_TRUE(visible("main"));
  EXPECT_EQ(logs.texts(), (std::vector<std::string>{"UI did not show the window in time; showing it from the backend"}));
  // With no splash there is nothing to take over, so the decision stays open even though main had
  // to be shown.
  EXPECT_EQ(state->takeover(), Takeover::undecided);

  // Already shown: nothing at all.
  test::LogLines again;
  // The new collector starts empty, so the line logged by the first run does not count.
  spawn_takeover_watchdog(app);
  clock->advance(3s);
  EXPECT_EQ(again.size(), 0u);
}

TEST(LaunchWatchdogs, TakeoverWithoutAStateTakesOverAtOnce) {
  // No LaunchState is managed here, so there is no scheduler either and the watchdog is called
  // directly. It treats the missing state as one nobody has claimed.
  App bare{commands::dispatcher(commands::product_table())};
  bare.windows().create("main", false);
  bare.windows().create("splash", true);
  takeover_watchdog(bare);
  EXPECT_FALSE(bare.windows().is_open("splash"));
  EXPECT_TRUE(bare.windows().is_visible("main"));
  // The splash is this app's only window; closing it would leave none.
  App no_main{commands::dispatcher(commands::product_table())};
  no_main.windows().create("splash", true);
  takeover_watchdog(no_main);
  EXPECT_TRUE(no_main.windows().is_open("splash"));  // no main window: nothing to do
}

TEST_F(LaunchTest, ReadyWatchdogGivesUpOnAMainPageThatNeverGetsReady) {
  call("main", "launch_splash");
  send("splash", listening_json);
  // No ready message has been stored by 12 s, so the watchdog tells main that the splash is
  // closed, closes it and shows main itself.
  clock->advance(12s);
  EXPECT_EQ(launches(*main_page), (std::vector<json>{{{"kind", "splashClosed"}}}));
  EXPECT_FALSE(open("splash"));
  EXPECT_TRUE(visible("main"));
  EXPECT_EQ(logs.texts(), (std::vector<std::string>{"the UI did not get the launch ready in time; closing the splash"}));
  // From now on every message decides nothing.
  send("main", ready_json);
  send("splash", handoff_json);
  // The splash page gets no ready message, and main's count stays at the one splashClosed.
  EXPECT_TRUE(launches(*splash_page).empty());
  EXPECT_EQ(launches(*main_page).size(), 1u);
}

TEST_F(LaunchTest, ReadyWatchdogFindsAReadyMessage) {
  call("main", "launch_splash");
  send("main", ready_json);
  send("splash", handoff_json);
  clock->advance(12s);
  EXPECT_EQ(launches(*main_page), (std::vector<json>{handoff_json}));  // no splashClosed
  // Other lines are expected: main is never shown in this test, so the reveal watchdog, due at 1.4
  // s, has something to report. Only the ready watchdog's words are ruled out.
  for (const auto& t : logs.texts()) EXPECT_EQ(t.find("launch ready"), std::string::npos) << t;
}

TEST_F(LaunchTest, HandoffWatchdogHandsOffForASplashThatNeverDoes) {
  call("main", "launch_splash");
  send("main", ready_json);
  send("main", json{{"kind", "ready"}, {"status", "Still"}, {"target", nullptr}});  // no second hand-off watchdog
  EXPECT_EQ(clock->armed(), (std::vector<std::chrono::milliseconds>{12000ms, 8000ms}));
  EXPECT_EQ(launches(*splash_page).size(), 2u);
  // At 8 s the watchdog does the splash's part: it sends main the hand-off, closes the splash and
  // arms the reveal watchdog, then due at 9.4 s, before the ready watchdog's 12 s.
  clock->advance(8s);
  EXPECT_EQ(launches(*main_page), (std::vector<json>{handoff_json}));
  EXPECT_FALSE(open("splash"));
  EXPECT_EQ(logs.texts(), (std::vector<std::string>{"the launch splash did not hand off in time; handing off"}));
  // The main page never shows itself: the reveal watchdog does, 1.4 s later.
  clock->advance(1399ms);
  EXPECT_FALSE(visible("main"));
  clock->advance(1ms);
  EXPECT_TRUE(visible("main"));
  EXPECT_EQ(logs.texts().back(), "the window was still hidden after the launch hand-off; showing it");
  // A late hand-off from the splash reaches main no second time.
  send("splash", handoff_json);
  // The hand-off was already marked as done by the watchdog, so the splash's own message decides
  // nothing.
  EXPECT_EQ(launches(*main_page).size(), 1u);
}

TEST_F(LaunchTest, RevealWatchdogClosesASplashStillUp) {
  call("main", "launch_splash");
  send("main", ready_json);
  send("splash", handoff_json);
  call("main", "show_window", {{"fade", false}});
  // Main is visible already, so the reveal watchdog has only the splash to deal with and logs a
  // single line.
  clock->advance(1400ms);  // the main page never sent closeSplash
  EXPECT_FALSE(open("splash"));
  EXPECT_EQ(logs.texts(), (std::vector<std::string>{"the launch splash was still up after the hand-off; closing it"}));
  // Brings the clock to 11.4 s, past the hand-off watchdog at 8 s and short of the ready watchdog
  // at 12 s.
  clock->advance(10s);  // the hand-off watchdog finds the hand-off done
  EXPECT_EQ(launches(*main_page).size(), 1u);
  EXPECT_EQ(logs.size(), 1u);
}

TEST_F(LaunchTest, AfterCloseSplashNothingChangesAndNothingIsSent) {
  call("main", "launch_splash");
  // Closing is allowed before any ready message, and from here on the launch is over.
  send("main", close_json);
  EXPECT_FALSE(open("splash"));
  auto before_main = main_page->messages().size();
  for (const json& m : {ready_json, close_json, handoff_json, listening_json}) EXPECT_EQ(send("main", m)["ok"], nullptr);
  EXPECT_EQ(main_page->messages().size(), before_main + 4);  // the four answers only
  {
    // Held in this block only: the clock moved further down runs a watchdog that consults the same
    // state. With the lock in hand, decide_message is called directly on the fields.
    auto fields = state->lock();
    EXPECT_FALSE(fields->ready);
    EXPECT_TRUE(decide_message(*fields, "splash", LaunchMessage::of(Kind::handoff)).empty());
    EXPECT_FALSE(fields->handed_off);
  }
  // This is the ready watchdog from launch_splash; the ready message sent after the close armed no
  // hand-off watchdog.
  EXPECT_EQ(clock->armed().size(), 1u);
  clock->advance(20s);  // the ready watchdog finds the splash closed
  EXPECT_TRUE(launches(*main_page).empty());
  EXPECT_EQ(logs.size(), 0u);
}

TEST_F(LaunchTest, MalformedCallsAreRejectedAndChangeNothing) {
  const json bad_args[] = {
      json::object(),
      {{"message", {{"kind", "ready"}}}},
      {{"message", "ready"}},
      {{"message", {{"kind", "nope"}}}},
  };
  for (const auto& args : bad_args) {
    auto answer = call("main", "launch_message", args);
    ASSERT_TRUE(answer.contains("reject")) << answer.dump();
    // rfind at position 0 makes this a test of the beginning only; the reason that follows is left
    // open.
    EXPECT_EQ(answer["reject"].get<std::string>().rfind("invalid args `message` for command `launch_message`: ", 0), 0u)
        << answer.dump();
  }
  EXPECT_FALSE(state->lock()->ready);
  EXPECT_TRUE(launches(*splash_page).empty());
  EXPECT_EQ(call("main", "show_window")["reject"],
            "invalid args `fade` for command `show_window`: command show_window missing required key fade");
  // A number is not accepted in place of a boolean.
  EXPECT_TRUE(call("main", "show_window", {{"fade", 1}}).contains("reject"));
  EXPECT_FALSE(visible("main"));
}

TEST_F(LaunchTest, ShowWindowWithOrWithoutFadeAndWithoutAMainWindow) {
  for (bool fade : {true, false}) {
    // Hidden again in each round, or the second would pass on the result of the first.
    app.windows().set_visible("main", false);
    EXPECT_EQ(call("main", "show_window", {{"fade", fade}})["ok"], nullptr);
    EXPECT_TRUE(visible("main"));
  }
  app.close_window("main");
  // Asked from the splash, because the main window has just been closed.
  EXPECT_EQ(call("splash", "show_window", {{"fade", true}})["ok"], nullptr);
  EXPECT_EQ(logs.size(), 0u);  // a missing main window is no failure
}

TEST_F(LaunchTest, FailedStepsAreLoggedAndTheRestStillHappens) {
  auto fake = std::make_shared<test::FakeWindowControl>();
  fake->open("main", false);
  fake->open("splash", true);
  // Both steps fail from here on, so every attempt to show or close a window ends in a log line.
  fake->fail_show = fake->fail_close = true;
  app.set_window_control(fake);

  // A message that cannot be written: the event is skipped, the watchdog still armed.
  launch_message(app, *state, "main", LaunchMessage::ready("bad \xff text"));
  // The byte 0xff occurs in no valid UTF-8 text, so the message cannot be written as JSON. That
  // failure must not stop the next action, which arms the 8 s watchdog; launch_splash was not
  // called, so there is no 12 s one.
  EXPECT_TRUE(launches(*splash_page).empty());
  EXPECT_EQ(clock->armed(), (std::vector<std::chrono::milliseconds>{8000ms}));
  // (the hub reports the payload it could not write, then the launch logic its skipped step)
  EXPECT_EQ(logs.texts(), (std::vector<std::string>{"event not written", "could not pass on a launch message"}));

  // The hand-off watchdog: the splash cannot be closed, then the reveal cannot show main.
  clock->advance(8s);
  // The reveal watchdog was armed at 8 s. It fails to show main and still goes on to the splash,
  // which is why the failed close appears twice in the log.
  clock->advance(1400ms);
  EXPECT_EQ(logs.texts(), (std::vector<std::string>{
                              "event not written",
                              "could not pass on a launch message",
                              "the launch splash did not hand off in time; handing off",
                              "could not close the launch splash",
                              "the window was still hidden after the launch hand-off; showing it",
                              "could not show the window",
                              "the launch splash was still up after the hand-off; closing it",
                              "could not close the launch splash",
                          }));
  // Index 5 is "could not show the window".
  EXPECT_EQ(logs.lines()[5].level, logging::LogLevel::error);

  // A visibility question that fails: the take-over watchdog does not show main.
  test::LogLines more;
  fake->fail_question = true;
  // Showing would succeed now, so a main window that stays hidden proves it was not attempted
  // while its visibility was unknown. Closing still fails.
  fake->fail_show = false;
  takeover_watchdog(app);  // nobody took the splash over, and it could not be closed before
  EXPECT_EQ(fake->is_visible("main"), false);
  EXPECT_EQ(more.texts(), (std::vector<std::string>{"UI did not take over the launch splash in time; closing it",
                                                    "could not close the launch splash"}));
}

TEST(LaunchLogs, ComeFromTheLaunchModule) {
  std::vector<std::string> targets;
  logging::testing::Capture capture(
      [&](logging::LogLevel, std::string_view target, std::string_view) { targets.emplace_back(target); });
  App app{commands::dispatcher(commands::product_table())};
  app.windows().create("main", false);
  // Main is hidden and there is no splash, so the watchdog has one thing to do and logs one line.
  takeover_watchdog(app);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0], "vorn_lib::launch");
}

TEST(ThreadScheduler, RunsDueWorkOnItsOwnThreadAndNothingAfterStop) {
  ThreadScheduler scheduler;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> ran;
  // Called on the scheduler's thread, hence the lock around ran. The thread's name is stored with
  // each entry so that the last check also shows where the work ran.
  auto record = [&](std::string what) {
    std::lock_guard lock(m);
    ran.push_back(what + ":" + *threads::this_thread_name());
    cv.notify_all();
  };
  scheduler.after(10ms, [&] { record("soon"); });
  scheduler.after(10s, [&] { record("late"); });
  {
    // The predicate covers work that finished before the wait began, whose notification would
    // otherwise be missed. The block gives the mutex back before stop, since record needs it too.
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return !ran.empty(); }));
  }
  auto started = std::chrono::steady_clock::now();
  scheduler.stop();  // the late one is woken and never runs
  // The late item still had about 10 s to go, so returning within 2 s shows that stop does not
  // wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  scheduler.after(1ms, [&] { record("after stop"); });
  // Gives the 1 ms item ample time to run if after() had still accepted it.
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(m);
  EXPECT_EQ(ran, (std::vector<std::string>{"soon:launch-watchdog"}));
}

}  // namespace
