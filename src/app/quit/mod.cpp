/*
 * Decides whether an exit goes ahead, by a phase that one mutex guards. on_exit_requested and
 * confirm_quit take that lock and pass it, still held, to stop_operations, which releases it
 * before emitting and cancelling. The stop thread later sets done and asks for the exit anew, and
 * a request that finds done is let through.
 */
#include "app/quit/mod.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/context/context.hpp"
#include "base/logging.hpp"
#include "base/threads.hpp"
#include "app/window_control.hpp"

namespace vorn::quit {

void QuitState::start_stop_thread(std::function<void()> body) {
  std::lock_guard lock(thread_mutex_);
  // A finished thread stays joinable until it is joined, so a second body is dropped even when the
  // first has already ended.
  if (stop_thread_.joinable()) return;
  stop_thread_ = threads::spawn("quit-stop", std::move(body));
}

void QuitState::join_stop_thread() {
  std::thread thread;
  {
    std::lock_guard lock(thread_mutex_);
    // Moved out so that the join runs without the mutex; a second caller finds nothing joinable
    // and returns at once.
    thread = std::move(stop_thread_);
  }
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();  // the stop thread itself let go of the state last
  } else {
    thread.join();
  }
}

std::vector<git::OperationKind> kinds_of(const std::vector<git::OpKey>& keys) {
  std::vector<git::OperationKind> kinds;
  for (const auto& key : keys) kinds.push_back(key.kind());
  // std::unique drops only neighbouring duplicates, so the sort must come first: kinds 2, 1, 2
  // become 1, 2, 2 and then 1, 2.
  std::ranges::sort(kinds);
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  return kinds;
}

std::uint32_t clone_count(const std::vector<git::OpKey>& keys) {
  auto n = std::ranges::count_if(keys, [](const git::OpKey& k) { return k.variant() == git::OpKey::Variant::clone; });
  return std::uint32_t(std::min<std::uint64_t>(std::uint64_t(n), std::numeric_limits<std::uint32_t>::max()));
}

void ask_confirm(App& app, std::uint32_t count) {
  auto windows = app.window_control();
  if (windows->exists(context::main_label)) {
    bool shown = windows->show(context::main_label);
    bool restored = windows->unminimize(context::main_label);
    bool focused = windows->focus(context::main_label);
    if (!shown || !restored || !focused) logging::warn(logging::modules::quit, "could not bring the window forward");
  }
  if (!app.emit(confirm_event, nlohmann::json(count))) logging::warn(logging::modules::quit, "could not emit quit-confirm");
}

bool stop_operations(App& app, const std::shared_ptr<QuitState>& state, QuitState::Phase& phase,
                     const std::shared_ptr<git::NetOps>& ops, bool exit_when_idle) {
  auto keys = ops->snapshot();
  if (keys.empty()) {
    // After a confirmed quit the earlier exit request was already refused, so a new one is made
    // here; otherwise returning false lets the current request through.
    phase.set(QuitPhase::done);
    phase.unlock();
    if (exit_when_idle) app.request_exit();
    return false;
  }
  phase.set(QuitPhase::stopping);
  phase.unlock();
  nlohmann::json names = nlohmann::json::array();
  for (auto kind : kinds_of(keys)) names.push_back(std::string(git::operation_kind_name(kind)));
  if (!app.emit(stopping_event, names)) logging::warn(logging::modules::quit, "could not emit quit-stopping");
  // Stored before the cancel, so that the time spent cancelling counts against the stop limit when
  // on_exit works out what is left.
  state->set_stop_started(QuitState::Clock::now());
  ops->cancel_all();
  state->start_stop_thread([&app, ops, state, limit = state->stop_limit()] { stop_thread(app, ops, state, limit); });
  return true;
}

void stop_thread(App& app, std::shared_ptr<git::NetOps> ops, std::shared_ptr<QuitState> state,
                 std::chrono::milliseconds limit) {
  ops->wait_empty(limit);
  {
    // The lock ends with this block, because the exit request may lead back to on_exit_requested,
    // which locks the same non-recursive mutex.
    auto phase = state->lock_phase();
    phase.set(QuitPhase::done);
  }
  app.request_exit();
}

bool on_exit_requested(App& app) {
  auto state = app.try_state<QuitState>();
  auto ops = app.try_state<git::NetOps>();
  if (!state || !ops) return false;
  auto phase = state->lock_phase();
  switch (phase.get()) {
    case QuitPhase::idle: {
      std::uint32_t clones = clone_count(ops->snapshot());
      if (clones == 0) return stop_operations(app, state, phase, ops, false);
      phase.set(QuitPhase::confirming);
      ask_confirm(app, clones);
      return true;
    }
    case QuitPhase::confirming:
      // Counted again, as clones may have ended or started since the last question; the phase
      // stays confirming even when the count is now 0.
      ask_confirm(app, clone_count(ops->snapshot()));
      return true;
    case QuitPhase::stopping:
      return true;
    case QuitPhase::done:
      return false;
  }
  return false;
}

void confirm_quit(App& app) {
  auto state = app.try_state<QuitState>();
  auto ops = app.try_state<git::NetOps>();
  if (!state || !ops) return;
  auto phase = state->lock_phase();
  // A repeated confirmation finds stopping or done and changes nothing.
  if (phase.get() == QuitPhase::confirming) stop_operations(app, state, phase, ops, true);
}

void cancel_quit(App& app) {
  auto state = app.try_state<QuitState>();
  if (!state) return;
  auto phase = state->lock_phase();
  if (phase.get() == QuitPhase::confirming) phase.set(QuitPhase::idle);
}

}  // namespace vorn::quit
