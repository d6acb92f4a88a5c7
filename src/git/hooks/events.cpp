/*
 * Writes hook events as JSON and vets the folder that stands in for the hooks when they are
 * skipped. The folder is checked on each call with skip set, because a file left in it could be
 * run by git as a hook.
 */
#include "git/hooks/events.hpp"

#include <dirent.h>

#include <nlohmann/json.hpp>

#include "git/hooks/installed.hpp"

namespace vorn::git::hooks {

std::string to_json_text(const HookEvent& event) {
  // The ordered type keeps insertion order, which puts "kind" first.
  nlohmann::ordered_json j;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, HookStarted>) {
          j["kind"] = "started";
          j["hook"] = e.hook;
        } else if constexpr (std::is_same_v<E, HookOutput>) {
          j["kind"] = "output";
          j["hook"] = e.hook;
          j["text"] = e.text;
        } else {
          j["kind"] = "finished";
          j["hook"] = e.hook;
          j["code"] = e.code;
        }
      },
      event);
  // Hook output is cleaned to valid UTF-8 before it gets here; replace rather than throw anyway.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::optional<std::filesystem::path>> empty_hooks_folder(bool skip) {
  if (!skip) return std::optional<std::filesystem::path>{};
  // One failure for every cause: no folder recorded, one that cannot be listed, or one with an
  // entry in it.
  const auto failure = [] { return std::unexpected(CommandError::io("no empty hooks folder")); };
  auto folder = no_hooks_folder();
  if (!folder) return failure();
  DIR* listing = ::opendir(folder->c_str());
  if (!listing) return failure();
  bool empty = true;
  // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  while (dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    empty = false;
    break;
  }
  if (errno != 0) empty = false;
  ::closedir(listing);
  if (!empty) return failure();
  return std::optional<std::filesystem::path>{*folder};
}

}  // namespace vorn::git::hooks
