/*
 * Builds an ordered list of candidate paths for an editor kind from the home folder, the system
 * root and the search path, then takes the first usable one. The search, the installed check and
 * the detection of all kinds go through that one list, so an editor reported as installed is the
 * one a launch would find with the same variables.
 */
#include "editor/detect.hpp"

#include <cstdlib>

#include "git/run/cli.hpp"
#include "terminal/child.hpp"

namespace vorn::editor {

EditorSearchVars EditorSearchVars::from_environment() {
  EditorSearchVars vars;
  if (const char* home = std::getenv("HOME")) vars.home = home;
  vars.path = git::cli::search_path();
  // The program's own PATH is only a fallback, read when git::cli::search_path() has nothing.
  if (!vars.path)
    if (const char* path = std::getenv("PATH")) vars.path = path;
  return vars;
}

std::vector<std::filesystem::path> candidates(EditorKind kind, const EditorSearchVars& vars) {
  std::string_view name = command_name(kind);
  std::vector<std::filesystem::path> out;
  if (vars.home && vars.home->starts_with('/')) out.push_back(std::filesystem::path(*vars.home) / ".local/bin" / name);
  out.push_back(vars.system_root / "snap/bin" / name);
  if (vars.path) {
    std::string_view rest = *vars.path;
    // With "/usr/bin::bin:/opt" only "/usr/bin" and "/opt" give candidates. The last entry has no
    // colon, so substr takes the whole rest.
    for (;;) {
      auto colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      // A relative entry would let the current folder (a repository) supply the program.
      if (entry.starts_with('/')) out.push_back(std::filesystem::path(entry) / name);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return out;
}

bool is_usable_program(const std::filesystem::path& path) { return terminal::is_executable_file(path.native()); }

std::optional<std::filesystem::path> find_program(EditorKind kind, const EditorSearchVars& vars) {
  for (auto& candidate : candidates(kind, vars))
    if (is_usable_program(candidate)) return candidate;
  return std::nullopt;
}

bool is_installed(EditorKind kind, const EditorSearchVars& vars) { return find_program(kind, vars).has_value(); }

std::vector<EditorKind> detect(const EditorSearchVars& vars) {
  std::vector<EditorKind> out;
  // Casting the index works because the enumerators run from 0 without gaps.
  for (int i = 0; i < editor_kind_count; ++i)
    if (is_installed(EditorKind(i), vars)) out.push_back(EditorKind(i));
  return out;
}

std::vector<EditorKind> detect() { return detect(EditorSearchVars::from_environment()); }

}  // namespace vorn::editor
