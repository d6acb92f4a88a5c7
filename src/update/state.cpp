/*
 * Runs checking, downloading and handing over an update as one state machine, and sends each state
 * to the host as JSON. A check that finds a release goes straight on to its download, unless the
 * user cancelled that version; the finished package waits for take_package. Work runs in host
 * tasks that carry a generation number, and guard_holds is asked before their results touch the
 * state, so outdated ones are dropped. Where both are needed, task_lock_ is taken before
 * state_lock_, and emit() is called with neither held because it locks the state itself.
 */
#include "update/state.hpp"

#include <cstdio>
#include <thread>
#include <utility>

#include "base/logging.hpp"

namespace vorn::update {
namespace {

constexpr logging::Module log_module{"src/update"};

void warn(std::string_view message, std::optional<Failure> failure = std::nullopt) {
  if (failure)
    logging::warn(log_module, message, {logging::LogField::text_of(failure_reason(*failure))});
  else
    logging::warn(log_module, message);
}

// Missing notes or dates are written as null, so the keys are present in every release object.
nlohmann::ordered_json release_json(const UpdateRelease& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = r.version;
  out["notes"] = r.notes ? nlohmann::ordered_json(*r.notes) : nlohmann::ordered_json(nullptr);
  out["date"] = r.date ? nlohmann::ordered_json(*r.date) : nlohmann::ordered_json(nullptr);
  return out;
}

// Starts from a fresh state, so the byte counts and check time of the phase before do not leak
// into the new one.
UpdateState with_release(Phase phase, UpdateRelease release) {
  UpdateState s;
  s.phase = phase;
  s.release = std::move(release);
  return s;
}

}  // namespace

std::string_view failure_reason(Failure failure) {
  switch (failure) {
    case Failure::emptyEndpoints: return "emptyEndpoints";
    case Failure::io: return "io";
    case Failure::semver: return "semver";
    case Failure::serialization: return "serialization";
    case Failure::releaseNotFound: return "releaseNotFound";
    case Failure::unsupportedArch: return "unsupportedArch";
    case Failure::unsupportedOs: return "unsupportedOs";
    case Failure::urlParse: return "urlParse";
    case Failure::network: return "network";
    case Failure::targetNotFound: return "targetNotFound";
    case Failure::signature: return "signature";
    case Failure::other:
    // A stopped transfer has no name of its own and shares "other".
    case Failure::stopped: return "other";
  }
  return "other";
}

std::string_view phase_name(Phase phase) {
  switch (phase) {
    case Phase::idle: return "idle";
    case Phase::checking: return "checking";
    case Phase::upToDate: return "upToDate";
    case Phase::checkFailed: return "checkFailed";
    case Phase::downloading: return "downloading";
    case Phase::available: return "available";
    case Phase::downloadFailed: return "downloadFailed";
    case Phase::ready: return "ready";
  }
  return "idle";
}

nlohmann::ordered_json to_json(const UpdateState& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["phase"] = phase_name(s.phase);
  switch (s.phase) {
    case Phase::idle:
    case Phase::checking: break;
    case Phase::upToDate:
    case Phase::checkFailed: out["checkedAt"] = s.checked_at; break;
    case Phase::downloading:
      out["release"] = release_json(s.release.value_or(UpdateRelease{}));
      out["received"] = s.received;
      out["total"] = s.total ? nlohmann::ordered_json(*s.total) : nlohmann::ordered_json(nullptr);
      break;
    case Phase::available:
    case Phase::downloadFailed:
    case Phase::ready: out["release"] = release_json(s.release.value_or(UpdateRelease{})); break;
  }
  return out;
}

std::string to_json_text(const UpdateState& state) { return to_json(state).dump(); }

std::string format_date(const PublishedAt& at) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", at.year, at.month, at.day, at.hour, at.minute,
                at.second);
  std::string out = text;
  if (at.offset_seconds == 0) return out + "Z";
  // The sign is split off before dividing, or the remainder would carry a minus too. -19800
  // becomes 19800, giving 5 hours and 1800 / 60 = 30 minutes: "-05:30".
  const std::int32_t whole = at.offset_seconds < 0 ? -at.offset_seconds : at.offset_seconds;
  std::snprintf(text, sizeof text, "%c%02d:%02d", at.offset_seconds < 0 ? '-' : '+', whole / 3600, (whole % 3600) / 60);
  return out + text;
}

