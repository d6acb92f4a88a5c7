// Moving branches and HEAD: reset to a chosen commit, fast-forwarding a branch,
// checking out a remote branch, and which actions dropping one branch onto another
// offers.

#include <string>

#include "commands/command.hpp"
#include "commands/op_answer.hpp"
#include "git/branch/drop_options.hpp"
#include "git/branch/fast_forward.hpp"
#include "git/branch/remote_checkout.hpp"
#include "git/commit/reset.hpp"

namespace vorn::commands {

void add_switching_commands(TableBuilder& table) {
  // Shared by the three commands that move branches or HEAD. drop_options only asks a question and
  // declares its own, smaller needs.
  const Needs locked = needs(Need::lock, Need::open);
  table.add("reset", Mode::blocking, locked, keys("path", "req"),
            check_first([](const Repo&, const git::ops::ResetRequest& req) { return git::ops::check_reset(req); },
                        [](Repo& repo, git::ops::ResetRequest req) {
                          return op_answer(git::ops::reset(repo.locked(), req));
                        }));
  table.add("fast_forward", Mode::blocking, locked, keys("path", "req"),
            check_first([](const Repo&,
                           const git::ops::FastForwardRequest& req) { return git::ops::check_fast_forward(req); },
                        [](Repo& repo, git::ops::FastForwardRequest req) {
                          return op_answer(git::ops::fast_forward(repo.locked(), req));
                        }));
  // Registered without check_first, so a request that cannot be carried out is refused by
  // checkout_remote itself, when the body is already running with the locked repository.
  table.add("checkout_remote", Mode::blocking, locked, keys("path", "req"),
            [](Repo& repo, git::ops::CheckoutRemoteRequest req) -> Result<JsonText> {
              auto result = git::ops::checkout_remote(repo.locked(), req);
              if (!result) return std::unexpected(std::move(result.error()));
              // This result has its own JSON form, so the answer is built here and does not go
              // through op_answer.
              return JsonText{git::ops::to_json_text(std::move(*result))};
            });
  // Needs an open repository but no lock, so the answer describes the moment of asking; the refs
  // may have moved by the time the user picks an action.
  table.add("drop_options", Mode::blocking, needs(Need::open), keys("path", "source", "target"),
            check_first([](const Repo&, const std::string& source,
                           const std::string& target) { return git::ops::check_drop_refs(source, target); },
                        [](Repo& repo, std::string source, std::string target) -> Result<JsonText> {
                          // The handle is only lent through get(), so repo still owns it
                          // afterwards. A body without Need::lock uses the handle directly instead
                          // of repo.locked().
                          auto options = git::ops::drop_options(repo.handle.get(), source, target);
                          if (!options) return std::unexpected(std::move(options.error()));
                          return JsonText{git::ops::to_json_text(*options)};
                        }));
}

}  // namespace vorn::commands
