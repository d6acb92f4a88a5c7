// The executable's entry: wait for a crashed predecessor, then serve as git's
// askpass program, manage the command-line launcher, or run the application.

#include <string>
#include <vector>

#include "askpass/client.hpp"
#include "base/launch_trace.hpp"
#include "base/threads.hpp"
#include "program/lib.hpp"
#include "platform/spawn.hpp"
#include "app/cli/launcher.hpp"
#include "app/start_mode.hpp"

int main(int argc, char** argv) {
  vorn::launch_trace::note("program", "main");
  vorn::threads::name_this_thread("main");
  vorn::platform::ignore_sigpipe();
  vorn::start_mode::wait_after_crash();

  // The arguments stay as the system gave them: the launch-path rules decide what
  // counts as text, the same way for this start and for the test harness.
  std::vector<std::string> args(argv + 1, argv + argc);
  using vorn::start_mode::Mode;
  const Mode mode = vorn::start_mode::choose(args, vorn::start_mode::askpass_variables_defined());
  switch (mode) {
    case Mode::askpass:
      return vorn::askpass::client::run(args.front());
    case Mode::launcher_add:
    case Mode::launcher_remove:
      // No window, instance check or log: only the exit status tells how it went.
      if (auto status = vorn::cli::launcher::run_launcher_mode(mode == Mode::launcher_add)) return *status;
      [[fallthrough]];  // the program's own path is unknown: start the application
    default:
      vorn::end_process(vorn::run(args, [](vorn::App& app, vorn::platform::InstanceLock* instance) {
        vorn::launch_trace::note("program", "set-up");
        vorn::open_first_frame(app);
        vorn::launch_trace::note("program", "first-frame");
        auto desktop = vorn::load_desktop();
        vorn::launch_trace::note("program", "shell-loaded");
        return desktop ? desktop(app, instance) : 1;
      }));
  }
}
