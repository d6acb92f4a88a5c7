#pragma once
// A second start of the program hands its arguments and working folder to the
// running instance; the path it names waits in `LaunchPaths` for the user
// interface, which is told through "launch-path" (payload true; the path is
// collected with `take_launch_paths`).

#include <string>
#include <string_view>
#include <vector>

namespace vorn {
class App;
namespace platform {
class InstanceLock;
}
}  // namespace vorn

namespace vorn::cli {

inline constexpr std::string_view launch_path_event = "launch-path";

// The arguments are the second start's, its program path first. Never fails.
void emit_launch_path(App& app, const std::vector<std::string>& args, std::string_view cwd);
// The single-instance callback: hands everything to emit_launch_path.
void on_second_instance(App& app, std::vector<std::string> args, std::string cwd);
// For a loop without windows of its own (`--headless`): serves the later starts'
// hand-overs on the lock's serving thread, straight into on_second_instance.
void serve_second_starts(App& app, platform::InstanceLock& instance);

}  // namespace vorn::cli
