#pragma once
// How a start of the executable decides what this process is: git's askpass
// program, the launcher's installer, or the desktop application.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn::start_mode {

enum class Mode { askpass, launcher_add, launcher_remove, application };

// Waits while the process runs, up to the limit.
void wait_for_exit(unsigned long pid, std::chrono::milliseconds poll, std::chrono::milliseconds limit);
using ExitWait = std::function<void(unsigned long pid, std::chrono::milliseconds poll, std::chrono::milliseconds limit)>;

// Reads "VORN_AFTER_CRASH", removes it from the environment, and when it names a
// process waits for that process to end through `wait` (polling every 20 ms, at most
// 5 s). Returns the process id it waited on, if any.
std::optional<unsigned long> wait_after_crash(const ExitWait& wait = wait_for_exit);

// A decimal unsigned 32-bit number with one optional leading '+', as the variable holds.
std::optional<unsigned long> parse_pid(const std::string& value);

// The mode for these arguments (after the program path), given whether both askpass
// variables are defined.
Mode choose(const std::vector<std::string>& args, bool askpass_variables);
bool askpass_variables_defined();

// Converts raw arguments to text, replacing invalid UTF-8 with U+FFFD.
std::string to_text(const std::string& raw);

}  // namespace vorn::start_mode
