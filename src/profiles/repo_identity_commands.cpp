/*
 * Answers the identity commands for one repository path: reading the effective identity, changing
 * its profile includes, and unsetting the user name and e-mail. The first two check the path, load
 * the profile files named in the settings, and hand both to the identity code. A change of
 * includes is also framed by a look at the running AI jobs before and after it. The first step
 * that fails decides the answer.
 */
#include "profiles/repo_identity_commands.hpp"

#include "base/paths.hpp"
#include "git/store/repo_keys.hpp"
#include "profiles/repo_resolution.hpp"
#include "settings/store.hpp"

namespace vorn::profiles {

namespace {

Result<std::vector<Profile>> listed_profiles(settings::Store& store) {
  auto settings = store.read();
  if (!settings) return std::unexpected(std::move(settings.error()));
  return load_all(settings->profileFiles);
}

Status change_includes(settings::Store& store, const std::string& path, const git::identity::RepoScope& scope,
                       const std::optional<std::string>& file, const TakeLock& take_lock) {
  if (auto checked = check_identity_path(path); !checked) return checked;
  auto profiles = listed_profiles(store);
  if (!profiles) return std::unexpected(std::move(profiles.error()));
  // The guard is a local, so the lock is held until write_repo_includes has returned and is
  // released on the way out of this function.
  auto guard = take_lock();
  if (!guard) return std::unexpected(std::move(guard.error()));
  return git::identity::write_repo_includes(path, scope, file, *profiles, {});
}

// One "config --local --unset-all" run; a key that was not set (status 5) is no error.
Status unset_local(const std::string& path, const std::string& key) {
  // Any exit status is accepted from the run, so that status 5 can be told apart below from a real
  // failure.
  auto run = git::cli::collect({.folder = path,
                                .args = {"config", "--local", "--unset-all", "--", key},
                                .input = std::string(std::string_view{}),
                                .accepted = {.any = true}});
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->status == 0 || run->status == 5) return {};
  return std::unexpected(git::cli::failure_error(*run));
}

}  // namespace

Status check_identity_path(const std::string& path) {
  if (!paths::is_absolute_path(path)) return std::unexpected(CommandError::refused(ErrorCode::pathNotAbsolute));
  return {};
}

Result<git::identity::RepoIdentity> repo_identity(settings::Store& store, RepoLocks& locks, const std::string& path) {
  if (auto checked = check_identity_path(path); !checked) return std::unexpected(std::move(checked.error()));
  auto profiles = listed_profiles(store);
  if (!profiles) return std::unexpected(std::move(profiles.error()));
  auto resolved = ::vorn::identity::resolve_for_repo(store, locks, path, *profiles, {});
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return std::move(resolved->identity);
}

Status set_repo_profile(settings::Store& store, RepoLocks& locks, git::NetOps& net, const std::string& path,
                        const git::identity::RepoScope& scope, const std::optional<std::string>& file,
                        const TakeLock& take_lock) {
  // This has to come before the include change: afterwards the repository already resolves to the
  // new choice, and there would be nothing to compare it with.
  AiOpSnapshot before = take_ai_op_snapshot(store, locks, net);
  Status answer = change_includes(store, path, scope, file, take_lock);
  recheck_ai_ops(store, locks, net, before);
  return answer;
}

// The unnamed guard is not used in the body; asking for it makes the caller show that it holds a
// lock. If the name cannot be unset, the e-mail is left as it is, and a repeated call succeeds on
// keys that are already gone.
Status remove_hand_set_identity(const RepoLockGuard&, const std::string& path) {
  if (auto st = unset_local(path, "user.name"); !st) return st;
  return unset_local(path, "user.email");
}

}  // namespace vorn::profiles
