#pragma once
// The registry of watched repositories (managed state "watchers"): one file-system
// watcher and one debounce thread ("vorn-watch") per watched path, started by
// watch_repo and stopped by unwatch_repo or by the removal of a linked worktree.

#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/store/repo.hpp"
#include "platform/fs_watcher.hpp"
#include "watch/channel.hpp"

namespace vorn::watch {

// Hands an event and its payload to every window; false when it could not.
using EmitEvent = std::function<bool(std::string_view event, const nlohmann::ordered_json& payload)>;

// Emits "repo-changed"; a failure is logged and otherwise passed over.
void emit_repo_changed(const EmitEvent& emit, const RepoChanged& change);

// The file-system watcher's handler: queues the report (or the error) and does
// nothing else. A message for a receiver that is gone is dropped.
void forward_event(const Channel::Sender& sender, platform::FsResult result);

// One watched repository.
struct WatchEntry {
  std::unique_ptr<platform::FsWatcher> watcher;
  Channel::Sender sender;
  std::shared_ptr<Channel> channel;  // for the test seam below
  std::thread thread;
};

// The registry key of a path: '\' and '/' both separate, repeated separators, "."
// components and a trailing separator do not count, and a drive letter is taken in
// one case. Other differences make other keys.
std::string registry_key(std::string_view path);

class Watchers {
 public:
  // A test gives its own clock, and a limit of watches per repository to meet the
  // system's limit.
  explicit Watchers(std::shared_ptr<Clock> clock = steady_clock(),
                    std::size_t watch_limit = std::numeric_limits<std::size_t>::max());
  ~Watchers();
  Watchers(const Watchers&) = delete;
  Watchers& operator=(const Watchers&) = delete;

  // Holding it is the right to change the registry. Leaving its scope through an
  // exception makes the registry unavailable for the rest of the run.
  using Guard = PoisoningMutex::Guard;
  // The guard, or the io error "watcher registry is unavailable".
  Result<Guard> lock();

  // Starts watching the repository at the path; nothing when it is watched already.
  Status watch(const std::string& path, std::function<void(const RepoChanged&)> emit);
  // The same with the repository opened by `open`, called only when the path is not
  // watched already (so a watched folder that is gone still answers nothing).
  Status watch(const std::string& path, const git::repo::OpenLater& open, std::function<void(const RepoChanged&)> emit);
  // Stops watching the path, if it is watched; a path that is not absolute is notARepo.
  Status unwatch(const std::string& path);
  // Stops every watch (at exit, before the windows go).
  void unwatch_all();

  std::size_t size();

  // Test seams: hands raw inotify records to the path's file-system watcher, and
  // waits until every change made before the call has been handled by its debounce
  // thread. False when the path is not watched.
  bool inject(std::string_view path, std::string records);
  bool settle(std::string_view path);

 private:
  static void stop(WatchEntry entry);

  std::shared_ptr<Clock> clock_;
  const std::size_t watch_limit_;
  PoisoningMutex mutex_;
  std::atomic<bool> limit_said_{false};
  std::map<std::string, WatchEntry> entries_;
};

// watch::lock_registry: the registry's lock.
Result<Watchers::Guard> lock_registry(Watchers& watchers);

}  // namespace vorn::watch
