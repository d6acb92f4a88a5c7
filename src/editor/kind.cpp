/*
 * Maps editor kinds to their names and commands through two tables indexed by the enum value, and
 * finds a kind by scanning the name table.
 */
#include "editor/kind.hpp"

#include <array>

namespace vorn::editor {
namespace {
// Both tables must follow the enumerators' order. A missing entry still compiles and leaves an
// empty string at the end.
constexpr std::array<std::string_view, editor_kind_count> names{"vsCode",   "vsCodeInsiders", "cursor",
                                                                "windsurf", "vsCodium",       "zed"};
constexpr std::array<std::string_view, editor_kind_count> commands{"code",     "code-insiders", "cursor",
                                                                   "windsurf", "codium",        "zed"};
}  // namespace

std::string_view kind_name(EditorKind kind) { return names[std::size_t(kind)]; }

std::string_view command_name(EditorKind kind) { return commands[std::size_t(kind)]; }

std::optional<EditorKind> kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return EditorKind(i);
  return std::nullopt;
}

}  // namespace vorn::editor
