#pragma once
// Profile sync's shared state: the group profile assignment last handed to the
// worker, and the worker's queue with its wake-up signal. Other code only queues
// work here (submit, library_changed); neither call blocks beyond the queue lock.
//
// Lock order: the settings store lock before the assignments lock; the library
// lock before the queue lock. Nobody holds the queue lock together with the
// assignments lock.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorn::profiles {
struct Profile;
}

namespace vorn {

class ProfileSync {
 public:
  // Repository path (as spelled in the groups) -> profile file text, in byte order.
  using Assignments = std::map<std::string, std::string>;
  // Profile records are handed over whole and never changed afterwards.
  using ProfileRecord = std::shared_ptr<const profiles::Profile>;
  using Clock = std::chrono::steady_clock;

  struct Queue {
    std::vector<ProfileRecord> profiles;         // handed in with repositories
    std::optional<Clock::time_point> retry_at;  // when `deferred` is tried again
    std::set<std::string> pending;               // waiting for the worker, byte order
    std::set<std::string> deferred;              // found busy, waiting for retry_at
    bool library_changed = false;                // the worker recomputes the assignment
  };

  ProfileSync() = default;
  ProfileSync(const ProfileSync&) = delete;
  ProfileSync& operator=(const ProfileSync&) = delete;

  // Holding it is the right to read and change the assignment map.
  class AssignmentsGuard {
   public:
    explicit AssignmentsGuard(ProfileSync& sync) : lock_(sync.assignments_lock_), map_(sync.assignments_) {}
    Assignments& operator*() const { return map_; }
    Assignments* operator->() const { return &map_; }

   private:
    std::unique_lock<std::mutex> lock_;
    Assignments& map_;
  };
  AssignmentsGuard assignments() { return AssignmentsGuard(*this); }

  // Holding it is the right to read and change the queue; the worker waits on it.
  class QueueGuard {
   public:
    explicit QueueGuard(ProfileSync& sync) : sync_(sync), lock_(sync.queue_lock_) {}
    Queue& operator*() const { return sync_.queue_; }
    Queue* operator->() const { return &sync_.queue_; }
    // Releases the lock while waiting for `wake`, without or with a time limit.
    void wait() { sync_.wake_.wait(lock_); }
    void wait_until(Clock::time_point until) { sync_.wake_.wait_until(lock_, until); }

   private:
    ProfileSync& sync_;
    std::unique_lock<std::mutex> lock_;
  };
  QueueGuard queue() { return QueueGuard(*this); }

  // Signals `wake` once (wakes the worker when it waits).
  void wake() { wake_.notify_one(); }

 private:
  std::mutex assignments_lock_;
  Assignments assignments_;
  std::mutex queue_lock_;
  Queue queue_;
  std::condition_variable wake_;
};

namespace profile_sync {

// Queues the repositories (each once) with the profile records handed in with
// them and wakes the worker. An empty repository list queues nothing and drops
// the records.
void submit(ProfileSync& sync, const std::vector<std::string>& repos,
            std::vector<ProfileSync::ProfileRecord> profiles = {});

// The library changed: the worker recomputes the assignment map.
void library_changed(ProfileSync& sync);

// The keys present in only one map or with different profile texts, in byte
// order, each once.
std::vector<std::string> changed_repos(const ProfileSync::Assignments& a, const ProfileSync::Assignments& b);

}  // namespace profile_sync

}  // namespace vorn
