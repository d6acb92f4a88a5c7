// The stash list and the commands that change it, and taking back a stash pop that
// stopped on conflicts. Each changing command declares the repository's lock and
// handle, and answers the OpResult read under the lock.

#include <string>

#include "commands/command.hpp"
#include "commands/op_answer.hpp"
#include "file_menu/repo_files.hpp"
#include "git/commit/restore_pop.hpp"
#include "git/commit/stash_ops.hpp"

namespace vorn::commands {

// The five changing commands share one pattern: a check that looks only at the request, then a
// body that passes repo.locked() to the git function and turns its result into the answer with
// op_answer.
void add_stash_commands(TableBuilder& table) {
  // Declares no needs and takes the path as a plain string, so listing neither waits for the
  // repository's lock nor uses a Repo.
  table.add("list_stashes", Mode::blocking, keys("path"), [](std::string path) -> Result<JsonText> {
    auto listed = git::ops::list_stashes(path);
    if (!listed) return std::unexpected(std::move(listed.error()));
    // The listing is wrapped as it stands, so list_stashes must already have produced JSON text.
    return JsonText{std::move(*listed)};
  });
  table.add("stash_save", Mode::blocking, needs(Need::lock, Need::open), keys("path", "req"),
            check_first([](const Repo&, const git::ops::StashSaveRequest& req) { return git::ops::check_save(req); },
                        [](Repo& repo, git::ops::StashSaveRequest req) {
                          return op_answer(git::ops::stash_save(repo.locked(), req));
                        }));
  table.add("stash_files", Mode::blocking, needs(Need::lock, Need::open), keys("path", "req"),
            check_first(
                [](const Repo&, const git::ops::StashFilesRequest& req) -> Status {
                  // The general path check comes first and its error is returned at once, so
                  // check_files sees only paths that passed it.
                  if (auto checked = file_menu::check_repo_paths(req.paths); !checked) return checked;
                  return git::ops::check_files(req.paths);
                },
                [](Repo& repo, git::ops::StashFilesRequest req) {
                  // Only the paths go on to the git function, unlike stash_save, which hands over
                  // its whole request.
                  return op_answer(git::ops::stash_files(repo.locked(), req.paths));
                }));
  table.add("stash_apply", Mode::blocking, needs(Need::lock, Need::open), keys("path", "req"),
            check_first(
                [](const Repo&, const git::ops::StashApplyRequest& req) { return git::ops::check_stash_id(req.sha); },
                [](Repo& repo, git::ops::StashApplyRequest req) {
                  return op_answer(git::ops::stash_apply(repo.locked(), req));
                }));
  // The sha arrives as a bare argument under its own key, not inside a request object, but it goes
  // through the same check_stash_id as stash_apply.
  table.add("stash_drop", Mode::blocking, needs(Need::lock, Need::open), keys("path", "sha"),
            check_first([](const Repo&, const std::string& sha) { return git::ops::check_stash_id(sha); },
                        [](Repo& repo, std::string sha) { return op_answer(git::ops::stash_drop(repo.locked(), sha)); }));
  table.add("restore_pop", Mode::blocking, needs(Need::lock, Need::open), keys("path", "req"),
            check_first([](const Repo&, const git::ops::RestoreRequest& req) { return git::ops::check_restore(req); },
                        [](Repo& repo, git::ops::RestoreRequest req) {
                          return op_answer(git::ops::restore_pop(repo.locked(), req));
                        }));
}

}  // namespace vorn::commands
