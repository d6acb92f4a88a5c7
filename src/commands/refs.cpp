// Refs for the branch side bar and the library: the full ref listing, each branch's
// tracking against its upstream, the HEADs of many repositories, upstreams, local
// tags and the removal of linked work trees.

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/locks.hpp"
#include "commands/command.hpp"
#include "commands/op_answer.hpp"
#include "git/branch/branch_checks.hpp"
#include "git/report/branch_report.hpp"
#include "git/refs/ref_list.hpp"
#include "git/sync/tags.hpp"
#include "git/sync/upstreams.hpp"
#include "git/branch/worktree_remove.hpp"
#include "base/logging.hpp"
#include "watch/mod.hpp"
#include "base/paths.hpp"
#include "terminal/registry.hpp"
#include "library/tracking.hpp"
#include "profiles/profiles.hpp"
#include "settings/store.hpp"

namespace vorn::commands {
namespace {

using nlohmann::ordered_json;

// One call reads at most this many repositories.
constexpr std::size_t max_head_paths = 200;

// Writes an absent value as an explicit null, so the key stays in the object. A branch without an
// upstream gives "upstream": null rather than no such field.
ordered_json optional_json(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The stored base of the repository and the identity profiles' addresses, read
// under the settings lock only for as long as the file is read.
struct ReportSettings {
  // Empty when the settings hold no base for this exact path; that is a normal case, not an error.
  std::optional<std::string> stored;
  // Holds one address for each profile that has one, so it can be shorter than the profile list.
  // Duplicates are kept.
  std::vector<std::string> profile_emails;
};
// Fails as a whole if either the settings or the profiles cannot be read, so a report is never
// built from half of them.
Result<ReportSettings> report_settings(settings::Store& store, const std::string& path) {
  auto doc = store.read();
  if (!doc) return std::unexpected(std::move(doc.error()));
  ReportSettings out;
  // The lookup is by the path's exact text; another spelling of the same folder finds nothing. The
  // file is not created or changed by a miss.
  if (auto it = doc->baseBranches.find(path); it != doc->baseBranches.end()) out.stored = it->second;
  auto profiles = profiles::load_all(doc->profileFiles);
  if (!profiles) return std::unexpected(std::move(profiles.error()));
  for (const profiles::Profile& p : *profiles)
    if (p.email) out.profile_emails.push_back(*p.email);
  return out;
}

}  // namespace

// Commands that only read take a plain path or an open handle. Those that change refs or work
// trees need the lock as well and answer through op_answer. With Need::by_body the handle may be
// used only after prepare_now has succeeded.
void add_ref_commands(TableBuilder& table) {
  table.add("list_refs", Mode::blocking, needs(Need::open), keys("path"), [](Repo& repo) -> Result<ordered_json> {
    auto list = git::refs::list_refs(repo.handle.get());
    if (!list) return std::unexpected(std::move(list.error()));
    return git::refs::to_json(*list);
  });
  table.add("get_tracking", Mode::blocking, keys("path"), [](std::string path) -> Result<ordered_json> {
    // The prefix limits the records to local branches, leaving out tags and remote-tracking refs.
    auto records = library::branch_tracking(path, "refs/heads");
    if (!records) return std::unexpected(std::move(records.error()));
    // Made an array from the start, so a repository without branches answers [] and not null.
    ordered_json out = ordered_json::array();
    for (const library::BranchTracking& r : *records)
      out.push_back({{"name", r.name},
                     {"upstream", optional_json(r.upstream)},
                     {"ahead", r.ahead},
                     {"behind", r.behind},
                     {"gone", r.gone}});
    return out;
  });
  table.add("repo_heads", Mode::blocking, keys("paths"),
            [](std::vector<std::string> paths) -> Result<ordered_json> {
              // The limit is checked before any repository is read, and a list that is too long is
              // refused whole, not cut: 200 paths pass, 201 answer the error.
              if (paths.size() > max_head_paths)
                return std::unexpected(CommandError::refused(ErrorCode::tooManyGroupRepos));
              ordered_json out = ordered_json::array();
              for (const std::string& path : paths) {
                // A head is a plain record and not a Result, so one folder that is gone does not
                // fail the others; it is marked by its missing flag. The answer has one entry per
                // path in the order asked, and a path given twice is read twice.
                library::RepoHead h = library::repo_head(path);
                out.push_back({{"path", h.path},
                               {"branch", optional_json(h.branch)},
                               {"detached", h.detached},
                               {"missing", h.missing},
                               {"mainPath", optional_json(h.mainPath)}});
              }
              return out;
            });

  // The settings and the user's addresses are read before the repository is opened:
  // their failures answer first.
  table.add("branch_report", Mode::blocking, needs(Need::open, Need::by_body), keys("path", "store"),
            [](Repo& repo, State<settings::Store> store) -> Result<ordered_json> {
              auto read = report_settings(*store, repo.path);
              if (!read) return std::unexpected(std::move(read.error()));
              // Needs only the path and the profiles' addresses, which is why it can run before
              // the repository is opened.
              auto mine = git::branch_report::mine_for(repo.path, read->profile_emails);
              if (!mine) return std::unexpected(std::move(mine.error()));
              // Opens the repository. The handle used on the next line must not be touched before
              // this has succeeded.
              if (auto opened = repo.prepare_now(); !opened) return std::unexpected(std::move(opened.error()));
              auto report = git::branch_report::build_report(repo.handle.get(), read->stored, *mine);
              if (!report) return std::unexpected(std::move(report.error()));
              return git::branch_report::to_json(*report);
            });
  // A request answered without reading the repository is answered for any folder.
  table.add("branch_checks", Mode::blocking, needs(Need::open, Need::by_body), keys("path", "refs", "store"),
            [](Repo& repo, std::vector<std::string> refs, State<settings::Store> store) -> Result<ordered_json> {
              // Read even when the refs turn out to need no repository, so unreadable settings
              // refuse those requests too.
              auto doc = store->read();
              if (!doc) return std::unexpected(std::move(doc.error()));
              std::optional<std::string> stored;
              if (auto it = doc->baseBranches.find(repo.path); it != doc->baseBranches.end()) stored = it->second;
              // Has three outcomes: an error, a finished answer, or an empty optional, which means
              // that the repository has to be read.
              auto decided = git::branch_report::checks_without_repository(refs);
              if (!decided) return std::unexpected(std::move(decided.error()));
              // The first dereference opens the Result and the second the optional inside it.
              // Returning here skips prepare_now, so the folder is never opened.
              if (*decided) return git::branch_report::to_json(**decided);
              if (auto opened = repo.prepare_now(); !opened) return std::unexpected(std::move(opened.error()));
              auto checks = git::branch_report::run_checks(repo.handle.get(), repo.path, stored, refs);
              if (!checks) return std::unexpected(std::move(checks.error()));
              return git::branch_report::to_json(*checks);
            });

  // Without Need::by_body, the lock and the handle are ready when a body starts, so these bodies
  // can call repo.locked() at once.
  const Needs locked = needs(Need::lock, Need::open);
  table.add("set_upstream", Mode::blocking, locked, keys("path", "req"),
            check_first([](const Repo&,
                           const git::upstreams::SetUpstreamRequest& req) { return git::upstreams::check_set_upstream(req); },
                        [](Repo& repo, git::upstreams::SetUpstreamRequest req) {
                          return op_answer(git::upstreams::set_upstream(repo.locked(), req));
                        }));
  // The request is a bare branch name, so the check and the body both take a string instead of a
  // request object.
  table.add("unset_upstream", Mode::blocking, locked, keys("path", "branch"),
            check_first([](const Repo&, const std::string& branch) { return git::upstreams::check_unset_upstream(branch); },
                        [](Repo& repo, std::string branch) {
                          return op_answer(git::upstreams::unset_upstream(repo.locked(), branch));
                        }));
  // The body takes over the lock and the handle: the lock may pass to the removed folder.
  table.add("remove_worktree", Mode::blocking, locked, keys("path", "req", "locks", "watchers", "terminals"),
            [](Repo& repo, git::worktree::RemoveWorktreeRequest req, State<RepoLocks> locks,
               State<watch::Watchers> watchers, State<terminal::Terminals> terminals) {
              // remove_worktree receives this as a callback and passes the folder concerned.
              // Shells are closed before the watcher is stopped. It returns nothing, so neither
              // step can halt the removal from here. The captures are references, so it must not
              // be kept after the call.
              auto stop = [&watchers, &terminals](const std::string& removed) {
                // No shell may be left working in the folder; a folder gone already has none.
                if (auto canonical = paths::canonicalize(removed)) terminal::close_repo(*terminals, *canonical);
                // The removal goes on: a watcher left running sees its folder vanish.
                if (!watchers->unwatch(removed))
                  logging::warn(logging::modules::commands, "could not stop the removed worktree's watcher");
              };
              // The guard and the handle are moved out separately, so repo must not be used for
              // locked work after this call. Ownership passes to remove_worktree, which can then
              // release both at the moment its own steps require.
              return op_answer(git::worktree::remove_worktree(*locks, repo.path, std::move(*repo.guard),
                                                              std::move(repo.handle), req, stop));
            });
  table.add("create_tag", Mode::blocking, locked, keys("path", "req"),
            check_first([](const Repo&, const git::tags::CreateTagRequest& req) { return git::tags::check_create_tag(req); },
                        [](Repo& repo, git::tags::CreateTagRequest req) {
                          return op_answer(git::tags::create_tag(repo.locked(), req));
                        }));
  // Has no check ahead of the body, unlike create_tag: the name is first looked at by delete_tag
  // itself, with the lock already held and the repository open.
  table.add("delete_tag", Mode::blocking, locked, keys("path", "name"),
            [](Repo& repo, std::string name) { return op_answer(git::tags::delete_tag(repo.locked(), name)); });
}

}  // namespace vorn::commands
