// Whole files between the work tree and the index: staging, unstaging, discarding
// and restoring from a commit. Each checks its request, then runs under the
// repository's lock and answers the status read under it.

#include <string>
#include <vector>

#include "commands/command.hpp"
#include "file_menu/restore.hpp"
#include "git/staging/stage.hpp"

namespace vorn::commands {
namespace {

// An error passes through unchanged. On success the status is moved into the serialiser, so the
// caller's result is spent after this call.
Result<JsonText> status_answer(Result<git::RepoStatus> status) {
  if (!status) return std::unexpected(std::move(status.error()));
  return JsonText{git::to_json_text(std::move(*status))};
}

}  // namespace

// All five commands declare the lock and an open repository, work through repo.locked() and answer
// through status_answer, so a page gets the same shape of reply from each.
void add_stage_commands(TableBuilder& table) {
  using Paths = std::vector<std::string>;
  // One check serves the three commands that take a bare path list. It ignores the repository, so
  // its verdict depends on the request alone.
  const auto check_paths = [](const Repo&, const Paths& paths) { return git::stage::check_paths(paths); };
  table.add("stage_files", Mode::blocking, needs(Need::lock, Need::open), keys("path", "paths"),
            check_first(check_paths, [](Repo& repo, Paths paths) {
              return status_answer(git::stage::stage_files(repo.locked(), paths));
            }));
  table.add("unstage_files", Mode::blocking, needs(Need::lock, Need::open), keys("path", "paths"),
            check_first(check_paths, [](Repo& repo, Paths paths) {
              return status_answer(git::stage::unstage_files(repo.locked(), paths));
            }));
  // With no list in the call there is nothing to check beforehand, so the body is registered
  // without check_first; the same holds for unstage_all.
  table.add("stage_all", Mode::blocking, needs(Need::lock, Need::open), keys("path"),
            [](Repo& repo) { return status_answer(git::stage::stage_all(repo.locked())); });
  table.add("unstage_all", Mode::blocking, needs(Need::lock, Need::open), keys("path"),
            [](Repo& repo) { return status_answer(git::stage::unstage_all(repo.locked())); });
  table.add("discard_files", Mode::blocking, needs(Need::lock, Need::open), keys("path", "paths"),
            check_first(check_paths, [](Repo& repo, Paths paths) {
              return status_answer(git::stage::discard_files(repo.locked(), paths));
            }));
  // The arguments come as one request object rather than a path list, so this command brings its
  // own check instead of sharing check_paths.
  table.add("restore_files", Mode::blocking, needs(Need::lock, Need::open), keys("path", "req"),
            check_first([](const Repo&,
                           const file_menu::RestoreFilesRequest& req) { return file_menu::check_restore_request(req); },
                        [](Repo& repo, file_menu::RestoreFilesRequest req) {
                          return status_answer(file_menu::restore_files(repo.locked(), req));
                        }));
}

}  // namespace vorn::commands
