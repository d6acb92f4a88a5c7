/*
 * Takes work off the queue and brings the group profile in each repository's git configuration up
 * to date. run_until records the current assignment, then loops: a library change recomputes the
 * assignment and queues the repositories that differ, while pending repositories go to process as
 * one batch. process reads the settings and profiles for the batch, and handle treats one
 * repository under its operation lock or defers it when it is busy. Errors are logged and the loop
 * carries on.
 */
#include "profile_sync/worker.hpp"

#include <sys/stat.h>

#include <set>
#include <thread>
#include <utility>

#include "git/store/repo.hpp"
#include "git/store/repo_keys.hpp"
#include "base/logging.hpp"
#include "base/paths.hpp"
#include "profiles/identity_resolve.hpp"
#include "profiles/repo_includes.hpp"
#include "profiles/repo_resolution.hpp"
#include "settings/keys.hpp"
#include "settings/repo_ai.hpp"
#include "settings/store.hpp"

namespace vorn::profile_sync {

namespace fs = std::filesystem;
using Clock = ProfileSync::Clock;
using git::identity::AiChoice;

namespace {

void log_failure(const CommandError& error) {
  logging::warn(logging::modules::profile_sync, "profile sync failed", {logging::LogField::kind(error)});
}

// The repositories being cloned, asked only when some group has a profile.
std::vector<std::string> excluded_repos(const settings::Store& store, const settings::Settings& doc) {
  bool any = std::any_of(doc.groups.begin(), doc.groups.end(), [](const auto& g) { return g.profile.has_value(); });
  if (!any) return {};
  return store.cloning_repos().value_or(std::vector<std::string>{});
}

// Records the assignment the stored groups give at the start and queues nothing. On failure the
// map is left as it was.
void fill_assignments(ProfileSync& sync, settings::Store& store) {
  auto guard = store.lock();
  if (!guard) return log_failure(guard.error());
  auto doc = settings::load(*guard);
  if (!doc) return log_failure(doc.error());
  auto map = settings::group_profiles(doc->groups, excluded_repos(store, *doc));
  *sync.assignments() = std::move(map);
}

// Takes the store lock before the assignments lock and submits after both are released, because
// the queue lock must not be held together with the assignments lock.
void recompute(ProfileSync& sync, settings::Store& store) {
  std::vector<std::string> changed;
  {
    auto guard = store.lock();
    if (!guard) return log_failure(guard.error());
    auto doc = settings::load(*guard);
    if (!doc) return log_failure(doc.error());
    auto fresh = settings::group_profiles(doc->groups, excluded_repos(store, *doc));
    auto assignments = sync.assignments();
    changed = changed_repos(*assignments, fresh);
    *assignments = std::move(fresh);
  }
  submit(sync, changed);
}

// The AI jobs registered for the repository whose key is `key`.
std::vector<git::OpKey> ai_jobs_of(const git::NetOps& net, const std::string& key) {
  std::vector<git::OpKey> out;
  for (git::OpKey& op : net.snapshot()) {
    if (op.variant() != git::OpKey::Variant::ai) continue;
    // Compares keys instead of paths, so a job started from another path with the same key is
    // found. A job whose key cannot be worked out is left out.
    auto op_key = git::identity::repo_key(op.path().string());
    if (op_key && *op_key == key) out.push_back(std::move(op));
  }
  return out;
}

bool has_ai_jobs(const git::NetOps& net) {
  for (const git::OpKey& op : net.snapshot())
    if (op.variant() == git::OpKey::Variant::ai) return true;
  return false;
}

// Read once and shared by all repositories of a batch, so each is measured against the same groups
// and profile list.
struct Batch {
  settings::Settings doc;
  std::vector<profiles::Profile> profiles;
  std::set<std::string> excluded;  // comparison keys
  std::optional<fs::path> home;
};

// stat follows symbolic links, so a link to a folder counts. A missing or unreachable path gives
// false.
bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The group profile the repository should carry, as the profile list spells it.
std::optional<std::string> wanted_profile(const Batch& batch, const std::string& path) {
  auto group = settings::top_group_of_repo(batch.doc.groups, path);
  if (!group || !group->profile) return std::nullopt;
  for (const profiles::Profile& p : batch.profiles)
    if (profiles::same_file(p.file, *group->profile, batch.home)) return p.file;
  return std::nullopt;
}

Status bring_in_line(const Batch& batch, const std::string& path) {
  auto wanted = wanted_profile(batch, path);
  auto context = git::identity::resolve_profile_paths(path, batch.profiles, {});
  auto config = git::identity::git_common_dir(path);
  if (!config) return std::unexpected(std::move(config.error()));
  auto listing = git::identity::read_config_file(*config);
  if (!listing) return std::unexpected(std::move(listing.error()));
  auto includes = git::identity::include_paths(context, *listing);
  const auto& current = includes.repoProfile;
  // Three cases: a profile not set by a group is left alone; with no profile, a write is needed
  // only if the group wants one; a profile set by a group is rewritten when the group wants none
  // or another file.
  bool write = false;
  if (current && !includes.scopeGroup)
    write = false;  // the repository's own choice
  else if (!current)
    write = wanted.has_value();
  else
    write = !wanted || !profiles::same_file(*current, *wanted, batch.home);
  if (!write) return {};
  return git::identity::write_repo_includes_in(context, *config, *listing, {git::identity::RepoScope::Kind::group, {}},
                                               wanted, {});
}

void handle(ProfileSync& sync, RepoLocks& locks, git::NetOps& net, const Batch& batch,
            const git::identity::AiChoiceOf& choice_of, const std::string& path) {
  const Clock::time_point now = Clock::now();
  if (!is_folder(path)) return;
  if (batch.excluded.contains(settings::normalize_path(path))) return;
  // Locks the main worktree, so linked worktrees of one repository share a lock. The path itself
  // serves when no main worktree is found.
  fs::path lock_path = git::repo::main_worktree(path).value_or(fs::path(path));
  auto taken = locks.try_acquire(lock_path.string());
  if (!taken) return log_failure(taken.error());
  if (!*taken) {
    auto queue = sync.queue();
    queue->deferred.insert(path);
    // The first deferral sets the time for all. If one repository is deferred at 0 ms and another
    // at 100 ms, both are tried again from 250 ms on.
    if (!queue->retry_at) queue->retry_at = now + retry_delay;
    return;
  }
  RepoLockGuard guard = std::move(**taken);

  // The repository's key matters only while AI jobs run; it is worked out once.
  std::optional<Result<std::string>> key;
  auto jobs = [&] {
    if (!has_ai_jobs(net)) return std::vector<git::OpKey>{};
    if (!key) key = git::identity::repo_key(path);
    return *key ? ai_jobs_of(net, **key) : std::vector<git::OpKey>{};
  };
  // The choices must be read before the configuration is written, since the write can change what
  // choice_of returns.
  std::vector<std::pair<git::OpKey, AiChoice>> before;
  for (git::OpKey& op : jobs())
    if (auto choice = choice_of(op.path().string())) before.emplace_back(std::move(op), *choice);

  Status result = bring_in_line(batch, path);

  // The jobs are listed again, so one that began in the meantime is checked too, with an empty
  // `then`. This also happens when the write failed; its error is logged afterwards.
  for (const git::OpKey& op : jobs()) {
    std::optional<AiChoice> then;
    for (const auto& [k, c] : before)
      if (k == op) then = c;
    if (profiles::ai_op_stale(choice_of(op.path().string()), net.lookup(op), then)) net.cancel(op);
  }
  if (!result) log_failure(result.error());
}

void process(ProfileSync& sync, settings::Store& store, RepoLocks& locks, git::NetOps& net,
             const std::set<std::string>& paths, const std::vector<ProfileSync::ProfileRecord>& queued) {
  Batch batch;
  {
    auto guard = store.lock();
    if (!guard) return log_failure(guard.error());
    auto doc = settings::load(*guard);
    if (!doc) return log_failure(doc.error());
    batch.doc = std::move(*doc);
  }
  for (const std::string& repo : excluded_repos(store, batch.doc)) batch.excluded.insert(settings::normalize_path(repo));
  auto loaded = profiles::load_all(batch.doc.profileFiles);
  if (!loaded) return log_failure(loaded.error());
  batch.home = paths::home_dir();
  batch.profiles = std::move(*loaded);
  // Fixed before records are appended, so queued records are compared only with listed profiles. A
  // listed profile takes precedence over a queued record of the same file.
  const std::size_t listed = batch.profiles.size();
  for (const auto& record : queued) {
    bool known = false;
    for (std::size_t i = 0; i < listed && !known; ++i)
      known = profiles::same_file(batch.profiles[i].file, record->file, batch.home);
    if (!known) batch.profiles.push_back(*record);
  }
  auto choice_of = git::identity::resolve_with_settings(store, batch.profiles, {});
  for (const std::string& path : paths) handle(sync, locks, net, batch, choice_of, path);
}

}  // namespace

void run_until(ProfileSync& sync, settings::Store& store, RepoLocks& locks, git::NetOps& net, WorkerHooks& hooks) {
  auto step_done = [&] {
    if (hooks.after_step) hooks.after_step();
  };
  fill_assignments(sync, store);
  step_done();
  for (;;) {
    bool recompute_now = false;
    std::set<std::string> batch;
    std::vector<ProfileSync::ProfileRecord> records;
    {
      auto queue = sync.queue();
      Clock::time_point now = Clock::now();
      for (;;) {
        // Tested again after each wake-up and before any queued work, so a stop leaves pending
        // repositories untouched.
        if (hooks.stop) return;
        // Goes ahead of pending repositories: those that recompute submits join `pending` and are
        // handled in the same batch.
        if (queue->library_changed) {
          queue->library_changed = false;
          recompute_now = true;
          break;
        }
        if (!queue->pending.empty()) {
          batch = std::exchange(queue->pending, {});
          // Copied, not moved, because repositories deferred from this batch need the same records
          // when they are retried.
          records = queue->profiles;
          break;
        }
        if (!queue->retry_at) {
          // With nothing pending and no retry set, no repository can need the records any more.
          queue->profiles.clear();
          queue.wait();
          now = Clock::now();
          continue;
        }
        if (now < *queue->retry_at) {
          queue.wait_until(*queue->retry_at);
          now = Clock::now();
          continue;
        }
        queue->retry_at.reset();
        // The next pass of the inner loop takes these as an ordinary batch. merge leaves behind
        // paths that were already pending, hence the clear.
        queue->pending.merge(queue->deferred);
        queue->deferred.clear();
      }
    }
    if (recompute_now)
      recompute(sync, store);
    else
      process(sync, store, locks, net, batch, records);
    step_done();
  }
}

[[noreturn]] void run(ProfileSync& sync, settings::Store& store, RepoLocks& locks, git::NetOps& net) {
  WorkerHooks hooks;
  run_until(sync, store, locks, net, hooks);
  // `hooks.stop` is never set here, so run_until does not return. The loop keeps the [[noreturn]]
  // promise, which run_until's own declaration does not give.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace vorn::profile_sync
