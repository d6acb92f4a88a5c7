#pragma once
// Shells: the program a shell terminal runs (the chosen one or the login shell), its
// title and arguments, and the list of installed shells the settings offer.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "terminal/env.hpp"

namespace vorn::terminal {

// A file name without its extension: the text before the last '.', except that a
// name whose only '.' is its first character stays whole.
std::string program_title(const std::filesystem::path& program);

// The arguments a shell gets, by its title in ASCII lower case: "bash" "--login"
// "-i"; "pwsh" or "powershell" "-NoLogo"; others none.
std::vector<std::string> shell_args(std::string_view title);

// The login shell (platform::login_shell_candidates with the snapshot's SHELL), the
// first candidate that is an executable file; none when no candidate is.
std::optional<std::string> login_shell(const EnvList& snapshot);

struct ShellProgram {
  std::string program;
  std::string title;
  std::vector<std::string> args;
};

// The chosen program when it is absolute, executable and has a file name; else the
// login shell, silently; none when neither can run.
std::optional<ShellProgram> pick_shell(const std::optional<std::string>& chosen, const EnvList& snapshot);

struct ShellInfo {
  std::string path;
  std::string name;
};
void to_json(nlohmann::ordered_json& j, const ShellInfo& s);

inline constexpr const char* system_shells_file = "/etc/shells";

// The shells of the system's shell list in file order, then the login shell when it
// is not among them; each absolute and executable, one per canonical path (the
// first wins). Read anew on every call.
std::vector<ShellInfo> list_shells(const std::filesystem::path& shells_file, const EnvList& snapshot);

}  // namespace vorn::terminal
