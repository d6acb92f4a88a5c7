#pragma once
// The settings side of set-up: the store (with one load of "settings.json"), the
// avatars switch taken from that load, and the empty look state.

#include <filesystem>
#include <memory>
#include <optional>

#include "settings/preferences.hpp"
#include "settings/store.hpp"

namespace vorn {
class App;
}
namespace vorn::avatar {
class AvatarsState;
}
namespace vorn::appearance {
class Look;
}

namespace vorn::settings {

struct AtStart {
  std::shared_ptr<Store> store;
  std::shared_ptr<avatar::AvatarsState> avatars;
  std::shared_ptr<appearance::Look> look;
  // The preferences of the load, or none when it failed (the main window is then
  // styled with the defaults).
  std::optional<Preferences> preferences;
};

// Builds the three objects from the configuration folder: the store noting
// whether "settings.json" existed, one load under its lock, the avatars switch
// from that load (off when it failed), and an empty look.
AtStart build_at_start(const std::filesystem::path& config_folder);

// Builds them from the application's configuration folder and registers, in
// this order, Look, Store and AvatarsState. Answers what it built.
AtStart manage_at_start(App& app);

}  // namespace vorn::settings
