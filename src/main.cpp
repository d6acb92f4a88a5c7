// The executable's entry: wait for a crashed predecessor, then serve as git's
// askpass program, manage the command-line launcher, or run the application.

#include <string>
#include <vector>

#include "askpass/client.hpp"
#include "base/threads.hpp"
#include "program/lib.hpp"
#include "platform/spawn.hpp"
#include "app/start_mode.hpp"

int main(int argc, char** argv) {
  vorn::threads::name_this_thread("main");
  vorn::platform::ignore_sigpipe();
  vorn::start_mode::wait_after_crash();

  // The arguments stay as the system gave them: the launch-path rules decide what
  // counts as text, the same way for this start and for the test harness.
  std::vector<std::string> args(argv + 1, argv + argc);
  using vorn::start_mode::Mode;
  switch (vorn::start_mode::choose(args, vorn::start_mode::askpass_variables_defined())) {
    case Mode::askpass:
      return vorn::askpass::client::run(args.front());
    case Mode::launcher_add:
    case Mode::launcher_remove:
      return 1;  // launcher management is not available in this build yet
    default:
      return vorn::run(args, [](vorn::App& app, vorn::platform::InstanceLock* instance) {
        auto desktop = vorn::load_desktop();
        return desktop ? desktop(app, instance) : 1;
      });
  }
}
