// Moving branches and HEAD: reset to a chosen commit, fast-forwarding a branch,
// checking out a remote branch, and which actions dropping one branch onto another
// offers.

#include <string>

#include "base/locks.hpp"
#include "commands/command.hpp"
#include "commands/op_answer.hpp"
#include "git/branch/drop_options.hpp"
#include "git/branch/fast_forward.hpp"
#include "git/branch/remote_checkout.hpp"
#include "git/commit/reset.hpp"

namespace vorn::commands {

void add_switching_commands(TableBuilder& table) {
  table.add("reset", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, git::ops::ResetRequest req, State<RepoLocks> locks) {
              return op_answer(git::ops::reset(*locks, path, req));
            });
  table.add("fast_forward", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, git::ops::FastForwardRequest req, State<RepoLocks> locks) {
              return op_answer(git::ops::fast_forward(*locks, path, req));
            });
  table.add("checkout_remote", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, git::ops::CheckoutRemoteRequest req, State<RepoLocks> locks) -> Result<JsonText> {
              auto result = git::ops::checkout_remote(*locks, path, req);
              if (!result) return std::unexpected(std::move(result.error()));
              return JsonText{git::ops::PullResult::serialize(std::move(*result))};
            });
  table.add("drop_options", Mode::blocking, keys("path", "source", "target"),
            [](std::string path, std::string source, std::string target) -> Result<JsonText> {
              auto options = git::ops::drop_options(path, source, target);
              if (!options) return std::unexpected(std::move(options.error()));
              return JsonText{options->to_json()};
            });
}

}  // namespace vorn::commands
