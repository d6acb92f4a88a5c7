#pragma once
// The editor the preferences name: a built-in kind or a custom editor of the user's.
// The settings store reads and writes these; the launcher starts them.

#include <optional>
#include <string>

#include "editor/kind.hpp"

namespace vorn::editor {

// A built-in editor, or a custom editor named by its id.
struct EditorChoice {
  EditorKind kind = EditorKind::vsCode;  // when custom is empty
  std::optional<std::string> custom;
  static EditorChoice builtin(EditorKind k) { return {k, std::nullopt}; }
  static EditorChoice custom_editor(std::string id) { return {EditorKind::vsCode, std::move(id)}; }
  bool operator==(const EditorChoice&) const = default;
};

struct CustomEditor {
  std::string id;
  std::string name;
  std::string program;
  std::string fileArgs;
  std::string folderArgs;
  bool operator==(const CustomEditor&) const = default;
};

}  // namespace vorn::editor
