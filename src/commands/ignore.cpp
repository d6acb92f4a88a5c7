// Adding ignore rules to the repository's ".gitignore".

#include "commands/command.hpp"
#include "git/staging/ignore.hpp"

namespace vorn::commands {

void add_ignore_commands(TableBuilder& table) {
  // The check sees only the request, never the repository, so a bad request is refused ahead of
  // the body. The body writes under the lock and answers the status obtained there, which spares
  // the page a second call.
  table.add("ignore_files", Mode::blocking, needs(Need::lock, Need::open), keys("path", "req"),
            check_first([](const Repo&, const git::ignore::IgnoreRequest& req) { return git::ignore::check_request(req); },
                        [](Repo& repo, git::ignore::IgnoreRequest req) -> Result<JsonText> {
                          auto status = git::ignore::ignore_files(repo.locked(), req);
                          if (!status) return std::unexpected(std::move(status.error()));
                          return JsonText{git::to_json_text(std::move(*status))};
                        }));
}

}  // namespace vorn::commands
