// A repository's commit identity: where it comes from, choosing a profile for the
// repository, its group or a branch, and removing the identity set by hand.

#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "base/locks.hpp"
#include "commands/command.hpp"
#include "git/run/net_ops.hpp"
#include "profile_sync/changes.hpp"
#include "profiles/global_commands.hpp"
#include "profiles/profile_commands.hpp"
#include "profiles/repo_identity_commands.hpp"
#include "settings/store.hpp"

namespace vorn::git::global_rules {

// One rule of the "rules" argument, as an object or a two-element array.
void from_json(const nlohmann::json& j, GlobalRule& out) {
  // The JSON library's conversion hook returns nothing, so a rule that cannot be read is reported
  // by throwing. The assignment comes after the check, which leaves the target untouched on
  // failure.
  auto read = rule_from_json(j);
  if (!read) throw std::invalid_argument(read.error());
  out = std::move(*read);
}

}  // namespace vorn::git::global_rules

namespace vorn::commands {

// Keys are matched to a body's parameters by position, so both lists must keep the same order. A
// Repo parameter stands for "path"; the bodies without one receive the path, if they have it, as
// text, and pass the lock registry on to the profile code instead of holding a lock on entry.
void add_identity_commands(TableBuilder& table) {
  table.add("repo_identity", Mode::blocking, keys("path", "store", "locks"),
            [](std::string path, State<settings::Store> store,
               State<RepoLocks> locks) -> Result<nlohmann::ordered_json> {
              auto identity = profiles::repo_identity(*store, *locks, path);
              if (!identity) return std::unexpected(std::move(identity.error()));
              return nlohmann::ordered_json(*identity);
            });
  // The lock, under the main work tree's key, is taken after the path is checked and the
  // profiles are read, inside the AI jobs' snapshot and re-check.
  table.add("set_repo_profile", Mode::blocking, needs(Need::lock, Need::main_key, Need::by_body),
            keys("path", "scope", "file", "store", "locks", "net"),
            [](Repo& repo, git::identity::RepoScope scope, std::optional<std::string> file,
               State<settings::Store> store, State<RepoLocks> locks, State<git::NetOps> net) -> Status {
              // The guard passes to the body's own scope: it ends before the re-check.
              const profiles::TakeLock take_lock = [&repo]() -> Result<RepoLockGuard> {
                // Need::by_body leaves the preparation to the body, so this call is where the lock
                // is really waited for. A failure goes back through take_lock's own result.
                if (auto locked = repo.prepare_now(); !locked) return std::unexpected(std::move(locked.error()));
                RepoLockGuard guard = std::move(*repo.guard);
                // Moving the guard out leaves its holder in place with an emptied guard inside.
                // The reset clears the holder, so that the returned guard is the only one and the
                // lock ends with the scope that received it, not with repo.
                repo.guard.reset();
                return guard;
              };
              // The callback borrows repo by reference, so it may be called only while this call
              // runs.
              return profiles::set_repo_profile(*store, *locks, *net, repo.path, scope, file, take_lock);
            });
  table.add("list_profiles", Mode::blocking, keys("store"), [](State<settings::Store> store) {
    return profiles::list_profiles(*store);
  });
  // An absent file arrives as an empty optional and is passed on as such; this layer does not
  // choose between creating and changing a profile.
  table.add("save_profile", Mode::blocking, keys("file", "fields", "store", "locks", "net"),
            [](std::optional<std::string> file, profiles::ProfileFields fields, State<settings::Store> store,
               State<RepoLocks> locks, State<git::NetOps> net) {
              return profiles::save_profile(*store, *locks, *net, file, fields);
            });
  table.add("add_profile_file", Mode::blocking, keys("path", "store"),
            [](std::string path, State<settings::Store> store) { return profiles::add_profile_file(*store, path); });
  // Removal goes through profile_sync rather than the profile code that saving uses, and so also
  // hands over the sync state and the GitHub cache.
  table.add("remove_profile", Mode::blocking, keys("file", "store", "sync", "locks", "net", "github"),
            [](std::string file, State<settings::Store> store, State<ProfileSync> sync, State<RepoLocks> locks,
               State<git::NetOps> net, State<github::cache::GithubCache> github) {
              return profile_sync::remove_profile(*store, *sync, *locks, *net, *github, file);
            });
  // "default" is a C++ keyword, so the parameter has another name; this works because keys bind by
  // position. Each element of "rules" is decoded by the from_json above, and one bad rule
  // therefore fails the whole argument before the body runs.
  table.add("set_global_rules", Mode::blocking, keys("default", "rules", "store", "locks", "net"),
            [](std::optional<std::string> default_file, std::vector<git::global_rules::GlobalRule> rules,
               State<settings::Store> store, State<RepoLocks> locks, State<git::NetOps> net) {
              return profiles::set_global_rules(*store, *locks, *net, default_file, rules);
            });
  table.add("grant_global_consent", Mode::blocking, keys("store"),
            [](State<settings::Store> store) { return profiles::grant_global_consent(*store); });
  table.add("move_global_user", Mode::blocking, keys("name", "store", "locks", "net"),
            [](std::string name, State<settings::Store> store, State<RepoLocks> locks, State<git::NetOps> net) {
              return profiles::move_global_user_checked(*store, *locks, *net, name);
            });
  // The repository is locked but not opened: the removal works from the guard and the path alone.
  // The path check is put ahead of the body, so a refused path never reaches the removal.
  table.add("remove_hand_set_identity", Mode::blocking, needs(Need::lock, Need::main_key), keys("path"),
            check_first([](const Repo& repo) { return profiles::check_identity_path(repo.path); },
                        [](Repo& repo) { return profiles::remove_hand_set_identity(*repo.guard, repo.path); }));
}

}  // namespace vorn::commands
