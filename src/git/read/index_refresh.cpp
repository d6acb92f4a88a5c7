/*
 * Decides whether git's index holds stat records worth refreshing and, if so, has git refresh them
 * on a detached background thread. after_status() starts at most one job per work tree; run()
 * takes the repository lock, compares the index with the one the last refresh left, asks stale(),
 * and only then runs git. The mutex guards the two maps, while the atomic stop flag is also read
 * without it, inside the walk. Jobs use the refresher itself, so it must outlive them.
 */
#include "git/read/index_refresh.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <functional>

#include "base/threads.hpp"
#include "git/run/cli.hpp"
#include "git/store/repo.hpp"

namespace vorn::git::index_refresh {

namespace {

constexpr std::uint32_t kGitlink = 0160000;

}  // namespace

bool stale(const std::filesystem::path& work_tree, const std::filesystem::path& index,
           const std::vector<std::string>& changed, const std::atomic<bool>* stop) {
  const auto loaded = index_file::load(index);
  if (!loaded || !loaded->exists) return false;
  // Cut to whole seconds to compare with the entries' second stamps: an index written at 100.7 s
  // counts as 100, so an entry stamped 100 is already untrusted.
  const std::int64_t index_second = loaded->identity.modified_ns / 1'000'000'000;
  const std::int64_t now = std::int64_t(std::time(nullptr));
  bool found = false, settles = true;
  std::string path = work_tree.native();
  if (!path.empty() && path.back() != '/') path += '/';
  const std::size_t root = path.size();
  const bool whole = index_file::walk(loaded->bytes, [&](const index_file::Entry& entry) {
    // The walk itself is not broken off: once `settles` is false the remaining entries return here
    // without an lstat, and the result is false whatever was found before.
    if (stop && stop->load(std::memory_order_relaxed)) settles = false;
    if (!settles || entry.stage != 0 || entry.intent_to_add || entry.skip_worktree || entry.mode == kGitlink) return;
    if (std::ranges::binary_search(changed, entry.name, std::less<>{})) return;
    path.resize(root);
    path.append(entry.name);
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return;
    // A file stamped this second would still be untrusted after a refresh now: the
    // refresh waits for a later status.
    if (std::int64_t(st.st_mtim.tv_sec) >= now) settles = false;
    // Both sides are compared as 32 bits, the width of the index's own fields, so a file of 4 GiB
    // + 10 bytes matches a recorded size of 10.
    found = found || std::int64_t(entry.modified_s) >= index_second ||
            std::uint32_t(st.st_mtim.tv_sec) != entry.modified_s || std::uint32_t(st.st_size) != entry.size;
  });
  return whole && found && settles;
}

Refresher::~Refresher() {
  // The flag goes first so that jobs cut their look short; the wait must follow because detached
  // threads still use the members.
  stop();
  wait_idle();
}

void Refresher::stop() { stopping_.store(true); }

Refresher& Refresher::shared() {
  static Refresher refresher;
  return refresher;
}

void Refresher::after_status(std::shared_ptr<RepoLocks> locks, const std::filesystem::path& work_tree,
                             std::vector<std::string> changed) {
  std::lock_guard lock(mutex_);
  const std::string key = work_tree.lexically_normal().string();
  if (stopping_.load() || running_[key]) return;
  running_[key] = true;
  // stale() looks paths up by binary search, so the caller's arbitrary order has to be sorted
  // before the job gets the list.
  std::ranges::sort(changed);
  // The job touches nothing of the refresher after it said it ended, under the mutex.
  std::thread([this, locks = std::move(locks), work_tree, key, changed = std::move(changed)] {
    run(*locks, work_tree, key, changed);
  }).detach();
}

void Refresher::run(RepoLocks& locks, const std::filesystem::path& work_tree, const std::string& key,
                    const std::vector<std::string>& changed) {
  // The inner lambda gives every early return the same way out: `held` is released as it ends, and
  // only then is the work tree marked idle below.
  [&] {
    // Work for later statuses, not for this one's caller: it yields to the commands.
    threads::lower_this_thread();
    auto held = locks.try_acquire(work_tree.string());
    if (!held || !*held) return;
    auto repo = repo::open(work_tree);
    if (!repo) return;
    const std::filesystem::path index = repo::git_dir(repo->get()) / "index";
    repo->reset();
    const auto before = index_file::identity(index);
    {
      std::lock_guard lock(mutex_);
      const auto last = refreshed_.find(key);
      // The same index as the last refresh left has nothing new to offer, so the whole look at the
      // work tree is skipped.
      if (!before || (last != refreshed_.end() && last->second == *before)) return;
    }
    if (!stale(work_tree, index, changed, &stopping_)) return;
    (void)cli::collect({.folder = work_tree, .args = {"update-index", "-q", "--refresh"}, .input = "", .accepted = {.any = true}});
    // What a refresh could not fix (a file really changed) is not tried again until
    // the index changes.
    if (const auto after = index_file::identity(index)) {
      std::lock_guard lock(mutex_);
      refreshed_[key] = *after;
    }
  }();
  std::lock_guard lock(mutex_);
  running_[key] = false;
  idle_.notify_all();
}

void Refresher::wait_idle() {
  std::unique_lock lock(mutex_);
  // Finished work trees stay in the map as false, so idleness means that no value is true, not
  // that the map is empty.
  idle_.wait(lock, [&] {
    for (const auto& [key, busy] : running_)
      if (busy) return false;
    return true;
  });
}

}  // namespace vorn::git::index_refresh
