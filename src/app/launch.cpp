/*
 * Drives a launch from the splash to the main window as a chain of timed steps. `launch_splash`
 * claims the splash for the page with an atomic value that the back end may also claim, and the
 * first claim stands. Page messages then go through `launch_message` to `decide_message`, which
 * updates the locked fields and returns actions for `run_actions`. Progress arms the next timer:
 * the claim starts the ready wait, the first ready message the hand-off wait, and the hand-off the
 * reveal wait. A watchdog that finds its step already done does nothing, because the flags in the
 * fields are set and not cleared again.
 */
#include "app/launch.hpp"


#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "bridge/hub.hpp"
#include "app/state.hpp"
#include "base/fields.hpp"
#include "base/launch_trace.hpp"
#include "base/logging.hpp"
#include "base/threads.hpp"
#include "app/window_control.hpp"

namespace vorn::launch {

namespace {

using Kind = LaunchMessage::Kind;

// Reading and writing share this table, so a name survives the round trip. A new kind needs a row
// here and a place in the error text of `from_json`, which lists the names by hand.
constexpr std::pair<Kind, std::string_view> kind_names[] = {
    {Kind::ready, "ready"},
    {Kind::listening, "listening"},
    {Kind::handoff, "handoff"},
    {Kind::closeSplash, "closeSplash"},
    {Kind::splashClosed, "splashClosed"},
};

std::string_view kind_name(Kind kind) {
  for (auto [k, name] : kind_names)
    if (k == kind) return name;
  // Reached only by a kind without a row in the table.
  return "listening";
}

// Integers pass too and are widened, so 10 is read as 10.0; a number in quotes is refused with the
// key named in the error.
double read_number(const nlohmann::json& rect, const char* key) {
  const nlohmann::json* field = fields::or_throw(fields::required(rect, key));
  if (!field->is_number()) throw std::invalid_argument(fields::wrong_type(key, "a number", fields::Punct::comma));
  return field->get<double>();
}

nlohmann::ordered_json number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// `ordered_json` keeps the order of insertion, which is what fixes the key order on the wire.
// Kinds other than ready carry nothing but "kind", even if the other members are filled.
nlohmann::ordered_json message_json(const LaunchMessage& m) {
  nlohmann::ordered_json out;
  out["kind"] = std::string(kind_name(m.kind));
  if (m.kind == Kind::ready) {
    out["status"] = m.status;
    if (m.target) {
      nlohmann::ordered_json rect;
      rect["x"] = number(m.target->x);
      rect["y"] = number(m.target->y);
      rect["width"] = number(m.target->width);
      rect["height"] = number(m.target->height);
      out["target"] = std::move(rect);
    } else {
      out["target"] = nullptr;
    }
  }
  return out;
}

// The caller shares ownership, so the window control stays alive at least as long as the returned
// pointer; `*windows_of(app)` as an argument holds it until the call returns.
std::shared_ptr<WindowControl> windows_of(App& app) { return app.window_control(); }

// A missing main window is passed over in silence; only a failed show of an existing one is
// logged.
void show_main(WindowControl& windows) {
  if (windows.exists(main_label) && !windows.show(main_label)) logging::error(logging::modules::launch, "could not show the window");
}

void close_splash_with(WindowControl& windows) {
  if (windows.exists(splash_label) && !windows.close(splash_label)) {
    logging::warn(logging::modules::launch, "could not close the launch splash");
  }
}

}  // namespace

// The result is built in a local and assigned last, so a throw leaves the caller's message as it
// was.
void from_json(const nlohmann::json& json, LaunchMessage& message) {
  using fields::or_throw;
  if (!json.is_object()) throw std::invalid_argument(fields::not_a("a launch message object"));
  const std::string name = or_throw(fields::string(json, "kind", fields::Punct::comma));
  std::optional<Kind> found;
  for (auto [k, n] : kind_names)
    if (n == name) found = k;
  if (!found) {
    throw std::invalid_argument("unknown variant `" + name +
                                "`, expected one of `ready`, `listening`, `handoff`, `closeSplash`, `splashClosed`");
  }
  LaunchMessage m = LaunchMessage::of(*found);
  if (*found == Kind::ready) {
    m.status = or_throw(fields::string(json, "status", fields::Punct::comma));
    auto target = json.find("target");
    if (target != json.end() && !target->is_null()) {
      if (!target->is_object()) throw std::invalid_argument(fields::wrong_type("target", "a rectangle", fields::Punct::comma));
      // Braces evaluate from left to right, so with several bad fields the error names the first
      // of x, y, width, height.
      m.target = LaunchRect{read_number(*target, "x"), read_number(*target, "y"), read_number(*target, "width"),
                            read_number(*target, "height")};
    }
  }
  message = std::move(m);
}

std::string message_text(const LaunchMessage& message) { return message_json(message).dump(); }

std::uint8_t LaunchAction::code() const {
  switch (kind) {
    case Kind::send:
      switch (message.kind) {
        case LaunchMessage::Kind::ready: return message.target ? 1 : 0;
        case LaunchMessage::Kind::listening: return 2;
        case LaunchMessage::Kind::handoff: return 3;
        case LaunchMessage::Kind::closeSplash: return 4;
        case LaunchMessage::Kind::splashClosed: return 5;
      }
      // Only a value outside the enum gets here; the cases above cover the named kinds.
      return 0;
    case Kind::close_splash: return 6;
    case Kind::start_handoff_watchdog: return 7;
    case Kind::start_reveal_watchdog: return 8;
    case Kind::show_main: return 9;
  }
  return 0;
}

// ---- the scheduler ----------------------------------------------------------------

void ThreadScheduler::after(std::chrono::milliseconds delay, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  // Started under the lock, so a concurrent `stop` either prevents this thread or finds it in the
  // list. A finished thread stays in the list until `stop` joins it.
  threads_.push_back(threads::spawn("launch-watchdog", [this, delay, work = std::move(work)] {
    {
      std::unique_lock lock(mutex_);
      // True means `stop` came before the delay ran out, and the work is dropped. The predicate
      // also covers a stop that came before the wait began, and spurious wake-ups.
      if (stopping_.wait_for(lock, delay, [this] { return stopped_; })) return;
    }
    // Runs without the mutex, so the work may itself call `after` or `stop`, as a watchdog does
    // when its actions arm the next one.
    work();
  }));
}

void ThreadScheduler::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Taken out of the member so that the joins below run without the mutex. A waiting thread must
    // lock it again to wake, so joining under the lock would never end.
    threads.swap(threads_);
  }
  stopping_.notify_all();
  for (auto& t : threads) {
    // A thread cannot join itself.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // stopped from its own work: it ends right after
    } else if (t.joinable()) {
      t.join();
    }
  }
}

