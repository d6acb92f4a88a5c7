#pragma once
// The profile-sync worker: one thread for the whole run that brings each grouped
// repository's shared configuration in line with its top-level group's profile,
// from the queue of ProfileSync. It never waits for a busy repository: it tries its
// operation lock and comes back 250 ms later.

#include <atomic>
#include <chrono>
#include <functional>

#include "base/locks.hpp"
#include "git/run/net_ops.hpp"
#include "profile_sync/profile_sync.hpp"

namespace vorn::settings {
class Store;
}

namespace vorn::profile_sync {

// How long a busy repository waits before it is tried again.
inline constexpr std::chrono::milliseconds retry_delay{250};

// What a test run of the worker observes and how it ends; the program's worker has none.
struct WorkerHooks {
  // Set while holding the queue lock, then ProfileSync::wake(): the loop returns.
  std::atomic<bool> stop{false};
  // After the start fill, each recompute and each batch.
  std::function<void()> after_step;
};

// The worker's loop; never returns.
[[noreturn]] void run(ProfileSync& sync, settings::Store& store, RepoLocks& locks, git::NetOps& net);

// The same loop, returning once the hooks' stop flag is set.
void run_until(ProfileSync& sync, settings::Store& store, RepoLocks& locks, git::NetOps& net, WorkerHooks& hooks);

}  // namespace vorn::profile_sync
