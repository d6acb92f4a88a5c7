#include "base/app_dirs.hpp"

#include "base/io.hpp"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace vorn::app_dirs {
namespace {

std::filesystem::path home() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// An XDG base folder: the variable when it holds an absolute path, else the default under HOME.
std::filesystem::path base(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && v[0] == '/') return v;
  return home() / fallback;
}

}  // namespace

std::filesystem::path config() { return base("XDG_CONFIG_HOME", ".config") / identifier; }
std::filesystem::path data() { return base("XDG_DATA_HOME", ".local/share") / identifier; }
std::filesystem::path cache() { return base("XDG_CACHE_HOME", ".cache") / identifier; }
std::filesystem::path log() { return base("XDG_STATE_HOME", ".local/state") / identifier / "logs"; }

std::filesystem::path runtime() {
  // One that another user made first, or a link put in its place, is passed over.
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && v[0] == '/') {
    auto folder = std::filesystem::path(v) / identifier;
    if (ensure_private_folder(folder)) return folder;
  }
  return cache() / "run";
}

std::filesystem::path temp() {
  auto parent = runtime();
  auto folder = parent / "tmp";
  // The parent first: a private folder inside someone else's is not private.
  if (ensure_private_folder(parent)) ensure_private_folder(folder);
  return folder;
}

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Makes the missing folders of `folder`'s path with mode 0700, whatever the umask,
// so that a folder made on the way is as private as the one asked for; those already
// there are left as they are.
std::error_code make_parents(const std::filesystem::path& folder) {
  std::filesystem::path at;
  for (const auto& part : folder.parent_path()) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0) {
      if (::chmod(at.c_str(), 0700) != 0) return last_error();
    } else if (errno != EEXIST) {
      return last_error();
    }
  }
  return {};
}

// Takes out of a folder that others could write to what they put in it: every entry
// another user owns. What cannot be taken out (another user's folder that is not
// empty) leaves the folder unusable.
std::error_code remove_foreign_entries(int folder) {
  io::UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* dir = listing ? ::fdopendir(listing.get()) : nullptr;
  if (!dir) return last_error();
  listing.release();
  std::error_code failure;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid == ::geteuid()) continue;
    if (::unlinkat(folder, entry->d_name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && !failure)
      failure = std::make_error_code(std::errc::permission_denied);
  }
  ::closedir(dir);
  return failure;
}

}  // namespace

std::error_code make_private_folder(const std::filesystem::path& folder) {
  if (std::error_code ec = make_parents(folder)) return ec;
  // Made here with the right mode from the start, or else found: then checked through
  // a descriptor that never follows a link, so what is checked is what is fixed.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  io::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return last_error();
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  if (st.st_uid != ::geteuid()) return std::make_error_code(std::errc::permission_denied);
  // Ours but open to others (made under a loose umask): closed first, then what others
  // put in it meanwhile goes.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return last_error();
  if (!(st.st_mode & (S_IWGRP | S_IWOTH))) return {};
  // What cannot be taken out keeps the folder as it was found, so that every later
  // look refuses it too.
  std::error_code removed = remove_foreign_entries(fd.get());
  if (removed) ::fchmod(fd.get(), st.st_mode & 07777);
  return removed;
}

bool ensure_private_folder(const std::filesystem::path& folder) { return !make_private_folder(folder); }

}  // namespace vorn::app_dirs
