/*
 * Passes each library change on to the windows and then to profile sync.
 */
#include "library/event.hpp"

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "bridge/hub.hpp"
#include "logging.hpp"
#include "profile_sync.hpp"

namespace vorn::library {

void emit_changed(App& app, ProfileSync& sync, const LibraryView& view) {
  if (!app.hub().emit("library-changed", view_to_json(view))) {
    // The application's own line, logged under the application's module.
    logging::log_from(logging::LogLevel::warn, "library change not emitted", {}, "src/lib.cpp");
  }
  profile_sync::library_changed(sync);
}

// The hook shares ownership of the sync object but holds the application by reference, so the
// application must outlive it.
ChangeHook change_hook(App& app, std::shared_ptr<ProfileSync> sync) {
  return [&app, sync = std::move(sync)](const LibraryView& view) { emit_changed(app, *sync, view); };
}

}  // namespace vorn::library
