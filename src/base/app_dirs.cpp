#include "base/app_dirs.hpp"

#include <cstdlib>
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
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && v[0] == '/') return std::filesystem::path(v) / identifier;
  return cache() / "run";
}

std::filesystem::path temp() {
  auto folder = runtime() / "tmp";
  ensure_private_folder(folder);
  return folder;
}

bool ensure_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

}  // namespace vorn::app_dirs
