#pragma once
// Starting the user's editor on a file (at a line) or on a folder. The launch
// answers once the editor has started; nothing waits for it but one "editor-reaper"
// thread per editor, which collects its exit.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "editor/choice.hpp"
#include "editor/detect.hpp"
#include "terminal/env.hpp"

namespace vorn::editor {

struct EditorTarget {
  enum class Kind : std::uint8_t { file, folder };
  Kind kind = Kind::file;
  std::string path;        // passed on exactly as given
  std::uint32_t line = 1;  // only for a file; 1 when there is no better line
  static EditorTarget file(std::string path, std::uint32_t line) { return {Kind::file, std::move(path), line}; }
  static EditorTarget folder(std::string path) { return {Kind::folder, std::move(path), 1}; }
};

// The program's own environment without CLAUDECODE, the repository-binding git
// variables and the four terminal variables; PATH is the login shell's when
// start-up captured one.
terminal::EnvList launch_env();

namespace template_ {
// The template's words with {path} and {line} filled in, one argument per word
// (an empty word stays an empty argument). `line` is none for a folder, where a
// {line} does not parse. A template that does not parse is editorMissing.
Result<std::vector<std::string>> expand(std::string_view text, std::string_view path,
                                        std::optional<std::uint32_t> line);
}  // namespace template_

// Resolves the chosen editor's program (a built-in kind through the search, a custom
// editor's absolute program), expands the target's template and starts the program
// in a session of its own with `env`, `working_folder` as its folder and the null
// device for its streams. Every failure to resolve, expand or start is editorMissing.
Status launch(const EditorChoice& choice, const std::vector<CustomEditor>& custom, const EditorTarget& target,
              const std::filesystem::path& working_folder, const EditorSearchVars& vars,
              const terminal::EnvList& env);

}  // namespace vorn::editor