// ---- the state ----------------------------------------------------------------------

LaunchState::LaunchState(Delays delays, std::unique_ptr<Scheduler> scheduler)
    : delays_(delays), scheduler_(std::move(scheduler)) {}

// Members are destroyed in reverse order, so the fields and their mutex would go before the
// scheduler. Without this stop, a watchdog still running could lock a destroyed mutex.
LaunchState::~LaunchState() { scheduler_->stop(); }

Takeover LaunchState::try_take(Takeover by) {
  std::uint8_t expected = 0;
  // On success `expected` stays 0, so the caller that wins gets `undecided` back. On failure it
  // receives the current holder: after `by_ui` is set, a try with `by_backend` returns `by_ui` and
  // changes nothing.
  takeover_.compare_exchange_strong(expected, std::uint8_t(by));
  return Takeover(expected);
}

// ---- decisions ------------------------------------------------------------------------

std::vector<LaunchAction> begin_handoff(LaunchState::Fields& fields, std::vector<LaunchAction> further) {
  // The splash's own message and the hand-off watchdog both come here; whichever is second gets an
  // empty list, so "main" is not told twice.
  if (fields.handed_off) return {};
  fields.handed_off = true;
  std::vector<LaunchAction> out;
  out.push_back(LaunchAction::send(main_label, LaunchMessage::of(Kind::handoff)));
  // From the watchdog, `further` holds the splash's closing, which gives: send handoff, close the
  // splash, start the reveal watchdog.
  for (auto& a : further) out.push_back(std::move(a));
  out.push_back(LaunchAction::of(LaunchAction::Kind::start_reveal_watchdog));
  return out;
}

