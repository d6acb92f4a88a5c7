// The clone commands: cloning into a new folder with progress events, and
// cancelling a running clone by its id.

#include <nlohmann/json.hpp>

#include "bridge/hub.hpp"
#include "commands/command.hpp"
#include "git/sync/clone.hpp"
#include "git/run/net_run.hpp"
#include "library/clone.hpp"
#include "library/mod.hpp"
#include "settings/store.hpp"

namespace vorn::commands {

void add_clone_commands(TableBuilder& table) {
  // Takes no Repo&, so the wrapper prepares no repository and takes no operation lock. App& has no
  // entry in keys.
  table.add("clone_repo", Mode::blocking, keys("req", "net", "store", "library"),
            [](library::CloneRequest req, State<git::NetOps> net, State<settings::Store> store,
               State<library::LibraryState> lib, App& app) -> Result<nlohmann::ordered_json> {
              // Holds the application by reference and sends each progress event through the hub
              // while clone_repo is running.
              auto emit = [&app](const git::clone::ProgressEvent& event) {
                return app.hub().emit("clone-progress", git::clone::progress_json(event));
              };
              auto location = library::clone_repo(*net, *store, *lib, req, emit);
              if (!location) return std::unexpected(location.error());
              return library::location_json(*location);
            });
  // Quick, so a cancel gets through even when running clones fill the blocking pool. It shares the
  // NetOps object with clone_repo; an id that is negative or not whole is rejected before the body
  // runs.
  table.add("cancel_clone", Mode::quick, keys("id", "net"),
            [](std::uint32_t id, State<git::NetOps> net) { return library::cancel_clone(*net, id); });
}

}  // namespace vorn::commands
