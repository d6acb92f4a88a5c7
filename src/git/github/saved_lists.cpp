/*
 * Maps a login to its list file's name and deletes that file; the login check stands between the
 * login and the path.
 */
#include "git/github/saved_lists.hpp"

#include <system_error>

#include "base/logging.hpp"
#include "git/github/login.hpp"

namespace vorn::github {

std::optional<std::string> list_file_name(std::optional<std::string_view> login) {
  if (!login) return std::string("_default");
  std::string name(*login);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // The check allows no '_', '.' or '/', so a login can't produce "_default" or leave the folder.
  if (!validate_login(name)) return std::nullopt;
  return name;
}

void forget_saved_list(const std::filesystem::path& folder, std::string_view login) {
  auto name = list_file_name(login);
  if (!name) return;
  std::error_code ec;
  std::filesystem::remove(folder / (*name + ".json"), ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    logging::warn(logging::modules::github_cache, "github list delete failed", {logging::LogField::io(ec)});
}

}  // namespace vorn::github
