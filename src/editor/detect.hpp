#pragma once
// Which built-in editors are installed, and where a built-in editor's program is:
// the same ordered search decides both what is offered and what is started.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/kind.hpp"

namespace vorn::editor {

// What steers the search; read afresh for every search, never cached.
struct EditorSearchVars {
  std::optional<std::string> home;  // HOME: "$HOME/.local/bin" is an install root
  std::optional<std::string> path;  // the search path
  std::filesystem::path system_root = "/";  // "/snap/bin" is found under it

  // HOME, the login shell's PATH when start-up captured one (else the program's
  // own PATH), and the real root.
  static EditorSearchVars from_environment();
};

// The candidate programs of a kind in search order: the two install roots, then one
// per absolute entry of the search path (empty and relative entries are skipped,
// duplicates are kept).
std::vector<std::filesystem::path> candidates(EditorKind kind, const EditorSearchVars& vars);

// A regular file (links followed) with an execute bit: binaries and "#!" scripts.
bool is_usable_program(const std::filesystem::path& path);

// The first candidate that is a usable program.
std::optional<std::filesystem::path> find_program(EditorKind kind, const EditorSearchVars& vars);

bool is_installed(EditorKind kind, const EditorSearchVars& vars);

// The installed kinds in their fixed order, each once.
std::vector<EditorKind> detect(const EditorSearchVars& vars);
std::vector<EditorKind> detect();

}  // namespace vorn::editor
