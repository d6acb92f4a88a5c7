#pragma once
// Registering a running commit job, so that cancel_commit reaches it, quitting counts
// it, and a second commit job on the same repository is refused at once.

#include <string_view>

#include "base/error.hpp"
#include "git/run/net_ops.hpp"

namespace vorn::commands {

// `notARepo` with the path as received when it is not absolute or cannot be made
// canonical; else NetOps::begin under the commit slot of the canonical path
// (`cancelled` while quitting, `repoBusy` when a commit job runs there).
Result<git::NetRegistration> begin_commit_op(git::NetOps& net, std::string_view path);

}  // namespace vorn::commands
