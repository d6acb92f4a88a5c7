#pragma once
// The application's side of updates: the one Updates record set-up registers, the
// checker and the clean-up of an interrupted install started after it, the install
// command's body with its crash bookkeeping, and the restart into the new version.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "update/state.hpp"

namespace vorn::git {
class NetOps;
}

namespace vorn {

class App;

// The record for this run: on when test addresses name an update service or the build
// configures both the endpoint and the key; otherwise off (every command but the
// cancel refuses with updatesOff).
std::shared_ptr<update::Updates> make_updates(App& app);
// Starts the automatic checker and, on a thread of its own, removes what an
// interrupted install left in the versioned layout.
void start_updates(App& app, update::Updates& updates);

// install_update: refuses while operations run or no package is ready; installs it and
// asks for a restart, or puts the marker and the phase back and fails with updateFailed.
Status install_update(App& app, update::Updates& updates, git::NetOps& net);

namespace restart {

// The exit code of a restart request: never held back by the quit logic.
inline constexpr int exit_code = 2147483647;

// Marks that the program at `program` is to replace this process when the event loop
// has ended, and ends the loop without asking the quit logic.
void request(App& app, std::filesystem::path program);
bool requested();
// After the exit step: runs the marked program in place of this process with the
// arguments it started with (same process id), or answers `code` when none is marked.
// A failed exec is logged and ends with 1.
int finish(const std::vector<std::string>& args, int code);

}  // namespace restart
}  // namespace vorn
