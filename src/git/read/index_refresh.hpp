#pragma once
// git's index refreshed after a status that found it stale. The status reader runs
// git without optional locks, so git never writes back what it learnt about files
// whose recorded stat data no longer match (after a clone or a checkout every file
// may be such): each status then reads those files again. One refresh, in the
// background and only while no command holds the repository, makes later ones fast.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/locks.hpp"
#include "git/store/index_file.hpp"

namespace vorn::git::index_refresh {

// Whether the index at `index` records stat data that git cannot trust for the work
// tree: an entry stamped in the same second as the index file or later (git rereads
// such a file on every status), or one whose file's modification second or size
// differs from the record. Entries git does not look at in the work tree (intended,
// skipped, gitlinks, conflict stages) and missing files do not count. False when the
// index is not one the index reader takes whole, and while some file is stamped with
// the current second (a refresh now would leave it untrusted). The paths in `changed`
// (sorted; the work-tree changes a status reported) do not count either: their files
// really differ, and no refresh makes their records match.
// A set `stop` ends the look early with false.
bool stale(const std::filesystem::path& work_tree, const std::filesystem::path& index,
           const std::vector<std::string>& changed = {}, const std::atomic<bool>* stop = nullptr);

class Refresher {
 public:
  Refresher() = default;
  Refresher(const Refresher&) = delete;
  Refresher& operator=(const Refresher&) = delete;
  ~Refresher();

  // Called after a status of the work tree: starts, unless one is under way there, a
  // background job that takes the repository lock when it is free (giving up at once
  // when it is held), and, when the index is stale and has changed since the last
  // refresh there, runs `git update-index -q --refresh`. git takes the index lock as
  // it always does; its failure (the lock held by another git) is ignored. `changed`
  // holds the work-tree changes the status reported (any order): a file that really
  // changed is not a reason to refresh, or every start with an edited file would
  // refresh the whole index again.
  void after_status(std::shared_ptr<RepoLocks> locks, const std::filesystem::path& work_tree,
                    std::vector<std::string> changed = {});

  // Waits until no job is under way (for tests and orderly exit).
  void wait_idle();
  // Ends the jobs under way early: a job still looking at the work tree stops
  // looking, one whose git already runs waits for it; later statuses start none.
  // For the program's exit, which then need not wait for a whole look.
  void stop();

  // The one refresher of the process.
  static Refresher& shared();

 private:
  void run(RepoLocks& locks, const std::filesystem::path& work_tree, const std::string& key,
           const std::vector<std::string>& changed);

  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
  std::map<std::string, bool> running_;                   // keyed by work tree
  std::map<std::string, index_file::Identity> refreshed_;  // the index each last refresh left
};

}  // namespace vorn::git::index_refresh