UpdateRelease release_of(const Answer& answer) {
  return {answer.version, answer.notes, answer.date ? std::optional(format_date(*answer.date)) : std::nullopt};
}

Updates::Updates(Host host, std::shared_ptr<Facility> facility, Clock clock)
    : host_(std::move(host)), facility_(std::move(facility)), clock_(std::move(clock)) {}

Updates::~Updates() = default;

UpdateState Updates::snapshot() const {
  std::lock_guard g(state_lock_);
  return state_;
}

void Updates::emit() {
  // Held over both the snapshot and the send, so an older state cannot reach the host after a
  // newer one. Two quick changes may show up as the same state sent twice.
  std::lock_guard e(emit_lock_);
  UpdateState now = snapshot();
  bool sent = false;
  try {
    sent = host_.send && host_.send(to_json(now));
  } catch (const std::exception&) {
    sent = false;
  }
  if (!sent) warn("could not emit update-state");
}

std::int64_t Updates::now_seconds() const {
  auto since = clock_.wall().time_since_epoch();
  // A wall clock set before 1970 reads as 0, not as a negative time.
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

void Updates::run_task(std::function<void()> body) {
  {
    // Counted before the spawn, so a wait_idle that follows at once already sees the task.
    std::lock_guard g(life_lock_);
    ++running_tasks_;
  }
  // The task owns a reference, so the object outlives its body. This needs an Updates that is held
  // by a shared_ptr.
  auto self = shared_from_this();
  host_.spawn([self, body = std::move(body)] {
    body();
    {
      std::lock_guard g(self->life_lock_);
      --self->running_tasks_;
    }
    self->life_changed_.notify_all();
  });
}

void Updates::start_check() {
  std::uint64_t generation = 0;
  {
    std::lock_guard g(state_lock_);
    const Phase found = state_.phase;
    // A new check neither interrupts running work nor throws away a package that is ready.
    if (found == Phase::checking || found == Phase::downloading || found == Phase::ready) return;
    generation = ++generation_;
    UpdateState old = std::exchange(state_, UpdateState{Phase::checking});
    // An offer already made is set aside together with its pending_update_, so that a failed check
    // can bring it back. From other phases there is nothing worth keeping.
    if (found == Phase::available || found == Phase::downloadFailed) {
      previous_ = std::move(old);
    } else {
      previous_.reset();
      pending_update_.reset();
    }
  }
  emit();
  run_task([self = shared_from_this(), generation] { self->check_task(generation); });
}

void Updates::check_task(std::uint64_t generation) {
  // Runs without any lock, so snapshots and cancels go on while the network is slow.
  auto outcome = facility_->check(stopping_);
  if (!outcome) warn("update check failed", outcome.error());
  std::optional<UpdateRelease> release;
  if (outcome && *outcome) release = release_of(**outcome);

  std::unique_lock task(task_lock_);
  std::unique_lock state(state_lock_);
  const std::int64_t checked_at = now_seconds();
  if (guard_holds(generation, Phase::checking)) {
    std::optional<UpdateState> taken = std::exchange(previous_, std::nullopt);
    if (!outcome) {
      // The earlier offer returns instead of checkFailed; pending_update_ was left in place for
      // it, so it can still be downloaded.
      if (taken) {
        state_ = std::move(*taken);
      } else {
        state_ = UpdateState{Phase::checkFailed, checked_at};
      }
    } else if (!*outcome) {
      pending_update_.reset();
      state_ = UpdateState{Phase::upToDate, checked_at};
    } else {
      pending_update_ = **outcome;
      // A version the user cancelled is only offered again, not fetched. A different version
      // starts downloading at once.
      if (cancelled_version_ && *cancelled_version_ == release->version) {
        state_ = with_release(Phase::available, std::move(*release));
      } else {
        // Both locks move along. start_download releases them and emits, so the unlocks below must
        // be skipped.
        start_download(std::move(task), std::move(state), *release, std::move(**outcome));
        return;
      }
    }
  }
  state.unlock();
  task.unlock();
  emit();
}

// Expects both locks held. state_lock_ is released early, but task_lock_ stays until
// download_task_ is stored: otherwise a cancel could come between the spawn and the store and find
// no flag to set.
void Updates::start_download(std::unique_lock<std::mutex> task, std::unique_lock<std::mutex> state,
                             const UpdateRelease& release, Answer answer) {
  const std::uint64_t generation = ++generation_;
  package_.reset();
  state_ = with_release(Phase::downloading, release);
  state.unlock();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard g(life_lock_);
    // A use count of one means only this list still holds the flag, so its transfer is over.
    std::erase_if(transfers_, [](const auto& flag) { return flag.use_count() == 1; });
    transfers_.push_back(cancel);
    // shutdown sets stopping_ and the listed flags under this same lock. A download registered
    // after that would miss the signal, so it raises its own flag.
    if (stopping_.load()) cancel->store(true);
  }
  run_task([self = shared_from_this(), answer = std::move(answer), generation, cancel]() mutable {
    self->download_task(std::move(answer), generation, std::move(cancel));
  });
  download_task_ = DownloadTask{cancel};
  task.unlock();
  emit();
}

