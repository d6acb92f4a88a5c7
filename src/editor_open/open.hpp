#pragma once
// Opening the repository, or one file of its work tree, in the editor the settings
// name. Each answers once the editor has started.

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "editor/launch.hpp"

namespace vorn::settings {
class Store;
}

namespace vorn::editor {

// Reads the editor choice (the settings lock is held only for the read), then starts
// the editor on the target with the canonical repository folder as its folder.
Status open_target(settings::Store& store, const std::filesystem::path& working_folder, const EditorTarget& target);

// open_in_editor: the file of the work tree (a regular file inside the repository,
// not a link) at the line of its first conflict marker, else line 1.
Status open_in_editor(settings::Store& store, const std::string& path, const std::string& file);

// open_repo_in_editor: the canonical repository folder.
Status open_repo_in_editor(settings::Store& store, const std::string& path);

}  // namespace vorn::editor
