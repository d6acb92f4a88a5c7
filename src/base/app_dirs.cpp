#include "base/app_dirs.hpp"

#include "base/io.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::error_code make_private_folder(const std::filesystem::path& folder) {
  auto failed = [] { return std::error_code(errno, std::generic_category()); };
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  // Made here with the right mode from the start, or else found: then checked through
  // a descriptor that never follows a link, so what is checked is what is fixed.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return failed();
  io::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return failed();
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return failed();
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  // Others may have put entries into one they could write to; one they could only
  // look into is merely tightened.
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)))
    return std::make_error_code(std::errc::permission_denied);
  if ((st.st_mode & 0777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return failed();
  return {};
}

bool ensure_private_folder(const std::filesystem::path& folder) { return !make_private_folder(folder); }

}  // namespace vorn::app_dirs
