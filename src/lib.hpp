#pragma once
// The desktop application: assembly, set-up and the event loop.

#include <string>
#include <vector>

namespace vorn {

// Runs the application with the command-line arguments (as text); returns the exit status.
int run(const std::vector<std::string>& args);

}  // namespace vorn
