#pragma once
// The desktop application: assembly, set-up and the event loop.

#include <string>
#include <vector>

namespace vorn {

class App;

// Runs the application with the command-line arguments (as text); returns the exit
// status. With "--headless" no window opens: the user interface and the bridge
// are served on a loopback address instead (bridge/headless.hpp), which is printed
// as one line per page, "main: <address>" and "splash: <address>".
int run(const std::vector<std::string>& args);

// vorn-harness: the same application and set-up, without windows, driven by
// lines on standard input (bridge/harness.hpp).
int run_harness(const std::vector<std::string>& args);

// The set-up step that every mode runs once before the first call is served.
void setup(App& app);

}  // namespace vorn
