#include "git/run/config_files.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>

#include "base/io.hpp"

namespace vorn::git::config_files {

namespace fs = std::filesystem;

namespace {

// git stops following includes this deep.
constexpr unsigned deepest_include = 10;
// A file larger than this is not searched for includes: its reader meets it as it is.
constexpr std::size_t largest_searched = std::size_t{64} << 20;

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Reads a section header from just after its '[': whether it names an include section
// ([include] or [includeIf "..."]). `at` ends after the ']', or at the line's end for a
// header that never closes.
bool include_section(std::string_view text, std::size_t& at) {
  std::string name;
  while (at < text.size() && text[at] != ']' && text[at] != '\n' && !is_space(text[at]) && text[at] != '"')
    name.push_back(lower(text[at++]));
  bool subsection = false;
  // An old-style subsection is a dot inside the name.
  if (const auto dot = name.find('.'); dot != std::string::npos) {
    subsection = true;
    name.resize(dot);
  }
  bool quoted = false;
  while (at < text.size() && text[at] != '\n' && (quoted || text[at] != ']')) {
    if (text[at] == '"') {
      quoted = !quoted;
      subsection = true;
    } else if (quoted && text[at] == '\\' && at + 1 < text.size() && text[at + 1] != '\n') {
      ++at;
    }
    ++at;
  }
  if (at < text.size() && text[at] == ']') ++at;
  return (name == "include" && !subsection) || (name == "includeif" && subsection);
}

// A value from just after its '=' to its line's end, as git reads it: quotes and
// escapes undone, a backslash at a line's end going on on the next line, a comment
// outside quotes ending it, spaces outside quotes at its end dropped.
std::string value_at(std::string_view text, std::size_t& at) {
  std::string value;
  std::size_t kept = 0;  // the value's length up to its last byte that is no dropped space
  bool quoted = false;
  while (at < text.size() && is_space(text[at])) ++at;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\n') break;
    if (!quoted && (c == ';' || c == '#')) {
      while (at < text.size() && text[at] != '\n') ++at;
      break;
    }
    if (c == '"') {
      quoted = !quoted;
      kept = value.size();
      continue;
    }
    if (c == '\\' && at + 1 < text.size()) {
      const char next = text[++at];
      if (next == '\n') continue;
      value.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next == 'b' ? '\b' : next);
      kept = value.size();
      continue;
    }
    value.push_back(c);
    if (quoted || !is_space(c)) kept = value.size();
  }
  value.resize(kept);
  return value;
}

}  // namespace

std::vector<std::string> include_paths(std::string_view text) {
  std::vector<std::string> paths;
  bool in_include = false;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (is_space(text[at]) || text[at] == '\n')) ++at;
    if (at == text.size()) break;
    if (text[at] == '[') {
      ++at;
      in_include = include_section(text, at);
      continue;  // a key may follow on the same line
    }
    if (!is_key_char(text[at])) {  // a comment, or a line git refuses: passed over
      while (at < text.size() && text[at] != '\n') ++at;
      continue;
    }
    std::string key;
    while (at < text.size() && is_key_char(text[at])) key.push_back(lower(text[at++]));
    while (at < text.size() && is_space(text[at])) ++at;
    if (at < text.size() && text[at] == '=') {
      ++at;
      std::string value = value_at(text, at);
      if (in_include && key == "path" && !value.empty()) paths.push_back(std::move(value));
    } else {
      while (at < text.size() && text[at] != '\n') ++at;
    }
  }
  return paths;
}

std::vector<fs::path> user_files(const std::optional<std::string>& global) {
  std::vector<fs::path> files{"/etc/gitconfig"};
  if (auto system = variable("GIT_CONFIG_SYSTEM"); system && !system->empty()) files.emplace_back(*system);
  const auto home = variable("HOME");
  if (auto xdg = variable("XDG_CONFIG_HOME"); xdg && !xdg->empty()) files.push_back(fs::path(*xdg) / "git" / "config");
  else if (home && !home->empty()) files.push_back(fs::path(*home) / ".config" / "git" / "config");
  if (home && !home->empty()) files.push_back(fs::path(*home) / ".gitconfig");
  if (auto named = global ? global : variable("GIT_CONFIG_GLOBAL"); named && !named->empty()) files.emplace_back(*named);
  return files;
}

namespace {

// What tells one state of a file from another.
using Identity = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>;

Identity identity_of(const struct stat& st) {
  const auto ns = [](const struct timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return {st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

// The include paths of each file read before, by path, while the file keeps its
// identity: the check runs before every git start and every open.
struct Known {
  Identity identity;
  std::vector<std::string> includes;
};
std::mutex known_mutex;
std::map<std::string, Known, std::less<>> known;

std::vector<std::string> includes_of(const fs::path& file, const struct stat& st) {
  const Identity identity = identity_of(st);
  {
    std::lock_guard lock(known_mutex);
    if (auto at = known.find(file.native()); at != known.end() && at->second.identity == identity)
      return at->second.includes;
  }
  if (std::size_t(st.st_size) > largest_searched) return {};
  auto text = io::read_regular_file(file.c_str(), largest_searched);
  if (!text) return {};
  auto includes = include_paths(*text);
  std::lock_guard lock(known_mutex);
  known[file.native()] = Known{identity, includes};
  return includes;
}

// An include path as git resolves it: "~/" from the home folder, a relative one from
// the including file's folder. None for a form this check does not follow.
std::optional<fs::path> resolved(const std::string& path, const fs::path& including) {
  if (path.starts_with("~/")) {
    const auto home = variable("HOME");
    if (!home || home->empty()) return std::nullopt;
    return fs::path(*home) / path.substr(2);
  }
  if (path.starts_with("~") || path.starts_with("%(")) return std::nullopt;
  const fs::path named(path);
  if (named.is_absolute()) return named;
  return including.parent_path() / named;
}

// Whether a file of that kind may be handed to a reader: a regular file, a folder
// (its reader fails at once) and the null device, which git's own users name to read
// nothing. A FIFO, a socket or any other device would hold or feed its reader for ever.
bool readable_kind(const struct stat& st) {
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return true;
  return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

}  // namespace

std::optional<std::string> refusal(const std::vector<fs::path>& files) {
  struct Pending {
    fs::path file;
    unsigned depth;
  };
  // A stack of the files still to look at, not the thread's: includes may nest.
  std::vector<Pending> pending;
  for (auto it = files.rbegin(); it != files.rend(); ++it) pending.push_back({*it, 0});
  std::set<std::pair<std::string, unsigned>> seen;
  while (!pending.empty()) {
    const Pending next = std::move(pending.back());
    pending.pop_back();
    if (!seen.insert({next.file.native(), next.depth}).second) continue;
    struct stat st{};
    if (::stat(next.file.c_str(), &st) != 0) continue;
    if (!readable_kind(st)) return next.file.string() + ": not a regular file";
    if (!S_ISREG(st.st_mode) || next.depth >= deepest_include) continue;
    const auto includes = includes_of(next.file, st);
    for (auto it = includes.rbegin(); it != includes.rend(); ++it)
      if (auto target = resolved(*it, next.file)) pending.push_back({std::move(*target), next.depth + 1});
  }
  return std::nullopt;
}

}  // namespace vorn::git::config_files
