// The executable's entry: wait for a crashed predecessor, then serve as git's
// askpass program, manage the command-line launcher, or run the application.

#include <string>
#include <vector>

#include "askpass/client.hpp"
#include "cli/mod.hpp"
#include "lib.hpp"
#include "platform/spawn.hpp"
#include "shell/desktop.hpp"
#include "start_mode.hpp"
#include "threads.hpp"

int main(int argc, char** argv) {
  vorn::threads::name_this_thread("main");
  vorn::platform::ignore_sigpipe();
  vorn::start_mode::wait_after_crash();

  std::vector<std::string> raw(argv + 1, argv + argc);
  using vorn::start_mode::Mode;
  if (vorn::start_mode::choose(raw, vorn::start_mode::askpass_variables_defined()) == Mode::askpass) {
    return vorn::askpass::client::run(raw.front());
  }

  std::vector<std::string> args;
  for (const auto& a : raw) args.push_back(vorn::start_mode::to_text(a));
  switch (vorn::start_mode::choose(args, false)) {
    case Mode::launcher_add:
    case Mode::launcher_remove:
      return 1;  // launcher management is not available in this build yet
    default:
      return vorn::run(args, [](vorn::App& app, vorn::platform::InstanceLock* instance) {
        vorn::shell::DesktopHooks hooks;
        hooks.on_second_start = [&app](const vorn::platform::HandOver& what) {
          vorn::cli::on_second_instance(app, what.args, what.cwd);
        };
        return vorn::shell::run_desktop(app, instance, std::move(hooks));
      });
  }
}
