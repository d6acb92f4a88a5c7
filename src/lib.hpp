#pragma once
// The desktop application: assembly, set-up and the event loop.

#include <functional>
#include <string>
#include <vector>

namespace vorn {

namespace platform {
class InstanceLock;
}

// Owns the event loop for the rest of the run and returns its exit code. It gets
// the single-instance lock (null when the runtime folder could not be used) and
// serves later starts' hand-overs on its own loop.
using EventLoop = std::function<int(platform::InstanceLock* instance)>;

// Runs the application with the command-line arguments (as text); returns the exit status.
// A later start hands its arguments to the running instance and returns 0 before
// it writes any log.
int run(const std::vector<std::string>& args, const EventLoop& loop);

}  // namespace vorn
