#pragma once
// The launch hand-off from the splash window to the main window. The two pages
// never talk to each other: each sends launch messages to the back end
// (`launch_message`), which passes each on to the right window exactly once as
// the event "launch". Four watchdogs make sure the run always ends up with a
// visible main window and no splash, whatever the pages do.
//
// Decisions are made under the state's lock and turned into a list of actions;
// the actions (events, window operations, watchdog starts) run after the lock is
// released.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/context/context.hpp"

namespace vorn {
class App;
}

namespace vorn::launch {

using context::main_label;
using context::splash_label;
inline constexpr std::string_view launch_event = "launch";

// Where the main page's content will appear, in the splash's coordinates.
struct LaunchRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const LaunchRect&) const = default;
};

struct LaunchMessage {
  enum class Kind : std::uint8_t { ready, listening, handoff, closeSplash, splashClosed };
  Kind kind = Kind::listening;
  std::string status;               // ready only: shown by the splash, passed on unchanged
  std::optional<LaunchRect> target;  // ready only
  bool operator==(const LaunchMessage&) const = default;

  static LaunchMessage of(Kind kind) { return {kind, {}, {}}; }
  static LaunchMessage ready(std::string status, std::optional<LaunchRect> target = std::nullopt) {
    return {Kind::ready, std::move(status), target};
  }
};

// Reads a message tagged by "kind"; throws (with the reader's text) when it is
// malformed. "status" is required in a ready message, "target" may be null or
// left out; other keys are ignored.
void from_json(const nlohmann::json& json, LaunchMessage& message);
// The message as sent: ready in the key order kind, status, target; a rectangle
// in the order x, y, width, height, a number that is not finite as null.
std::string message_text(const LaunchMessage& message);

// One step decided under the lock and performed after it is released.
struct LaunchAction {
  enum class Kind : std::uint8_t { send, close_splash, start_handoff_watchdog, start_reveal_watchdog, show_main };
  Kind kind = Kind::send;
  std::string label;      // send: the receiving window
  LaunchMessage message;  // send: what it receives
  bool operator==(const LaunchAction&) const = default;

  static LaunchAction send(std::string_view label, LaunchMessage message) {
    return {Kind::send, std::string(label), std::move(message)};
  }
  static LaunchAction of(Kind kind) { return {kind, {}, {}}; }
  // The action's code: 0 to 5 a send (ready without target, ready with target,
  // listening, handoff, closeSplash, splashClosed), then 6 to 9 in Kind's order.
  std::uint8_t code() const;
};

// The watchdogs' delays.
struct Delays {
  std::chrono::milliseconds takeover{3000};
  std::chrono::milliseconds ready{12000};
  std::chrono::milliseconds handoff{8000};
  std::chrono::milliseconds reveal{1400};
};

// The program's delays; "VORN_LAUNCH_TAKEOVER_MS" lengthens the wait for the main page to
// take the splash over, for browser tests on loaded machines.
Delays delays_from_environment();

// Runs work once after a delay. Tests use a clock they move by hand.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual void after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  // Work not yet due never runs; work running now is waited for. Later calls of
  // `after` do nothing.
  virtual void stop() = 0;
};

// One thread ("launch-watchdog") per piece of work: it sleeps, acts once, ends.
class ThreadScheduler final : public Scheduler {
 public:
  ThreadScheduler() = default;
  ~ThreadScheduler() override { stop(); }
  ThreadScheduler(const ThreadScheduler&) = delete;
  ThreadScheduler& operator=(const ThreadScheduler&) = delete;
  void after(std::chrono::milliseconds delay, std::function<void()> work) override;
  void stop() override;

 private:
  std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

enum class Takeover : std::uint8_t { undecided = 0, by_ui = 1, by_backend = 2 };

// The managed state of the hand-off (command key "splash"). It lives for the run.
class LaunchState {
 public:
  struct Fields {
    std::optional<LaunchMessage> ready;  // the last ready message from "main"
    bool handed_off = false;
    bool splash_closed = false;
    bool splash_page_seen = false;  // under `--headless`: the splash's page attached once
  };

  explicit LaunchState(Delays delays = {}, std::unique_ptr<Scheduler> scheduler = std::make_unique<ThreadScheduler>());
  // Stops the watchdogs first: none may act on the state once it is gone.
  ~LaunchState();
  LaunchState(const LaunchState&) = delete;
  LaunchState& operator=(const LaunchState&) = delete;

  class Locked {
   public:
    Fields& operator*() const { return *fields_; }
    Fields* operator->() const { return fields_; }

   private:
    friend class LaunchState;
    Locked(std::mutex& m, Fields& f) : lock_(m), fields_(&f) {}
    std::unique_lock<std::mutex> lock_;
    Fields* fields_;
  };
  Locked lock() { return Locked(mutex_, fields_); }

  // Moves only from undecided, by compare-and-swap; answers the value found.
  Takeover try_take(Takeover by);
  Takeover takeover() const { return Takeover(takeover_.load()); }

  const Delays& delays() const { return delays_; }
  Scheduler& scheduler() { return *scheduler_; }
  // Ends the watchdogs: those waiting never act, one acting now is waited for.
  void stop_watchdogs() { scheduler_->stop(); }

 private:
  Delays delays_;
  std::unique_ptr<Scheduler> scheduler_;
  std::mutex mutex_;
  Fields fields_;
  std::atomic<std::uint8_t> takeover_{0};
};

// ---- decisions (under the lock) ---------------------------------------------

// What a launch message from the window decides; changes the fields.
std::vector<LaunchAction> decide_message(LaunchState::Fields& fields, std::string_view window,
                                         const LaunchMessage& message);
// The hand-off, once: "handoff" to "main", the further actions, the reveal watchdog;
// nothing at all when it happened before.
std::vector<LaunchAction> begin_handoff(LaunchState::Fields& fields, std::vector<LaunchAction> further);

// ---- commands ----------------------------------------------------------------

// True when the splash hand-off runs under the user interface's control; false when
// the main page must show itself without a splash.
bool launch_splash(App& app, LaunchState& state, std::string_view window);
void launch_message(App& app, LaunchState& state, std::string_view window, const LaunchMessage& message);
// Shows "main" if it exists ("fade" is the page's business).
void show_window(App& app);
// Under `--headless` a browser opens only the pages it is given. A main page that
// attaches before any splash page did has no splash to hand off from: the splash is
// given up at once, so the page shows itself instead of waiting for the watchdogs.
void headless_page_attached(App& app, std::string_view label);

// ---- actions and watchdogs ------------------------------------------------------

void run_actions(App& app, LaunchState& state, const std::vector<LaunchAction>& actions);
// The one warning when the splash could not be opened over the main window; the
// launch then goes on in the main window alone.
void splash_not_opened();

// Destroys the splash if it exists, without a close request.
void close_splash(App& app);

// The watchdogs' bodies, after their delay. The take-over watchdog looks the
// state up itself; without one it takes over at once.
void takeover_watchdog(App& app);
void ready_watchdog(App& app, LaunchState& state);
void handoff_watchdog(App& app, LaunchState& state);
void reveal_watchdog(App& app);

// Set-up's call, once per run: arms the take-over watchdog on the registered
// state's scheduler. Does nothing when no LaunchState is registered.
void spawn_takeover_watchdog(App& app);

}  // namespace vorn::launch
