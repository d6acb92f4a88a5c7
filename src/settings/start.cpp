/*
 * Builds the store, the avatars switch and the look around a single load of the settings, then
 * registers them with the app.
 */
#include "settings/start.hpp"

#include "app.hpp"
#include "app_dirs.hpp"
#include "appearance.hpp"
#include "avatar/state.hpp"

namespace vorn::settings {

AtStart build_at_start(const std::filesystem::path& config_folder) {
  StoreAtStart opened = open_at_start(config_folder);
  AtStart start;
  start.store = std::move(opened.store);
  if (opened.loaded) start.preferences = std::move(opened.loaded->preferences);
  // Without a load the switch is off, although a default Preferences has avatars on.
  start.avatars = std::make_shared<avatar::AvatarsState>(start.preferences ? start.preferences->avatars : false);
  start.look = std::make_shared<appearance::Look>();
  return start;
}

AtStart manage_at_start(App& app) {
  AtStart start = build_at_start(app_dirs::config());
  app.manage(start.look);
  app.manage(start.store);
  app.manage(start.avatars);
  return start;
}

}  // namespace vorn::settings
