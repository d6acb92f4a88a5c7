#pragma once
// One operation lock per repository: commands that change a repository take it
// for the length of their body, so two of them never change one repository at once.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.hpp"

namespace vorn {

struct RepoLockCell {
  std::mutex mutex;
  bool busy = false;
  std::condition_variable freed;
};

// Proof of holding one repository's lock; dropping it releases the lock.
class RepoLockGuard {
 public:
  explicit RepoLockGuard(std::shared_ptr<RepoLockCell> cell) : cell_(std::move(cell)) {}
  RepoLockGuard(RepoLockGuard&& other) noexcept = default;
  RepoLockGuard& operator=(RepoLockGuard&& other) noexcept;
  RepoLockGuard(const RepoLockGuard&) = delete;
  RepoLockGuard& operator=(const RepoLockGuard&) = delete;
  ~RepoLockGuard() { release(); }

 private:
  void release();
  std::shared_ptr<RepoLockCell> cell_;
};

class RepoLocks {
 public:
  // Waits, without a time limit, until the repository's lock is free and takes it.
  // A path that is not absolute or cannot be made canonical is refused with notARepo.
  Result<RepoLockGuard> acquire(std::string_view path);
  // Takes the lock when it is free; answers nothing at once when it is held.
  Result<std::optional<RepoLockGuard>> try_acquire(std::string_view path);
  Result<std::shared_ptr<RepoLockCell>> cell_for(std::string_view path);
  // How many repositories have been locked during the run (entries are never removed).
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<RepoLockCell>> cells_;
};

// A mutex that becomes unusable once a holder leaves its scope through an exception:
// what it guards may then be half changed, so every later lock() is refused.
class PoisoningMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    ~Guard();
    // False only for a guard that was moved from.
    bool held() const { return lock_.owns_lock(); }

   private:
    friend class PoisoningMutex;
    Guard(PoisoningMutex& owner, std::unique_lock<std::mutex> lock);
    PoisoningMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_;
  };
  // The guard, or none once the mutex is poisoned.
  std::optional<Guard> lock();
  // The mutex itself, poisoned or not, for a teardown that must run either way.
  std::unique_lock<std::mutex> lock_unchecked() { return std::unique_lock(mutex_); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace vorn
