/*
 * Gathers the start-up facts from the build, git, the environment and the settings store, and
 * writes them as JSON.
 */
#include "app/app_info.hpp"

#include <nlohmann/json.hpp>

#include "git/run/cli.hpp"
#include "base/json_null.hpp"
#include "base/paths.hpp"
#include "settings/store.hpp"
#include "base/text.hpp"

namespace vorn {

nlohmann::ordered_json app_info_json(const AppInfo& info) {
  nlohmann::ordered_json o;
  o["version"] = info.version;
  // An absent value stays in the object as null, so the key set is fixed.
  o["gitVersion"] = or_null(info.gitVersion);
  o["platform"] = info.platform;
  o["homeDir"] = or_null(info.homeDir);
  o["settingsExisted"] = info.settingsExisted;
  return o;
}

AppInfo app_info(const settings::Store& store) {
  AppInfo info;
  info.version = VORN_VERSION;
  info.gitVersion = git::cli::current_version();
  info.platform = "linux";
  // A folder name may hold bytes that are not UTF-8, which the JSON library refuses to write.
  if (auto home = paths::home_dir()) info.homeDir = text::utf8_lossy(home->native());
  info.settingsExisted = store.settings_existed();
  return info;
}

}  // namespace vorn
