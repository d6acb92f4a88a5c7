/*
 * Copies the process environment into a list of pairs, and derives a child's environment from such
 * a list by filtering it and then appending. Both steps keep the variables in their order, and a
 * dropped name goes in whatever ASCII case it is spelled.
 */
#include "terminal/env.hpp"

#include <algorithm>

extern char** environ;

namespace vorn::terminal {
namespace {

constexpr std::string_view dropped_names[] = {
    "CLAUDECODE",     "GIT_DIR",        "GIT_WORK_TREE",        "GIT_NAMESPACE",
    "GIT_INDEX_FILE", "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "TERM",           "COLORTERM",      "TERM_PROGRAM",         "TERM_PROGRAM_VERSION",
};

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

}  // namespace

EnvSnapshot EnvSnapshot::capture() {
  EnvSnapshot snapshot;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // The search starts at index 1 so that a name may begin with '=': "=A=b" splits into "=A" and
    // "b", while "=b" is skipped.
    auto eq = text.find('=', 1);
    if (text.empty() || eq == std::string_view::npos) continue;
    snapshot.vars.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return snapshot;
}

bool same_env_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

EnvList child_env(const EnvList& vars) {
  EnvList out;
  for (const auto& pair : vars) {
    bool dropped = std::any_of(std::begin(dropped_names), std::end(dropped_names),
                               [&](std::string_view name) { return same_env_name(pair.first, name); });
    if (!dropped) out.push_back(pair);
  }
  // The filter has removed inherited spellings of these four, so each name occurs once in the
  // result.
  out.emplace_back("TERM", "xterm-256color");
  out.emplace_back("COLORTERM", "truecolor");
  out.emplace_back("TERM_PROGRAM", "VORN");
  out.emplace_back("TERM_PROGRAM_VERSION", VORN_VERSION);
  return out;
}

}  // namespace vorn::terminal
