#pragma once
// The desktop event loop: the shell with the window "main" (hidden until shown),
// later starts' hand-overs received on the main thread, and termination signals
// as exit requests.

#include <functional>

#include "platform/single_instance.hpp"

namespace vorn {
class App;
}

namespace vorn::shell {

struct DesktopHooks {
  // A later start handed over its arguments (program path first) and working
  // folder; runs on the main thread.
  std::function<void(const platform::HandOver&)> on_second_start;
};

// Builds the shell, connects each window's page to the application's bridge and
// runs the loop until the application exits; returns the exit code. Fails with 1 when the shell cannot be built (no display).
int run_desktop(App& app, platform::InstanceLock* instance, DesktopHooks hooks = {});

}  // namespace vorn::shell