std::vector<LaunchAction> decide_message(LaunchState::Fields& fields, std::string_view window,
                                         const LaunchMessage& message) {
  // Once the splash is given up, later messages from either window decide nothing, so a late ready
  // cannot restart the sequence.
  if (fields.splash_closed) return {};
  std::vector<LaunchAction> out;
  if (window == main_label) {
    if (message.kind == Kind::ready) {
      bool first = !fields.ready.has_value();
      // A repeated ready replaces the stored one and is passed on again, but the hand-off wait is
      // armed by the first alone and is not extended.
      fields.ready = message;
      out.push_back(LaunchAction::send(splash_label, message));
      if (first) out.push_back(LaunchAction::of(LaunchAction::Kind::start_handoff_watchdog));
    } else if (message.kind == Kind::closeSplash) {
      fields.splash_closed = true;
      out.push_back(LaunchAction::of(LaunchAction::Kind::close_splash));
    }
  } else if (window == splash_label) {
    if (message.kind == Kind::listening) {
      // Replays the stored ready to a splash that began listening after it was sent, so the pages
      // may come up in either order.
      if (fields.ready) out.push_back(LaunchAction::send(splash_label, *fields.ready));
    } else if (message.kind == Kind::handoff) {
      out = begin_handoff(fields, {});
    }
  }
  return out;
}

