// Squash, rewrite and rebase: the squash check and selection while the user picks
// commits, the preview, finishing and cancelling of a squash, the check before a commit
// is edited, the rewrite of commit messages and authors, and git's rebase.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/merge.hpp"
#include "ai/tools.hpp"
#include "base/locks.hpp"
#include "base/paths.hpp"
#include "bridge/channel.hpp"
#include "commands/command.hpp"
#include "git/branch/rebase.hpp"
#include "git/run/net_ops.hpp"
#include "git/squash/check.hpp"
#include "git/replay/finish.hpp"
#include "git/replay/preview.hpp"
#include "git/replay/rebase.hpp"
#include "git/replay/selection.hpp"
#include "git/squash/rewrite.hpp"
#include "profiles/profiles.hpp"
#include "settings/store.hpp"

namespace vorn::commands {

namespace {

// Loads the profiles and builds the lookup before the ticket is handed on, so neither step happens
// under a lock taken through that ticket. A failed load returns before any commit is touched.
Result<nlohmann::ordered_json> run_rewrite(settings::Store& store, git::RepoTicket& repo,
                                           const git::squash::RewriteRequest& req) {
  // One edit with a profile is enough to set this; an empty list of edits, or edits without a
  // profile, leave it false.
  const bool names_profile =
      std::ranges::any_of(req.edits, [](const git::squash::CommitEdit& edit) { return edit.profile.has_value(); });
  auto loaded = profiles::load_if_enabled(store, names_profile);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // Read once here and reused for every comparison the lookup makes.
  const auto home = paths::home_dir();
  // The lookup refers to the loaded profiles and the home folder, both locals of this function, so
  // rewrite_commits may call it while it runs but must not keep it.
  git::squash::ProfileLookup lookup =
      [&](std::string_view file) -> std::optional<git::squash::ProfileIdentity> {
    // The first matching profile wins. Files are compared through same_file with the home folder,
    // not as plain strings, and a profile marked missing is still returned with its flag, leaving
    // that decision to the caller.
    for (const profiles::Profile& profile : *loaded)
      if (profiles::same_file(profile.file, file, home))
        return git::squash::ProfileIdentity{profile.userName, profile.email, profile.missing};
    // No match is not an error at this point: the empty result tells rewrite_commits that the
    // named file belongs to no loaded profile.
    return std::nullopt;
  };
  auto answer = git::squash::rewrite_commits(repo, req, lookup);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return nlohmann::ordered_json(*answer);
}

// The replay's AI merge resolver, made only when a request asks for AI help.
git::squash::ResolverFactory resolver_factory(settings::Store& store, RepoLocks& locks, git::NetOps& net,
                                              ai::Bins& bins, const std::string& path) {
  // Everything is captured by reference, the path included, so each argument must outlive the
  // returned factory. Both callers pass a string owned by their own body or its Repo; a temporary
  // path would dangle.
  return [&store, &locks, &net, &bins, &path](std::string_view base_name, std::string_view branch_name) {
    return git::squash::replay_resolver(store, locks, net, bins, path, base_name, branch_name);
  };
}

}  // namespace

// The rows fall into groups by when they lock. Checks and selections only open the repository,
// finishing, rewriting and rebase_branch work through the ticket, and plain rebase holds the lock
// from before its body starts. The preview and the cancel declare no needs and take the path as a
// plain string.
void add_squash_commands(TableBuilder& table) {
  table.add("squash_check", Mode::blocking, needs(Need::open), keys("path", "shas", "target"),
            [](Repo& repo, std::vector<std::string> shas,
               std::optional<std::string> target) -> Result<nlohmann::ordered_json> {
              // The raw pointer is only lent: repo.handle keeps ownership and frees the repository
              // when the body ends.
              auto check = git::squash::check_selection(repo.handle.get(), repo.path, shas, target, true);
              if (!check) return std::unexpected(std::move(check.error()));
              return nlohmann::ordered_json(*check);
            });
  table.add("squash_selection", Mode::blocking, needs(Need::open), keys("path", "shas", "target"),
            [](Repo& repo, std::vector<std::string> shas,
               std::optional<std::string> target) -> Result<nlohmann::ordered_json> {
              auto selection = git::squash::squash_selection(repo.handle.get(), repo.path, shas, target);
              if (!selection) return std::unexpected(std::move(selection.error()));
              return nlohmann::ordered_json(*selection);
            });
  // Without declared needs, this body neither waits for the lock nor gets an opened handle. The
  // lock table it asks for goes only to the resolver factory.
  table.add("squash_preview", Mode::blocking, keys("path", "req", "onProgress", "store", "locks", "net", "bins"),
            [](std::string path, git::squash::SquashRequest req, bridge::Channel on_progress,
               State<settings::Store> store, State<RepoLocks> locks, State<git::NetOps> net,
               State<ai::Bins> bins) -> Result<nlohmann::ordered_json> {
              // A page that is gone misses the message; the preview goes on.
              const git::squash::ProgressSink sink = [&on_progress](const git::squash::SquashProgress& progress) {
                (void)on_progress.send(nlohmann::ordered_json(progress));
              };
              // The sink and the factory refer to this body's parameters, which is sound only
              // because preview is done with them when it returns.
              auto preview =
                  git::squash::preview(*net, path, req, sink, resolver_factory(*store, *locks, *net, *bins, path));
              if (!preview) return std::unexpected(std::move(preview.error()));
              return nlohmann::ordered_json(*preview);
            });
  table.add("finish_squash", Mode::blocking, needs(Need::lock_later), keys("path", "req"),
            [](Repo& repo, git::squash::FinishSquashRequest req) -> Result<nlohmann::ordered_json> {
              // Dereferencing the ticket relies on Need::lock_later in this row: the ticket is
              // filled before the body runs, and without that need it would be empty.
              auto finished = git::squash::finish_squash(*repo.ticket, req);
              if (!finished) return std::unexpected(std::move(finished.error()));
              return nlohmann::ordered_json(*finished);
            });
  // Both needs are required because the body calls repo.locked(). The check sees the request
  // alone, so a refused one never gets as far as git's rebase.
  table.add("rebase", Mode::blocking, needs(Need::lock, Need::open), keys("path", "req"),
            check_first([](const Repo&, const git::ops::RebaseRequest& req) { return git::ops::check_rebase(req); },
                        [](Repo& repo, git::ops::RebaseRequest req) -> Result<JsonText> {
                          auto rebased = git::ops::rebase(repo.locked(), req);
                          if (!rebased) return std::unexpected(std::move(rebased.error()));
                          // The git layer already delivers text here, so it is wrapped as it is
                          // instead of being built into an ordered_json like the other answers.
                          return JsonText{git::ops::to_json_text(std::move(*rebased))};
                        }));
  table.add("rebase_branch", Mode::blocking, needs(Need::lock_later),
            keys("path", "req", "onProgress", "store", "locks", "net", "bins"),
            [](Repo& repo, git::squash::RebaseBranchRequest req, bridge::Channel on_progress,
               State<settings::Store> store, State<RepoLocks> locks, State<git::NetOps> net,
               State<ai::Bins> bins) -> Result<nlohmann::ordered_json> {
              // A page that is gone misses the message; the rebase goes on.
              const git::squash::ProgressSink sink = [&on_progress](const git::squash::SquashProgress& progress) {
                (void)on_progress.send(nlohmann::ordered_json(progress));
              };
              // The ticket comes from the Repo, while the lock table is passed separately for the
              // resolver. The factory refers to repo.path, which lives as long as the body.
              auto outcome = git::squash::rebase_branch(*repo.ticket, *net, req, sink,
                                                       resolver_factory(*store, *locks, *net, *bins, repo.path));
              if (!outcome) return std::unexpected(std::move(outcome.error()));
              return nlohmann::ordered_json(*outcome);
            });
  table.add("finish_rebase", Mode::blocking, needs(Need::lock_later), keys("path", "req"),
            [](Repo& repo, git::squash::FinishRebaseRequest req) -> Result<nlohmann::ordered_json> {
              if (auto finished = git::squash::finish_rebase(*repo.ticket, req); !finished)
                return std::unexpected(std::move(finished.error()));
              // Success carries no data, so the page gets null; a failure has already returned its
              // error above.
              return nlohmann::ordered_json(nullptr);
            });
  // Works from the path and the network state alone, without the operation lock, so it can get
  // through while a rebase holds that lock.
  table.add("cancel_rebase", Mode::quick, keys("path", "net"), [](std::string path, State<git::NetOps> net) {
    return git::squash::cancel_rebase(*net, path);
  });
  table.add("rewrite_check", Mode::blocking, needs(Need::open), keys("path", "sha"),
            [](Repo& repo, std::string sha) -> Result<nlohmann::ordered_json> {
              auto check = git::squash::rewrite_check(repo.handle.get(), repo.path, sha);
              if (!check) return std::unexpected(std::move(check.error()));
              return nlohmann::ordered_json(*check);
            });
  table.add("rewrite_commits", Mode::blocking, needs(Need::lock_later), keys("path", "req", "store"),
            [](Repo& repo, git::squash::RewriteRequest req, State<settings::Store> store) -> Result<nlohmann::ordered_json> {
              // The ticket is passed on unused, leaving run_rewrite to finish its profile work
              // before anything is opened or locked through it.
              return run_rewrite(*store, *repo.ticket, req);
            });
}

}  // namespace vorn::commands
