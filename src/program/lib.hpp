#pragma once
// The desktop application: assembly, set-up and the event loop.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorn {

class App;
namespace platform {
class InstanceLock;
}

// Owns the desktop event loop for the rest of the run and returns its exit code.
// It gets the application (set up) and the single-instance lock (null when the
// runtime folder could not be used), whose hand-overs it serves on its own loop.
using EventLoop = std::function<int(App& app, platform::InstanceLock* instance)>;

// Runs the application with the command-line arguments (as text); returns the exit
// status. A later start hands its arguments to the running instance and returns 0
// before it writes any log. With "--headless" no window opens: the user interface
// and the bridge are served on a loopback address instead (bridge/headless.hpp),
// printed as one line per page, "main: <address>" and "splash: <address>".
int run(const std::vector<std::string>& args, const EventLoop& desktop);

// The desktop event loop lives in the shell module beside the executable
// (desktop_module), which the program loads only when it opens windows, so that
// git's askpass starts and --headless never load GTK or WebKitGTK. The module
// exports its loop as a DesktopEntry under desktop_entry; it serves later starts'
// hand-overs itself.
using DesktopEntry = int (*)(App& app, platform::InstanceLock* instance);
inline constexpr const char* desktop_module = "vorn-shell.so";
inline constexpr const char* desktop_entry = "vorn_shell_run_desktop";

// Loads the shell module from the executable's folder; null (with the reason on
// standard error) when it cannot be loaded.
DesktopEntry load_desktop();

// The splash's first frame comes from a small module of its own beside the
// executable (Xlib and cairo only), so that it is on the screen while GTK and the
// web engine load.
inline constexpr const char* first_frame_module = "vorn-first-frame.so";
inline constexpr const char* first_frame_entry = "vorn_first_frame_open";
inline constexpr const char* first_frame_raise_entry = "vorn_first_frame_raise";
inline constexpr const char* first_frame_close_entry = "vorn_first_frame_close";
using FirstFrameEntry = bool (*)(std::uint16_t zoom, int theme);

// Draws the first frame in the main window's zoom and theme from the settings and
// registers it (app/first_frame.hpp); without the module or a display nothing is
// drawn and the start goes on.
void open_first_frame(App& app);

// vorn-harness: the same application and set-up, without windows, driven by
// lines on standard input (bridge/harness.hpp).
int run_harness(const std::vector<std::string>& args);

// Ends the process with the status once a run has returned: standard streams are
// flushed, but static objects are not destroyed, because threads detached at set-up
// (sweeps, the login shell, the log's git version) may still be using them.
[[noreturn]] void end_process(int status);

// Assembly before the first call is served, in every mode: the launch-path list,
// then the set-up step (setup.hpp).
void assemble(App& app, const std::vector<std::string>& args);

}  // namespace vorn
