#include "base/paths.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace vorn::paths {

Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) {
  if (path.empty()) return std::unexpected(CommandError::io(std::strerror(ENOENT)));
  if (!is_whole_path(path.native())) return std::unexpected(CommandError::io(std::strerror(EINVAL)));
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::unexpected(CommandError::io(std::strerror(errno)));
  std::filesystem::path out(resolved);
  std::free(resolved);
  return out;
}

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  return account_home();
}

std::optional<std::filesystem::path> account_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? std::size_t(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

bool is_whole_path(std::string_view path) { return path.find('\0') == std::string_view::npos; }

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/' && is_whole_path(path); }

}  // namespace vorn::paths
