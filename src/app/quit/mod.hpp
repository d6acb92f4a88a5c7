#pragma once
// Quitting: every exit request and every window's close request asks here first.
// Nothing running lets it through; a running clone holds it and asks the user
// ("quit-confirm"); other operations (or a confirmed quit) hold it while every
// operation is cancelled ("quit-stopping") and a stop thread asks for the exit
// once they have ended or the stop limit (2 s) has passed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "git/run/net_run.hpp"

namespace vorn {
class App;
}

namespace vorn::quit {

enum class QuitPhase : std::uint8_t { idle = 0, confirming = 1, stopping = 2, done = 3 };

inline constexpr std::string_view confirm_event = "quit-confirm";
inline constexpr std::string_view stopping_event = "quit-stopping";

// The managed quit state; the phase and the stop instant each behind its own lock.
class QuitState {
 public:
  using Clock = std::chrono::steady_clock;

  explicit QuitState(std::chrono::milliseconds stop_limit = std::chrono::seconds(2)) : stop_limit_(stop_limit) {}
  // Waits for the stop thread.
  ~QuitState() { join_stop_thread(); }
  QuitState(const QuitState&) = delete;
  QuitState& operator=(const QuitState&) = delete;

  class Phase {
   public:
    QuitPhase get() const { return *phase_; }
    void set(QuitPhase phase) { *phase_ = phase; }
    void unlock() { lock_.unlock(); }

   private:
    friend class QuitState;
    Phase(std::mutex& m, QuitPhase& p) : lock_(m), phase_(&p) {}
    std::unique_lock<std::mutex> lock_;
    QuitPhase* phase_;
  };
  Phase lock_phase() { return Phase(phase_mutex_, phase_); }
  QuitPhase phase() {
    std::lock_guard lock(phase_mutex_);
    return phase_;
  }

  std::optional<Clock::time_point> stop_started() const {
    std::lock_guard lock(stop_mutex_);
    return stop_started_;
  }
  void set_stop_started(Clock::time_point at) {
    std::lock_guard lock(stop_mutex_);
    stop_started_ = at;
  }
  // How long stopping may take before the exit goes ahead anyway.
  std::chrono::milliseconds stop_limit() const { return stop_limit_; }

  // The stop thread ("quit-stop"): started once; the exit sequence waits for it.
  void start_stop_thread(std::function<void()> body);
  void join_stop_thread();

 private:
  const std::chrono::milliseconds stop_limit_;
  std::mutex phase_mutex_;
  QuitPhase phase_ = QuitPhase::idle;
  mutable std::mutex stop_mutex_;
  std::optional<Clock::time_point> stop_started_;
  std::mutex thread_mutex_;
  std::thread stop_thread_;
};

// The kinds of the running operations, in the kinds' order, each once.
std::vector<git::OperationKind> kinds_of(const std::vector<git::OpKey>& keys);
// The count of running clones as "quit-confirm" carries it (at most 4294967295).
std::uint32_t clone_count(const std::vector<git::OpKey>& keys);

// True when the exit (or the window's close) must be held back. Event-loop thread.
bool on_exit_requested(App& app);
// Entered with the phase locked; releases it. Answers whether to hold the exit.
bool stop_operations(App& app, const std::shared_ptr<QuitState>& state, QuitState::Phase& phase,
                     const std::shared_ptr<git::NetOps>& ops, bool exit_when_idle);
// Brings "main" forward and emits "quit-confirm" with the count.
void ask_confirm(App& app, std::uint32_t count);
// The stop thread's body.
void stop_thread(App& app, std::shared_ptr<git::NetOps> ops, std::shared_ptr<QuitState> state,
                 std::chrono::milliseconds limit);

// The commands. Each does nothing without the state it needs.
void confirm_quit(App& app);
void cancel_quit(App& app);

}  // namespace vorn::quit