Delays delays_from_environment() {
  Delays delays;
  const char* raw = std::getenv("VORN_LAUNCH_TAKEOVER_MS");
  if (raw == nullptr) return delays;
  const std::string_view text(raw);
  unsigned long ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // The whole text must be a number from 1 to 600000. "5000" gives 5000 ms; "5s", "0", "600001" or
  // an empty value leave the default of 3000 ms.
  if (ec == std::errc() && end == text.data() + text.size() && ms > 0 && ms <= 600'000) delays.takeover = std::chrono::milliseconds(ms);
  return delays;
}

// ---- commands -------------------------------------------------------------------------

bool launch_splash(App& app, LaunchState& state, std::string_view window) {
  if (window != main_label || !windows_of(app)->exists(splash_label)) return false;
  // The first call wins the claim and arms the ready wait. A repeat, as after a page reload, still
  // answers true but arms no second timer.
  switch (state.try_take(Takeover::by_ui)) {
    case Takeover::undecided:
      state.scheduler().after(state.delays().ready, [&app, s = &state] { ready_watchdog(app, *s); });
      return true;
    case Takeover::by_ui:
      return true;
    case Takeover::by_backend:
      return false;
  }
  return false;
}

void launch_message(App& app, LaunchState& state, std::string_view window, const LaunchMessage& message) {
  launch_trace::note(window, kind_name(message.kind));
  std::vector<LaunchAction> actions;
  {
    auto fields = state.lock();
    actions = decide_message(*fields, window, message);
  }
  // The splash listens once its page has drawn: the shell's first frame may go.
  if (window == splash_label && message.kind == Kind::listening) windows_of(app)->page_drawn(splash_label);
  run_actions(app, state, actions);
}

void show_window(App& app) {
  launch_trace::note(main_label, "show");
  show_main(*windows_of(app));
}

void headless_page_attached(App& app, std::string_view label) {
  auto state = app.try_state<LaunchState>();
  if (!state) return;
  if (label == splash_label) {
    state->lock()->splash_page_seen = true;
    return;
  }
  // The order of attachment decides: a splash page seen earlier leaves the hand-off to the normal
  // course.
  if (label != main_label || state->lock()->splash_page_seen) return;
  if (state->try_take(Takeover::by_backend) == Takeover::undecided) close_splash(app);
}

// ---- actions and watchdogs ------------------------------------------------------------

void close_splash(App& app) { close_splash_with(*windows_of(app)); }

// Runs the steps in list order; a failed send is logged and the rest still run. The caller must
// have released the state's lock.
void run_actions(App& app, LaunchState& state, const std::vector<LaunchAction>& actions) {
  for (const auto& action : actions) {
    switch (action.kind) {
      case LaunchAction::Kind::send:
        if (!app.hub().emit_to(action.label, launch_event, message_json(action.message))) {
          logging::warn(logging::modules::launch, "could not pass on a launch message");
        }
        break;
      case LaunchAction::Kind::close_splash:
        close_splash(app);
        break;
      case LaunchAction::Kind::start_handoff_watchdog:
        // The work keeps a bare pointer to the state, which holds because the state's destructor
        // stops the scheduler before its members go.
        state.scheduler().after(state.delays().handoff, [&app, s = &state] { handoff_watchdog(app, *s); });
        break;
      case LaunchAction::Kind::start_reveal_watchdog:
        state.scheduler().after(state.delays().reveal, [&app] { reveal_watchdog(app); });
        break;
      case LaunchAction::Kind::show_main:
        show_main(*windows_of(app));
        break;
    }
  }
}

void takeover_watchdog(App& app) {
  auto windows = windows_of(app);
  if (!windows->exists(main_label)) return;
  bool close = false, show = true;
  if (windows->exists(splash_label)) {
    auto state = app.try_state<LaunchState>();
    close = !state || state->try_take(Takeover::by_backend) == Takeover::undecided;
    // With a splash present, the window is shown from here only if the back end won the claim;
    // otherwise the page is in charge and both flags end up false. Without a splash, the claim is
    // left alone and only visibility counts.
    show = close;
  }
  if (show) {
    auto visible = windows->visible(main_label);
    // An unknown visibility counts as visible, so the window is not forced up on a guess.
    if (!visible || *visible) show = false;
  }
  if (close) {
    logging::warn(logging::modules::launch, "UI did not take over the launch splash in time; closing it");
    close_splash_with(*windows);
  }
  if (show) {
    logging::warn(logging::modules::launch, "UI did not show the window in time; showing it from the backend");
    if (!windows->show(main_label)) logging::error(logging::modules::launch, "could not show the window");
  }
}

void ready_watchdog(App& app, LaunchState& state) {
  std::vector<LaunchAction> actions;
  {
    auto fields = state.lock();
    if (!fields->ready && !fields->splash_closed) {
      // Set under the same lock as the check, so a ready message arriving now is either seen here
      // or ignored by `decide_message`.
      fields->splash_closed = true;
      actions = {LaunchAction::send(main_label, LaunchMessage::of(Kind::splashClosed)),
                 LaunchAction::of(LaunchAction::Kind::close_splash), LaunchAction::of(LaunchAction::Kind::show_main)};
    }
  }
  if (actions.empty()) return;
  logging::warn(logging::modules::launch, "the UI did not get the launch ready in time; closing the splash");
  run_actions(app, state, actions);
}

void handoff_watchdog(App& app, LaunchState& state) {
  std::vector<LaunchAction> actions;
  {
    auto fields = state.lock();
    actions = begin_handoff(*fields, {LaunchAction::of(LaunchAction::Kind::close_splash)});
  }
  if (actions.empty()) return;
  logging::warn(logging::modules::launch, "the launch splash did not hand off in time; handing off");
  run_actions(app, state, actions);
}

// Judges by the windows alone, not by the launch fields, so it corrects whatever the hand-off left
// behind. A hidden main window is shown before the splash is closed.
void reveal_watchdog(App& app) {
  auto windows = windows_of(app);
  if (!windows->exists(main_label)) return;
  bool splash_was_up = windows->exists(splash_label);
  auto visible = windows->visible(main_label);
  if (visible && !*visible) {
    logging::warn(logging::modules::launch, "the window was still hidden after the launch hand-off; showing it");
    if (!windows->show(main_label)) logging::error(logging::modules::launch, "could not show the window");
  }
  if (splash_was_up) {
    logging::warn(logging::modules::launch, "the launch splash was still up after the hand-off; closing it");
    close_splash_with(*windows);
  }
}

void splash_not_opened() { logging::warn(logging::modules::launch, "could not open the launch splash; launching in the main window"); }

void spawn_takeover_watchdog(App& app) {
  auto state = app.try_state<LaunchState>();
  if (!state) return;
  state->scheduler().after(state->delays().takeover, [&app] { takeover_watchdog(app); });
}

}  // namespace vorn::launch
