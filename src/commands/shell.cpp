// The commands of the run itself: the launch hand-off, quitting and the paths
// given on command lines. All are synchronous: they take short locks only.

#include <string>
#include <vector>

#include "app/cli/launch_paths.hpp"
#include "commands/command.hpp"
#include "app/launch.hpp"
#include "app/quit/mod.hpp"

namespace vorn::commands {

void add_shell_commands(TableBuilder& table) {
  table.add("launch_splash", Mode::sync, keys("splash"),
            [](CallingWindow window, App& app, State<launch::LaunchState> splash) {
              return launch::launch_splash(app, *splash, window.label);
            });
  table.add("launch_message", Mode::sync, keys("message", "splash"),
            [](launch::LaunchMessage message, CallingWindow window, App& app, State<launch::LaunchState> splash) {
              launch::launch_message(app, *splash, window.label, message);
            });
  table.add("show_window", Mode::sync, keys("fade"), [](bool /*fade*/, App& app) { launch::show_window(app); });
  table.add("confirm_quit", Mode::sync, keys(), [](App& app) { quit::confirm_quit(app); });
  table.add("cancel_quit", Mode::sync, keys(), [](App& app) { quit::cancel_quit(app); });
  table.add("take_launch_paths", Mode::sync, keys("paths"),
            [](State<cli::LaunchPaths> paths) { return paths->take(); });
}

}  // namespace vorn::commands
