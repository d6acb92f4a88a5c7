// The diff view's command: one file's diff with intraline marks. Read-only, so it
// takes no repository lock.

#include <nlohmann/json.hpp>

#include "commands/command.hpp"
#include "git/diff/file_diff.hpp"
#include "git/diff/run.hpp"

namespace vorn::commands {

void add_diff_commands(TableBuilder& table) {
  // git starts on the diff before the repository opens (the first open waits for the
  // Git library's set-up).
  table.add("get_diff", Mode::blocking, needs(Need::by_body, Need::open), keys("path", "req"),
            check_first([](const Repo& repo, const git::diff::DiffRequest& req) {
                          return git::diff::check_request(repo.path, req);
                        },
                        [](Repo& repo, git::diff::DiffRequest req) -> Result<nlohmann::ordered_json> {
                          auto diff = git::diff::get_diff(repo.path, repo.open_later(), req);
                          if (!diff) return std::unexpected(diff.error());
                          return git::diff::file_diff_json(*diff);
                        }));
}

}  // namespace vorn::commands
