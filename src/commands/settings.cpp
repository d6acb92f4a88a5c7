// The settings commands: reading the settings document, the preferences, the
// seen version, the open tabs and the aliases.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/appearance.hpp"
#include "avatar/state.hpp"
#include "commands/command.hpp"
#include "git/run/net_ops.hpp"
#include "profile_sync/changes.hpp"
#include "settings/base_branch.hpp"
#include "settings/edit.hpp"
#include "settings/document.hpp"
#include "settings/preferences.hpp"
#include "settings/store.hpp"

namespace vorn::settings {

// The "preferences" argument, read leniently as the file's section is; what the
// reading refuses rejects the call as an unreadable argument.
struct PreferencesArgument {
  Preferences value;
};

void from_json(const nlohmann::json& j, PreferencesArgument& out) {
  auto read = read_preferences(j);
  if (!read) throw std::invalid_argument(read.error());
  out.value = std::move(*read);
}

// One group of the "groups" argument, in either form the settings file allows.
void from_json(const nlohmann::json& j, RepoGroup& out) {
  auto read = read_group(j);
  if (!read) throw std::invalid_argument(read.error());
  out = std::move(*read);
}

}  // namespace vorn::settings

namespace vorn::commands {
namespace {

// A page without a native window (headless, the harness): every window step
// fails, so the look is recorded and the failure logged as for a closing window.
class NoWindow final : public appearance::Window {
 public:
  bool set_theme(std::optional<appearance::WindowTheme>) override { return false; }
  std::optional<appearance::WindowTheme> theme() override { return std::nullopt; }
  std::optional<appearance::Monitor> current_monitor() override { return std::nullopt; }
  std::optional<appearance::Monitor> primary_monitor() override { return std::nullopt; }
  bool set_background_color(appearance::Rgba) override { return false; }
  bool set_webview_background_color(appearance::Rgba) override { return false; }
  bool set_zoom(double) override { return false; }
  bool set_inner_size(appearance::Size) override { return false; }
};

}  // namespace

void add_settings_commands(TableBuilder& table) {
  using settings::Store;

  table.add("load_settings", Mode::blocking, keys("store"),
            [](State<Store> store) -> Result<nlohmann::ordered_json> {
              auto doc = settings::load_settings(*store);
              if (!doc) return std::unexpected(doc.error());
              return settings::to_json(*doc);
            });

  table.add("set_base_branch", Mode::blocking, keys("path", "refName", "store"),
            [](std::string path, std::optional<std::string> ref_name, State<Store> store) {
              return settings::store_base_branch(*store, path, ref_name);
            });

  table.add("set_tabs", Mode::blocking, keys("tabs", "active", "store"),
            [](std::vector<std::string> tabs, std::optional<std::string> active, State<Store> store) {
              return settings::set_tabs(*store, tabs, active);
            });

  table.add("set_alias", Mode::blocking, keys("path", "alias", "store"),
            [](std::string path, std::optional<std::string> alias, State<Store> store) {
              return settings::set_alias(*store, path, alias);
            });

  table.add("set_groups", Mode::blocking, keys("groups", "store", "sync", "locks", "net"),
            [](std::vector<settings::RepoGroup> groups, State<Store> store, State<ProfileSync> sync,
               State<RepoLocks> locks, State<git::NetOps> net) {
              return profile_sync::set_groups_checked(*store, *sync, *locks, *net, std::move(groups));
            });

  table.add("set_seen_version", Mode::blocking, keys("version", "store"),
            [](std::string version, State<Store> store) { return settings::set_seen_version(*store, version); });

  table.add("set_preferences", Mode::blocking, keys("preferences", "store", "avatars", "look"),
            [](settings::PreferencesArgument preferences, State<Store> store, State<avatar::AvatarsState> avatars,
               State<appearance::Look> look, CallingWindow caller) {
              std::shared_ptr<appearance::Window> window = look->window(caller.label);
              NoWindow none;
              appearance::Window& target = window ? *window : none;
              return settings::set_preferences(
                  *store, *avatars, [&](const settings::Preferences& saved) { appearance::restyle(target, *look, saved); },
                  std::move(preferences.value));
            });
}

}  // namespace vorn::commands
