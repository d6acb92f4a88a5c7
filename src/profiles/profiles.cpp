/*
 * Reads git configuration files into Profile records and decides which files make up the list and
 * how each is spelled. load_if_enabled takes the registered files from the store, load_all adds
 * the global configuration, and read_files merges both by resolved path before calling
 * read_profile for each file. That goes through read_values, which uses a process-wide cache
 * guarded by a mutex and falls back to parse_profile_file. Paths are compared in resolved form but
 * reported as written, so the text and the resolved path travel side by side.
 */
#include "profiles/profiles.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "git/remotes/url.hpp"
#include "git/github/hosts.hpp"
#include "base/json_null.hpp"
#include "base/paths.hpp"
#include "settings/store.hpp"
#include "base/text.hpp"

namespace vorn::profiles {

namespace fs = std::filesystem;
namespace identity = git::identity;

namespace {

constexpr std::size_t cache_limit = 256;
// The same prefix that file_name() puts before a slug; fallback_name() takes it off again.
constexpr std::string_view file_prefix = ".gitconfig-";

// Tells whether a cached file has changed: a different size or a modification time that differs by
// a nanosecond makes the entry stale.
struct FileStamp {
  std::timespec mtime{};
  std::int64_t size = 0;
  bool operator==(const FileStamp& o) const {
    return mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && size == o.size;
  }
};

struct CacheEntry {
  FileStamp stamp;
  Profile profile;
};

// Parsed profile files by path. The lock is held only for a lookup, an insertion or a
// removal, never while git runs.
struct ReadCache {
  std::mutex lock;
  std::map<fs::path, CacheEntry> entries;
};

// The static is built on first use, and the language makes that safe when several threads arrive
// together.
ReadCache& read_cache() {
  static ReadCache cache;
  return cache;
}

// Replaces bytes that are not valid UTF-8, because the text ends up in JSON, which must be UTF-8.
std::string path_text(const fs::path& path) { return text::utf8_lossy(path.native()); }

// A value of the map that is present and not empty.
std::optional<std::string> value_of(const identity::ConfigMap& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// Whether `a` lies at least `seconds` before `b`.
bool older_by(const std::timespec& a, const std::timespec& b, std::time_t seconds) {
  // The limit itself counts as older: with b at 100.5 and 2 seconds, the limit is 98.5, so 98.5
  // passes and 98.6 does not.
  std::timespec limit = b;
  limit.tv_sec -= seconds;
  return a.tv_sec < limit.tv_sec || (a.tv_sec == limit.tv_sec && a.tv_nsec <= limit.tv_nsec);
}

bool later_than(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// The path a text names, for telling files apart.
fs::path comparison_path(std::string_view text, const std::optional<fs::path>& home) {
  return identity::canonical_path(identity::resolve_config_path(text, home, std::nullopt));
}

// Inserts under the cache lock; a full cache is emptied first rather than evicting
// single entries.
void remember(const fs::path& path, const FileStamp& stamp, const Profile& profile) {
  ReadCache& cache = read_cache();
  std::lock_guard lock(cache.lock);
  // Clearing before the insertion keeps the count at 256 or below. It also happens when the path
  // already has an entry in a full cache.
  if (cache.entries.size() >= cache_limit) cache.entries.clear();
  // Must overwrite: after a file changes, its stale entry is still here, and a plain insertion
  // would keep it.
  cache.entries.insert_or_assign(path, CacheEntry{stamp, profile});
}

}  // namespace

std::string_view signing_format_name(SigningFormat format) {
  return format == SigningFormat::ssh ? "ssh" : "openpgp";
}

void to_json(nlohmann::ordered_json& j, const Signing& signing) {
  j = nlohmann::ordered_json::object();
  j["format"] = signing_format_name(signing.format);
  j["key"] = signing.key;
  j["signCommits"] = signing.signCommits;
}

// Absent values are written as null rather than left out, so a reader finds the same keys for each
// profile.
void to_json(nlohmann::ordered_json& j, const Profile& p) {
  j = nlohmann::ordered_json::object();
  j["file"] = p.file;
  j["name"] = p.name;
  j["userName"] = or_null(p.userName);
  j["email"] = or_null(p.email);
  j["signing"] = or_null(p.signing);
  j["github"] = or_null(p.github);
  j["ai"] = p.ai ? nlohmann::ordered_json(identity::ai_choice_name(*p.ai)) : nlohmann::ordered_json(nullptr);
  j["missing"] = p.missing;
}

// ".gitconfig" has no hyphen and so gives "gitconfig". The name is empty for a path ending in a
// slash, for exactly ".gitconfig-", and for a name made of dots alone.
std::string fallback_name(const fs::path& path) {
  if (!path.has_filename()) return {};
  std::string name = text::utf8_lossy(path.filename().native());
  if (name.size() >= file_prefix.size() && name.starts_with(file_prefix)) return name.substr(file_prefix.size());
  std::size_t first = name.find_first_not_of('.');
  return first == std::string::npos ? std::string() : name.substr(first);
}

Profile missing_profile(std::string_view file) {
  Profile p;
  p.file = std::string(file);
  p.name = fallback_name(fs::path(file));
  p.missing = true;
  return p;
}

// Empty values count as absent, so an empty "vorn.name" gives the fallback name. Only a failure to
// read the file's keys is an error; an odd signing flag or "vorn.ai" word still gives a profile.
Result<Profile> parse_profile_file(const fs::path& path) {
  auto map = identity::config_map(path);
  if (!map) return std::unexpected(std::move(map.error()));
  Profile p;
  p.file = path_text(path);
  p.name = value_of(*map, "vorn.name").value_or(fallback_name(path));
  p.userName = value_of(*map, "user.name");
  p.email = value_of(*map, "user.email");
  // Without a key, gpg.format and commit.gpgsign are ignored, even if the file sets them.
  if (auto key = value_of(*map, "user.signingkey")) {
    Signing signing;
    signing.key = std::move(*key);
    auto format = map->find("gpg.format");
    // Anything but exactly "ssh" reads as openpgp, including a missing format.
    signing.format = format != map->end() && format->second == "ssh" ? SigningFormat::ssh : SigningFormat::openpgp;
    if (map->contains("commit.gpgsign")) {
      auto flag = identity::read_gpgsign(path);
      // A flag that cannot be read counts as not signing.
      signing.signCommits = flag && flag->value_or(false);
    }
    p.signing = std::move(signing);
  }
  p.github = value_of(*map, github::hosts::username_key());
  // An unknown word gives none here, while write_contents leaves that word in the file.
  if (auto ai = value_of(*map, "vorn.ai")) p.ai = identity::parse_ai_choice(*ai);
  return p;
}

Result<Profile> read_values(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(CommandError::from_errno(errno));
  // Taken before parsing on purpose. If the file changes while git reads it, the entry carries the
  // older stamp, and the next call sees a mismatch and parses again.
  FileStamp stamp{st.st_mtim, std::int64_t(st.st_size)};
  std::timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A file written within the last two seconds may change again without its time or
  // size telling, so it is parsed afresh and never remembered.
  if (!older_by(stamp.mtime, now, 2) || later_than(stamp.mtime, now)) return parse_profile_file(path);

  ReadCache& cache = read_cache();
  {
    // The lock ends with this block, before git runs. Two threads may therefore parse the same
    // file at once, and the later insertion replaces the earlier one.
    std::lock_guard lock(cache.lock);
    auto it = cache.entries.find(path);
    if (it != cache.entries.end() && it->second.stamp == stamp) return it->second.profile;
  }
  auto parsed = parse_profile_file(path);
  // Failures are not remembered, so the next call tries the file again.
  if (!parsed) return parsed;
  remember(path, stamp, *parsed);
  return parsed;
}

void forget_cached(const fs::path& path) {
  ReadCache& cache = read_cache();
  std::lock_guard lock(cache.lock);
  cache.entries.erase(path);
}

// Expands the listed text to find the file, but reports that text unchanged.
Profile read_profile(std::string_view file, const std::optional<fs::path>& home) {
  fs::path path = identity::resolve_config_path(file, home, std::nullopt);
  struct stat st {};
  // lstat does not follow links, so a symbolic link is reported as missing, as is a directory.
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return missing_profile(file);
  auto values = read_values(path);
  if (!values) return missing_profile(file);
  // The values carry the expanded path. This changes the caller's copy only, not the cache entry.
  values->file = std::string(file);
  return std::move(*values);
}

// Goes through default, includes and rules in that order, and the first spelling of a file wins.
// With home /home/u, a default of "~/.gitconfig-work" turns a later include of
// "/home/u/.gitconfig-work" into "~/.gitconfig-work".
identity::GlobalConfig canonical_global_texts(const identity::GlobalConfig& global, const std::optional<fs::path>& home,
                                              const std::optional<fs::path>& folder) {
  std::vector<std::pair<fs::path, std::string>> seen;
  auto respell = [&](const std::string& text) {
    std::string spelled = text;
    // Absolute and "~/" texts keep their form. Relative ones must be resolved against the folder
    // first, because comparison_path below is given no folder.
    if (!fs::path(text).is_absolute() && !text.starts_with("~/"))
      spelled = path_text(identity::resolve_config_path(text, home, folder));
    fs::path resolved = comparison_path(spelled, home);
    for (const auto& [path, earlier] : seen)
      if (path == resolved) return earlier;
    seen.emplace_back(std::move(resolved), spelled);
    return spelled;
  };
  identity::GlobalConfig out = global;
  if (out.default_profile) out.default_profile = respell(*out.default_profile);
  for (std::string& include : out.includes) include = respell(include);
  for (auto& rule : out.rules) rule.file = respell(rule.file);
  return out;
}

// Merges two lists in which one file may be spelled differently. With "/home/u/.gitconfig-work"
// registered and "~/.gitconfig-work" included globally, home being /home/u, the result has one
// profile, in the registered position but with the global spelling.
std::vector<Profile> read_files(const std::vector<std::string>& profile_files, const identity::GlobalConfig& global,
                                const std::optional<fs::path>& home, const std::optional<fs::path>& folder) {
  identity::GlobalConfig spelled = canonical_global_texts(global, home, folder);
  std::vector<std::pair<std::string, fs::path>> candidates;
  auto candidate = [&](const std::string& text) { candidates.emplace_back(text, comparison_path(text, home)); };
  if (spelled.default_profile) candidate(*spelled.default_profile);
  for (const std::string& include : spelled.includes) candidate(include);
  for (const auto& rule : spelled.rules) candidate(rule.file);

  std::vector<std::pair<std::string, fs::path>> listed;
  // The first entry for a resolved path stays, which removes duplicates within the registered
  // files as well as between the two lists.
  auto append = [&](const std::string& text, const fs::path& resolved) {
    for (const auto& [_, path] : listed)
      if (path == resolved) return;
    listed.emplace_back(text, resolved);
  };
  for (const std::string& file : profile_files) {
    fs::path resolved = comparison_path(file, home);
    // May point into candidates, which is complete by now and no longer grows, so the pointer
    // stays valid.
    const std::string* text = &file;
    for (const auto& [candidate_text, candidate_path] : candidates) {
      if (candidate_path == resolved) {
        text = &candidate_text;
        break;
      }
    }
    append(*text, resolved);
  }
  for (const auto& [text, resolved] : candidates) append(text, resolved);

  std::vector<Profile> out;
  out.reserve(listed.size());
  // A file that cannot be read still gets its place, as a missing profile.
  for (const auto& [text, _] : listed) out.push_back(read_profile(text, home));
  return out;
}

Result<std::vector<Profile>> load_all(const std::vector<std::string>& profile_files) {
  auto global = identity::global_config_path(profile_files);
  if (!global) return std::unexpected(std::move(global.error()));
  // The folder is passed along because relative texts in the global configuration are resolved
  // against it.
  return read_files(profile_files, global->global, paths::home_dir(), global->folder);
}

Result<std::vector<Profile>> load_if_enabled(settings::Store& store, bool enabled) {
  if (!enabled) return std::vector<Profile>{};
  auto loaded = store.read();
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return load_all(loaded->profileFiles);
}

bool same_file(std::string_view a, std::string_view b, const std::optional<fs::path>& home) {
  if (a == b) return true;
  auto resolve = [&](std::string_view text) {
    fs::path expanded = identity::resolve_config_path(text, home, std::nullopt);
    std::error_code ec;
    // canonical fails for a path that does not exist, hence the steps below: resolve the folder
    // alone and append the file name. If /link leads to /data, a missing /link/x is compared as
    // /data/x. If the folder cannot be resolved either, the expanded path is compared as it is.
    fs::path whole = fs::canonical(expanded, ec);
    if (!ec) return whole;
    if (expanded.has_filename()) {
      fs::path parent = expanded.parent_path();
      fs::path folder = fs::canonical(parent.empty() ? fs::path(".") : parent, ec);
      if (!ec) return folder / expanded.filename();
    }
    return expanded;
  };
  return resolve(a) == resolve(b);
}

namespace testing {

std::size_t cached_count() {
  ReadCache& cache = read_cache();
  std::lock_guard lock(cache.lock);
  return cache.entries.size();
}

// The full name is needed because this two-argument function hides the one in the enclosing
// namespace. The stamp is all zeros, so read_values does not take the entry for an ordinary file's
// current state.
void remember(const fs::path& path, const Profile& profile) { vorn::profiles::remember(path, FileStamp{}, profile); }

bool is_cached(const fs::path& path) {
  ReadCache& cache = read_cache();
  std::lock_guard lock(cache.lock);
  return cache.entries.contains(path);
}

}  // namespace testing

// Matches by file rather than by text, so another spelling of a listed path is found too, and the
// answer is the listed spelling. Whether the file is missing is taken from the loaded list, not
// looked up again.
Result<std::optional<std::string>> commit_profile_file(const std::vector<Profile>& listed,
                                                       const std::optional<std::string>& profile) {
  if (!profile) return std::nullopt;
  const auto home = paths::home_dir();
  auto found = std::find_if(listed.begin(), listed.end(), [&](const Profile& p) { return same_file(p.file, *profile, home); });
  if (found == listed.end() || found->missing) return std::unexpected(CommandError::refused(ErrorCode::profileFileMissing));
  return found->file;
}

}  // namespace vorn::profiles
