#pragma once
// Starting child programs on Linux, in place of console-less, process-group and
// suspended process creation: every child starts in a new session and process group,
// with only the pipes we hand it, its own working folder and clean signal state.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/io.hpp"

namespace vorn::platform {

enum class ChildIo : std::uint8_t { null, pipe };

struct SpawnRequest {
  // A file name looked up on the environment's PATH, or a path when it holds a '/'
  // (a relative one is taken from the working folder).
  std::string program;
  // Arguments after the program's own name.
  std::vector<std::string> args;
  // The child's whole environment, "NAME=value" entries.
  std::vector<std::string> environment;
  // Empty: the program's own working folder.
  std::filesystem::path working_folder;
  ChildIo in = ChildIo::null;
  ChildIo out = ChildIo::null;
  ChildIo err = ChildIo::null;
};

struct SpawnedProcess {
  // Also the id of the child's process group and session.
  pid_t pid = -1;
  // Becomes readable when the child exits; empty where the kernel offers none.
  io::UniqueFd pidfd;
  // Our ends of the pipes that were asked for.
  io::UniqueFd in, out, err;
};

struct SpawnFailure {
  // No executable file of that name on the search path (or at that path).
  bool not_found = false;
  std::error_code error;
};

// Starts the program. The child runs in a new session (so it has no controlling
// terminal and ssh or git can never prompt on one) whose process group exists before
// the program runs, so all of its descendants can be killed as one group.
std::expected<SpawnedProcess, SpawnFailure> spawn(const SpawnRequest& request);

// The executable file a program name stands for: a name with '/' as it is (relative
// to the working folder), else the first regular file with execute permission in an
// absolute entry of the search path. Empty and relative entries are skipped, so a
// repository folder can never supply the program. Scripts with "#!" count.
std::optional<std::filesystem::path> find_program(std::string_view program, std::string_view search_path,
                                                  const std::filesystem::path& working_folder = {});

// The environment with its PATH's empty and relative entries dropped (the system's
// default search path when none is left): what every child is given, so that neither
// it nor what it starts in turn looks programs up in its working folder (a repository).
std::vector<std::string> with_absolute_search_path(std::vector<std::string> environment);

// The value of PATH in an environment list, or the system's default search path.
std::string search_path_of(const std::vector<std::string>& environment);

// The program's own environment as "NAME=value" entries.
std::vector<std::string> current_environment();

// Replaces this process with the program at argv[0], with these arguments (argv[0]
// included). A spawn made while the program file was being written copies the writer's
// descriptor until that child's own exec, and for that moment exec fails with "text
// file busy"; that is tried again until `busy_for` has passed. Answers only on failure.
std::error_code replace_process(const std::vector<std::string>& argv, std::chrono::milliseconds busy_for);

// The exit code of an ended child: its exit status, or 128 plus the signal that ended it.
// Answers nothing while the child runs. Leaves the child unreaped, so its process group
// id stays reserved for a later kill.
std::expected<std::optional<int>, std::error_code> peek_exit(pid_t pid);

// Waits for the child to end and answers its exit code as peek_exit does, leaving it
// unreaped.
std::expected<int, std::error_code> await_exit(pid_t pid);

// Waits for the child to end and reaps it; answers its exit code as peek_exit does.
std::expected<int, std::error_code> reap(pid_t pid);

// Kills the child's process group with SIGKILL, or the child alone when the group is
// gone. Async-signal-safe.
void kill_group(pid_t pid) noexcept;

// Writing to a pipe whose reader has gone must answer EPIPE instead of ending the
// program. Called once by the executable's entry; children still start with the
// default disposition.
void ignore_sigpipe();

}  // namespace vorn::platform
