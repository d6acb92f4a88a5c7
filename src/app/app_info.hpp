#pragma once
// What the user interface asks first: the version it runs in, whether git can be
// found, the platform, the user's home folder and whether this is the first start.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vorn::settings {
class Store;
}

namespace vorn {

struct AppInfo {
  std::string version;
  std::optional<std::string> gitVersion;
  std::string platform;
  std::optional<std::string> homeDir;
  bool settingsExisted = false;
};
// The five keys in the order above.
nlohmann::ordered_json app_info_json(const AppInfo& info);

// Looks git up anew on every call but the first, which takes what the start found (so
// a git installed while the program runs is seen at the next call), and reads the home
// folder anew.
AppInfo app_info(const settings::Store& store);

}  // namespace vorn
