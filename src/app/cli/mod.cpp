/*
 * Handles a later start inside the running instance: its path is queued, the user interface is
 * told, and a visible main window is brought forward. The event carries no path, so a listener has
 * to collect it from the queue.
 */
#include "app/cli/mod.hpp"

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/cli/launch_paths.hpp"
#include "app/context/context.hpp"
#include "base/logging.hpp"
#include "platform/single_instance.hpp"
#include "app/window_control.hpp"

namespace vorn::cli {

void emit_launch_path(App& app, const std::vector<std::string>& args, std::string_view cwd) {
  std::vector<std::string> rest;
  if (!args.empty()) rest.assign(args.begin() + 1, args.end());
  auto path = first_path_arg(rest, std::filesystem::path(cwd));
  auto paths = app.try_state<LaunchPaths>();
  if (path && paths) {
    // Queued before the event goes out, so a listener that reacts at once finds the path waiting.
    paths->push(std::move(*path));
    if (!app.emit(launch_path_event, nlohmann::json(true))) logging::warn(logging::modules::cli, "could not emit launch-path");
  }
  // A window that is still hidden is starting: the user interface shows it itself.
  auto windows = app.window_control();
  if (windows->visible(context::main_label) == true) {  // none: no such window
    windows->unminimize(context::main_label);
    windows->focus(context::main_label);
  }
}

void on_second_instance(App& app, std::vector<std::string> args, std::string cwd) {
  emit_launch_path(app, args, cwd);
}

void serve_second_starts(App& app, platform::InstanceLock& instance) {
  // The handler holds the application by reference, so the application must outlive the serving.
  instance.serve([&app](platform::HandOver what) { on_second_instance(app, std::move(what.args), std::move(what.cwd)); });
}

}  // namespace vorn::cli
