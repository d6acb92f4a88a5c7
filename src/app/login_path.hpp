#pragma once
// The PATH of the user's login shell. A program started from a desktop menu gets a
// shorter PATH than a terminal; git and the tools it runs are looked up on this one.
// Git commands started in the first seconds of a run wait for it, up to a deadline,
// unless the PATH that the previous run found is remembered: they take that one at
// once while the login shell is asked again, and the fresh answer replaces it. A run
// started with another PATH of its own does not take the remembered one.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace vorn::login_path {

// The login PATH when it is known; without one, the remembered PATH of the previous
// run at once; with neither, waits until the state is ready, never past the deadline.
std::optional<std::string> path();

// The login PATH as this run's login shell gives it: waits until the state is ready,
// never past the deadline, whatever is remembered.
std::optional<std::string> fresh_path();

// Remembers the PATH across runs in the file: what it holds stands in until the login
// shell has answered, when this run was started with the PATH the remembering run was,
// and the login shell's answer is written there when it differs. Call before start();
// once per process.
void remember_in(const std::filesystem::path& file);

// Marks the state ready and wakes every waiter (once).
void mark_ready();

// Stores the deadline once; true when this call stored it.
bool set_deadline(std::chrono::steady_clock::time_point deadline);

// Starts the "login-path" thread, which asks the login shell for its PATH and then
// marks the state ready. When the thread cannot start the state is ready at once.
void start();

// The PATH printed by the user's login shell, or nothing (exposed for tests).
std::optional<std::string> read_from_login_shell(int limit_seconds);

}  // namespace vorn::login_path
