#pragma once
// The environment a child program of ours sees: a snapshot of the program's own
// environment, and the child environment derived from it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::terminal {

// (name, value) pairs, as bytes; names compare ASCII case-insensitively.
using EnvList = std::vector<std::pair<std::string, std::string>>;

struct EnvSnapshot {
  EnvList vars;
  // The whole process environment in its own order. Each entry is split at its
  // first '=' that is not the entry's first character; entries without one are left out.
  static EnvSnapshot capture();
};

// ASCII case-insensitive comparison of variable names.
bool same_env_name(std::string_view a, std::string_view b);

// The snapshot without CLAUDECODE, the variables that bind git to one repository and
// the four terminal variables, followed by our own TERM, COLORTERM, TERM_PROGRAM and
// TERM_PROGRAM_VERSION. Everything else, GIT_CONFIG_* included, passes unchanged.
EnvList child_env(const EnvList& vars);

}  // namespace vorn::terminal
