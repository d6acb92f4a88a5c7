// Moving the checked-out branch or HEAD: reset to a chosen commit.

#include <string>

#include "base/locks.hpp"
#include "commands/command.hpp"
#include "commands/op_answer.hpp"
#include "git/reset.hpp"

namespace vorn::commands {

void add_switching_commands(TableBuilder& table) {
  table.add("reset", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, git::ops::ResetRequest req, State<RepoLocks> locks) {
              return op_answer(git::ops::reset(*locks, path, req));
            });
}

}  // namespace vorn::commands
