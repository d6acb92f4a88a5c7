// The desktop-integration commands: detecting and opening editors, opening a file
// version, the default program and the file manager.

#include <string>

#include <nlohmann/json.hpp>

#include "base/app_dirs.hpp"
#include "commands/command.hpp"
#include "editor/detect.hpp"
#include "editor_open/open.hpp"
#include "file_menu/desktop.hpp"
#include "file_menu/version.hpp"
#include "settings/store.hpp"

namespace vorn::commands {

// Registers the commands that hand files or whole repositories to programs outside the
// application. Most take the path as plain text and pass it straight on, without opening a
// repository. Opening a file version is the exception: it needs the repository open, and its
// request is checked before the body runs.
void add_desktop_commands(TableBuilder& table) {
  using settings::Store;

  table.add("detect_editors", Mode::blocking, keys(), [] {
    // Started as an explicit array so that finding no editor answers [] and not null.
    nlohmann::json kinds = nlohmann::json::array();
    for (editor::EditorKind kind : editor::detect()) kinds.push_back(editor::kind_name(kind));
    return kinds;
  });
  table.add("open_in_editor", Mode::blocking, keys("path", "file", "store"),
            [](std::string path, std::string file, State<Store> store) {
              return editor::open_in_editor(*store, path, file);
            });
  table.add("open_repo_in_editor", Mode::blocking, keys("path", "store"),
            [](std::string path, State<Store> store) { return editor::open_repo_in_editor(*store, path); });
  table.add("open_file_version", Mode::blocking, needs(Need::open), keys("path", "req", "store"),
            check_first(
                [](const Repo& repo, const file_menu::VersionRequest& req, const State<Store>&) {
                  // The store goes unused here but must be listed, since check and body take the
                  // same arguments. Both also use the same cache directory and repository path, so
                  // the check applies to the place the body works with.
                  return file_menu::check_file_version(app_dirs::cache(), repo.path, req);
                },
                [](Repo& repo, file_menu::VersionRequest req, State<Store> store) {
                  return file_menu::open_file_version(*store, app_dirs::cache(), repo.handle, repo.path, req);
                }));
  table.add("open_file_default", Mode::blocking, keys("path", "file"),
            [](std::string path, std::string file) { return file_menu::open_file_default(path, file); });
  table.add("reveal_file", Mode::blocking, keys("path", "file"),
            [](std::string path, std::string file) { return file_menu::reveal_file(path, file); });
}

}  // namespace vorn::commands
