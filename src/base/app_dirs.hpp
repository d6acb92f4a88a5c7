#pragma once
// The application's folders inside the XDG base folders, under the application id.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace vorn::app_dirs {

inline constexpr std::string_view identifier = "com.tamsk.vorn";

// "settings.json" and "library.json".
std::filesystem::path config();
// GitHub repository lists.
std::filesystem::path data();
// "no-hooks", avatars, "explain", "versions", "commit-graphs".
std::filesystem::path cache();
// "vorn.log", "crash.json", "vorn.running".
std::filesystem::path log();
// The single-instance lock and socket: $XDG_RUNTIME_DIR/<id> once it is made or found
// private (see ensure_private_folder), else a folder under the cache folder, which
// the caller checks the same way before use.
std::filesystem::path runtime();
// Private temporary folder (mode 0700) in place of the shared system one; made on demand.
std::filesystem::path temp();

// Creates the folder (and the missing parents, each with mode 0700 whatever the umask)
// when missing and makes sure it is a folder, not a link, owned by this user, with
// mode 0700: one of ours with another mode is mended, and when others could write to
// it, what another user put in it is taken out. Returns false when it cannot be made
// safe: the folder is then not to be used.
bool ensure_private_folder(const std::filesystem::path& folder);
// The same, with the reason it could not be made safe.
std::error_code make_private_folder(const std::filesystem::path& folder);

}  // namespace vorn::app_dirs