void Updates::download_task(Answer answer, std::uint64_t generation, std::shared_ptr<std::atomic<bool>> cancel) {
  std::optional<std::chrono::steady_clock::time_point> last_progress;
  ChunkFn chunk = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
    bool changed = false;
    {
      std::lock_guard g(state_lock_);
      if (guard_holds(generation, Phase::downloading)) {
        // length is the size of this piece, not a running total.
        state_.received += length;
        state_.total = total;
        changed = true;
      }
    }
    if (!changed) return;
    const auto now = clock_.monotonic();
    // The first piece is reported at once, later ones only after progress_interval. The counters
    // in state_ grow in between all the same.
    const bool due = !last_progress || (now > *last_progress && now - *last_progress >= progress_interval);
    if (!due) return;
    last_progress = now;
    emit();
  };
  auto bytes = facility_->download(answer, chunk, *cancel);
  // A stopped task makes no change, sends no event and writes no log.
  if (!bytes && bytes.error() == Failure::stopped) return;
  if (!bytes) warn("update download failed", bytes.error());
  {
    std::lock_guard g(state_lock_);
    if (guard_holds(generation, Phase::downloading)) {
      UpdateRelease release = state_.release.value_or(UpdateRelease{});
      if (bytes) {
        // Stored under the same lock as the phase, so a state that turns ready has its package in
        // place.
        package_ = std::move(*bytes);
        state_ = with_release(Phase::ready, std::move(release));
      } else {
        state_ = with_release(Phase::downloadFailed, std::move(release));
      }
    }
  }
  // Not held back by the progress interval, so the final phase goes out even right after a
  // progress event.
  emit();
}

Result<std::string> Updates::update_state() {
  if (!enabled()) return std::unexpected(CommandError::refused(ErrorCode::updatesOff));
  return to_json_text(snapshot());
}

Status Updates::check_for_updates() {
  if (!enabled()) return std::unexpected(CommandError::refused(ErrorCode::updatesOff));
  start_check();
  return {};
}

Status Updates::download_update() {
  if (!enabled()) return std::unexpected(CommandError::refused(ErrorCode::updatesOff));
  std::unique_lock task(task_lock_);
  std::unique_lock state(state_lock_);
  if (state_.phase != Phase::available && state_.phase != Phase::downloadFailed)
    return std::unexpected(CommandError::refused(ErrorCode::noUpdateToDownload));
  UpdateRelease release = state_.release.value_or(UpdateRelease{});
  if (!pending_update_) return std::unexpected(CommandError::refused(ErrorCode::noUpdateToDownload));
  Answer answer = *pending_update_;
  // Asking for the download lifts the earlier cancel, so later checks may fetch this version by
  // themselves again.
  cancelled_version_.reset();
  start_download(std::move(task), std::move(state), release, std::move(answer));
  return {};
}

