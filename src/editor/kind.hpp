#pragma once
// The built-in editors and their JSON names.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn::editor {

enum class EditorKind : std::uint8_t { vsCode, vsCodeInsiders, cursor, windsurf, vsCodium, zed };
inline constexpr int editor_kind_count = 6;

std::string_view kind_name(EditorKind kind);
// The program's file name, looked for in the install roots and on the search path.
std::string_view command_name(EditorKind kind);
// Exact-case match of one of the six names.
std::optional<EditorKind> kind_from_name(std::string_view name);

}  // namespace vorn::editor
