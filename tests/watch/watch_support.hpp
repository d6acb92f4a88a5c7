#pragma once
// A clock the test moves by hand, and a recorder of emitted "repo-changed" payloads
// that a test can wait on.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "watch/channel.hpp"

namespace vorn::test {

class ManualClock final : public watch::Clock {
 public:
  watch::Instant now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void wait(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
            std::optional<watch::Instant> deadline) override {
    Waiter self{&wake, lock.mutex()};
    {
      std::lock_guard guard(mutex_);
      if (deadline && now_ >= *deadline) return;
      waiters_.push_back(self);
    }
    wake.wait(lock);
    std::lock_guard guard(mutex_);
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), self));
  }
  void advance(std::chrono::milliseconds by) {
    std::vector<Waiter> waiters;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      waiters = waiters_;
    }
    // Under each waiter's own mutex, so a waiter between its check and its wait
    // cannot miss the change.
    for (auto& w : waiters) {
      std::lock_guard lock(*w.mutex);
      w.wake->notify_all();
    }
  }

 private:
  struct Waiter {
    std::condition_variable* wake;
    std::mutex* mutex;
    bool operator==(const Waiter&) const = default;
  };
  std::mutex mutex_;
  watch::Instant now_ = watch::Instant{} + std::chrono::hours(1);
  std::vector<Waiter> waiters_;
};

class Recorder {
 public:
  void operator()(const watch::RepoChanged& change) {
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(change);
    }
    cv_.notify_all();
  }
  // Waits for the n-th payload (counting from 1); none when it did not come in time.
  std::optional<watch::RepoChanged> wait_for(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [&] { return seen_.size() >= n; })) return std::nullopt;
    return seen_[n - 1];
  }
  std::vector<watch::RepoChanged> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<watch::RepoChanged> seen_;
};

}  // namespace vorn::test