void Updates::cancel_update_download() {
  bool stopped_download = false;
  {
    std::lock_guard task(task_lock_);
    // Emptying the slot and raising the flag happen whatever the phase is; the flag asks the
    // facility to stop.
    if (auto stored = std::exchange(download_task_, std::nullopt)) stored->cancel->store(true);
    std::lock_guard state(state_lock_);
    if (state_.phase == Phase::downloading) {
      UpdateRelease release = state_.release.value_or(UpdateRelease{});
      // The running task may still deliver a piece or a result before it sees the flag. The new
      // generation makes these stale, even if another download has begun by then.
      ++generation_;
      cancelled_version_ = release.version;
      package_.reset();
      state_ = with_release(Phase::available, std::move(release));
      stopped_download = true;
    }
  }
  if (stopped_download) emit();
}

Result<Updates::Taken> Updates::take_package() {
  std::lock_guard g(state_lock_);
  if (state_.phase != Phase::ready) return std::unexpected(CommandError::refused(ErrorCode::noUpdateReady));
  // The package is moved out while the phase stays ready, so a second call finds none and is
  // refused.
  std::optional<std::string> package = std::exchange(package_, std::nullopt);
  if (!package || !pending_update_) return std::unexpected(CommandError::refused(ErrorCode::noUpdateReady));
  return Taken{state_.release.value_or(UpdateRelease{}), *pending_update_, std::move(*package)};
}

void Updates::install_failed(const UpdateRelease& release) {
  {
    std::lock_guard g(state_lock_);
    // Acts only if the same release is still ready. pending_update_ is kept, so the user can
    // download it again.
    if (state_.phase == Phase::ready && state_.release == release) {
      package_.reset();
      state_ = with_release(Phase::available, release);
    }
  }
  emit();
}

void Updates::set_sleep(Sleep sleep) {
  std::lock_guard g(life_lock_);
  sleep_ = std::move(sleep);
}

// True when the whole span has passed, false when shutdown cut it short.
bool Updates::sleep_for(std::chrono::milliseconds span) {
  Sleep custom;
  {
    // Copied so that the custom sleep runs without life_lock_, which shutdown needs.
    std::lock_guard g(life_lock_);
    custom = sleep_;
  }
  if (custom) return custom(span) && !stopping_.load();
  std::unique_lock g(life_lock_);
  // The condition filters out other wake-ups, such as the notification each finished task sends.
  return !life_changed_.wait_for(g, span, [&] { return stopping_.load(); });
}

void Updates::start_checker(Schedule schedule) {
  if (!enabled()) return;
  auto self = shared_from_this();
  try {
    // The detached thread holds a reference to the object until a sleep returns false or a package
    // is ready.
    std::thread([self, schedule] {
      if (!self->sleep_for(schedule.first)) return;
      for (;;) {
        if (self->snapshot().phase == Phase::ready) return;
        self->start_check();
        if (!self->sleep_for(schedule.every)) return;
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

void Updates::shutdown() {
  {
    std::lock_guard g(life_lock_);
    // Set under the lock, so a sleeper between its test and its wait cannot miss the notification.
    // Running tasks are only told to stop; wait_idle is what waits for them.
    stopping_.store(true);
    for (auto& flag : transfers_) flag->store(true);
  }
  life_changed_.notify_all();
}

void Updates::wait_idle() {
  std::unique_lock g(life_lock_);
  // A check that leads to a download counts the new task before its own count drops, so the sum
  // does not touch zero in between.
  life_changed_.wait(g, [&] { return running_tasks_ == 0; });
}

}  // namespace vorn::update
