/*
 * Checks, resolves and compares paths, and looks up home folders. One group of functions works on
 * the text or its components alone; canonicalize instead asks the system through realpath. The NUL
 * check is shared by canonicalize, check_relative and is_absolute_path, because a C string ends at
 * its first NUL. The home lookups read the environment or the password database anew on each call.
 */
#include "base/paths.hpp"

#include "base/text.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace vorn::paths {

Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) {
  if (path.empty()) return std::unexpected(CommandError::from_errno(ENOENT));
  if (!is_whole_path(path.native())) return std::unexpected(CommandError::from_errno(EINVAL));
  // Given a null buffer, realpath allocates the result with malloc, so it is copied and then
  // released with free.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::unexpected(CommandError::from_errno(errno));
  std::filesystem::path out(resolved);
  std::free(resolved);
  return out;
}

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  return account_home();
}

std::optional<std::filesystem::path> account_home() {
  // sysconf answers -1 when the system names no size; 16384 bytes are used then. The entry's
  // strings point into buf, so the path is copied out before buf goes.
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? std::size_t(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry still gives a return value of 0, with found left null, so both are
  // tested.
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> user_home(const std::string& name) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? std::size_t(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwnam_r(name.c_str(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The git folder under its own name or the short name Windows may give it.
bool names_git_folder(std::string_view first) {
  while (!first.empty() && (first.back() == '.' || first.back() == ' ')) first.remove_suffix(1);
  // A component of dots and blanks alone, such as "...", is stripped to nothing here.
  if (first.empty()) return false;
  return text::ascii_iequal(first, ".git") || text::ascii_iequal(first, "git~1");
}

}  // namespace

Status check_relative(std::string_view path) {
  const auto refused = [] { return std::unexpected(CommandError::refused(ErrorCode::pathOutsideRepo)); };
  if (path.empty() || !is_whole_path(path)) return refused();
  // No separator is needed after the colon, so "C:notes" is refused as well as "C:/notes".
  if (path.size() >= 2 && ascii_letter(path[0]) && path[1] == ':') return refused();
  if (path[0] == '/' || path[0] == '\\') return refused();
  bool first = true;
  std::size_t start = 0;
  // The bound includes path.size(), so the empty component after a trailing separator gets its
  // turn: "a/" runs with start 0, then 2, and ends at 3.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (component == "..") return refused();
    if (first && (component == "." || names_git_folder(component))) return refused();
    first = false;
    start = end + 1;
  }
  return {};
}

bool is_whole_path(std::string_view path) { return path.find('\0') == std::string_view::npos; }

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/' && is_whole_path(path); }

bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    // A trailing separator leaves an empty last component; it asks for nothing more.
    if (f->empty() && std::next(f) == folder.end()) break;
    // The end test comes first, since p may run out before f: "/r" against the folder "/r/a" stops
    // here.
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace vorn::paths
