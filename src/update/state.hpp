#pragma once
// The program's own update: one shared record (Updates) of where it stands, the phase
// the user interface sees (UpdateState) and the steps that move it: starting a check,
// the check task, starting a download, the download task and the four synchronous
// commands. Every change of the phase is followed by one "update-state" event, sent
// after the locks are released.
//
// Locks: the task lock guards the stored download task, the state lock the state
// fields, the emit lock only orders emissions. The task lock is always taken before
// the state lock; the emit lock only while neither is held. Tasks carry the
// generation current at their start and apply a result only while it is unchanged.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "update/facility.hpp"

namespace vorn::update {

struct UpdateRelease {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // RFC 3339 without fractional seconds
  bool operator==(const UpdateRelease&) const = default;
};

enum class Phase : std::uint8_t { idle, checking, upToDate, checkFailed, downloading, available, downloadFailed, ready };
std::string_view phase_name(Phase phase);

struct UpdateState {
  Phase phase = Phase::idle;
  std::int64_t checked_at = 0;           // upToDate, checkFailed
  std::optional<UpdateRelease> release;  // downloading, available, downloadFailed, ready
  std::uint64_t received = 0;            // downloading
  std::optional<std::uint64_t> total;    // downloading
  bool operator==(const UpdateState&) const = default;
};

// The one JSON object of `update_state` and of every "update-state" event: "phase"
// first, then the phase's own keys in order; absent values are null.
nlohmann::ordered_json to_json(const UpdateState& state);
std::string to_json_text(const UpdateState& state);

// The release record of an answer; the date in the answer's own offset.
UpdateRelease release_of(const Answer& answer);
std::string format_date(const PublishedAt& at);

// What the record needs of the application: sending the event and running a task on
// the blocking pool (check and download tasks block in the network).
struct Host {
  std::function<bool(const nlohmann::ordered_json& payload)> send;
  std::function<void(std::function<void()>)> spawn;
};

// The clocks, injected by tests.
struct Clock {
  std::function<std::chrono::system_clock::time_point()> wall = [] { return std::chrono::system_clock::now(); };
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
};

// The automatic checks: the first this long after the checker starts, then each this
// long after the previous start.
struct Schedule {
  std::chrono::milliseconds first{10'000};
  std::chrono::milliseconds every{21'600'000};
};

// Progress events of one download come at most this often, besides the first and last.
inline constexpr std::chrono::milliseconds progress_interval{200};

class Updates : public std::enable_shared_from_this<Updates> {
 public:
  // A null facility means updates are off in this build: every command but the
  // cancel refuses with updatesOff and nothing is checked.
  Updates(Host host, std::shared_ptr<Facility> facility, Clock clock = {});
  ~Updates();
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  bool enabled() const { return facility_ != nullptr; }
  Facility& facility() { return *facility_; }

  UpdateState snapshot() const;
  // Sends "update-state" with a fresh snapshot; never with the task or state lock held.
  void emit();

  // Moves idle, upToDate, checkFailed, available or downloadFailed to checking and
  // starts a check task; nothing in the other phases.
  void start_check();

  // The commands (the invoke handler's thread).
  Result<std::string> update_state();
  Status check_for_updates();
  Status download_update();
  void cancel_update_download();

  // The install's first step: the package taken out and a copy of the answer, only
  // in phase ready; otherwise noUpdateReady.
  struct Taken {
    UpdateRelease release;
    Answer answer;
    std::string package;
  };
  Result<Taken> take_package();
  // After a failed install: back to available with the release, if still ready; one event.
  void install_failed(const UpdateRelease& release);

  // The automatic checker: sleeps on the schedule, ends for good once it finds the
  // phase ready or the record shuts down. Runs on a thread of its own, never joined.
  void start_checker(Schedule schedule);
  // Wakes the checker's sleeps and stops every transfer; tasks then end on their own.
  void shutdown();
  bool stopping() const { return stopping_.load(); }
  // Waits until no task runs (tests and the exit step).
  void wait_idle();

  // The checker's sleep: false when the record shut down meanwhile. Tests replace it.
  using Sleep = std::function<bool(std::chrono::milliseconds)>;
  void set_sleep(Sleep sleep);

 private:
  struct DownloadTask {
    std::shared_ptr<std::atomic<bool>> cancel;
  };

  void check_task(std::uint64_t generation);
  // Entered with both locks held (by value: the caller's guards move in); releases them.
  void start_download(std::unique_lock<std::mutex> task, std::unique_lock<std::mutex> state,
                      const UpdateRelease& release, Answer answer);
  void download_task(Answer answer, std::uint64_t generation, std::shared_ptr<std::atomic<bool>> cancel);
  void run_task(std::function<void()> body);
  bool guard_holds(std::uint64_t generation, Phase phase) const { return generation_ == generation && state_.phase == phase; }
  std::int64_t now_seconds() const;
  bool sleep_for(std::chrono::milliseconds span);

  Host host_;
  std::shared_ptr<Facility> facility_;
  Clock clock_;

  mutable std::mutex task_lock_;
  std::optional<DownloadTask> download_task_;

  mutable std::mutex state_lock_;
  UpdateState state_;
  std::optional<UpdateState> previous_;
  std::optional<Answer> pending_update_;
  std::optional<std::string> cancelled_version_;
  std::optional<std::string> package_;
  std::uint64_t generation_ = 0;

  std::mutex emit_lock_;

  // Shutdown and the tasks in flight.
  std::atomic<bool> stopping_{false};
  std::mutex life_lock_;
  std::condition_variable life_changed_;
  int running_tasks_ = 0;
  std::vector<std::shared_ptr<std::atomic<bool>>> transfers_;
  Sleep sleep_;
};

}  // namespace vorn::update
