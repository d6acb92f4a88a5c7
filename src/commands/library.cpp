// The library's commands: reading and changing the list of repositories,
// opening and initialising repositories, and scanning folders for them.

#include <nlohmann/json.hpp>

#include "commands/command.hpp"
#include "library/json.hpp"
#include "library/mod.hpp"
#include "library/open.hpp"
#include "library/ops.hpp"
#include "library/relocate.hpp"
#include "profile_sync/changes.hpp"
#include "library/scan.hpp"
#include "base/paths.hpp"
#include "settings/store.hpp"

namespace vorn::commands {

namespace {

using library::LibraryState;
using library::WatchRegistry;
using nlohmann::ordered_json;

// Turns a library result into a command answer: an error passes through unchanged, and f sees the
// value only on success. For example, init_repo's location goes through location_json, while its
// failure skips that call. What f returns must convert to ordered_json or to the Result around it.
template <class T, class F>
auto mapped(Result<T> result, F&& f) -> Result<ordered_json> {
  if (!result) return std::unexpected(result.error());
  return f(*result);
}

}  // namespace

// The bodies here work on shared state handed in by the table, and none asks it for a lock or an
// open repository. Paths therefore reach the library code as plain text, including those of
// folders that may no longer exist.
void add_library_commands(TableBuilder& table) {
  table.add("open_repo", Mode::blocking, keys("path", "store", "library"),
            [](std::string path, State<settings::Store> store, State<LibraryState> lib, App& app) {
              // The tracking refresh runs after the answer and is not waited for.
              auto background = [&app, keep = lib.shared()](std::function<void()> job) {
                // The job can outlive this command, so it carries its own share of the library
                // state; without keep, the state could be gone when the refresh touches it. The
                // job is moved in because the function handed to background ends with that call.
                app.runtime().spawn_blocking([keep, job = std::move(job)](Runtime::Start start) {
                  // The runtime also calls this with a start value other than run; the job is then
                  // dropped without being executed.
                  if (start == Runtime::Start::run) job();
                });
              };
              // open_repo receives the launcher as a parameter, so it decides whether and when a
              // refresh is queued. The answer is built from its summary alone.
              return mapped(library::open_repo(*store, *lib, path, background), library::summary_json);
            });
  table.add("init_repo", Mode::blocking, keys("path", "library"), [](std::string path, State<LibraryState> lib) {
    return mapped(library::init_repo(*lib, path), library::location_json);
  });
  // Answers for any folder, repository or not, and changes nothing.
  table.add("folder_exists", Mode::blocking, keys("path"), [](std::string path) { return library::folder_exists(path); });

  table.add("load_library", Mode::blocking, keys("library"),
            [](State<LibraryState> lib) { return library::view_to_json(library::load_library(*lib)); });
  table.add("hide_library_hint", Mode::blocking, keys("library"),
            [](State<LibraryState> lib) { library::hide_library_hint(*lib); });
  table.add("missing_library_paths", Mode::blocking, keys("library"),
            [](State<LibraryState> lib) { return library::missing_library_paths(*lib); });
  table.add("forget_failed_clone", Mode::blocking, keys("id", "library"),
            [](std::uint32_t id, State<LibraryState> lib) { return library::forget_failed_clone(*lib, id); });

  table.add("add_to_library", Mode::blocking, keys("paths", "library"),
            [](std::vector<std::string> paths, State<LibraryState> lib) { return library::add_to_library(*lib, paths); });
  table.add("remove_from_library", Mode::blocking, keys("paths", "library"),
            [](std::vector<std::string> paths, State<LibraryState> lib) {
              return mapped(library::remove_from_library(*lib, paths), library::entries_json);
            });
  table.add("restore_library_entries", Mode::blocking, keys("entries", "library"),
            [](std::vector<library::LibraryEntry> entries, State<LibraryState> lib) {
              return library::restore_library_entries(*lib, entries);
            });

  table.add("relocate_repo", Mode::blocking, keys("from", "to", "store", "sync", "library"),
            [](std::string from, std::string to, State<settings::Store> store, State<ProfileSync> sync,
               State<LibraryState> lib) -> Status {
              // The settings move first. If that fails, its error is the answer and the library
              // entry still names the old path, so the two do not drift apart. Reversing the steps
              // would leave a moved entry whose settings stayed behind.
              if (auto st = profile_sync::relocate_settings(*store, *sync, from, to); !st) return st;
              library::relocate_entry(*lib, from, to);
              return {};
            });

  table.add("scan_folder", Mode::blocking, keys("root", "events", "registry"),
            [](std::string root, bridge::Channel events, State<WatchRegistry> registry) {
              library::ScanOptions options;
              options.profile = paths::home_dir();
              // The sink borrows the channel by reference, so it is valid only until this body
              // returns. The result of a send is not looked at here, so an event that cannot be
              // delivered does not end the scan.
              auto sink = [&events](const library::ScanEvent& e) { events.send(library::scan_event_json(e)); };
              return mapped(library::scan_folder(*registry, root, sink, options), library::scan_summary_json);
            });
  // Quick, so it can be answered while a scan occupies a blocking worker. It carries no folder:
  // the registry shared with scan_folder is the only link between the two.
  table.add("cancel_scan", Mode::quick, keys("registry"),
            [](State<WatchRegistry> registry) { return library::cancel_scan(*registry); });
}

}  // namespace vorn::commands
