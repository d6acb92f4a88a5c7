/*
 * Keeps the tool's answers on disk as one JSON file per key, under a folder per repository and,
 * inside it, one per tool. A read checks the key, clears stray files from the repository's folder
 * once, and then accepts an entry only if its version and shape fit. A write holds the cache's
 * write lock from the permission check to the final sweep, which keeps each tool's folder within
 * its entry limit. Failures never reach the caller: a read becomes a miss, and a write is given
 * up, mostly with a log line.
 */
#include "ai/explain_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/app_dirs.hpp"
#include "base/fingerprint.hpp"
#include "base/io.hpp"
#include "base/json_strict.hpp"
#include "base/logging.hpp"
#include "base/panic.hpp"
#include "base/replace_file.hpp"
#include "settings/store.hpp"

namespace vorn::ai {

namespace fs = std::filesystem;

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view tool_folder(AiProvider tool) { return tool == AiProvider::copilot ? "copilot" : "claude"; }

void log_failure(const CommandError& error) {
  logging::warn(logging::modules::ai_explain_cache, "explain cache write failed", {logging::LogField::kind(error)});
}

}  // namespace

// Capitals pass too, but file_stem keeps the case it is given, so callers lower an id first to
// reach the same entry.
bool is_commit_id(std::string_view id) {
  return (id.size() == 40 || id.size() == 64) && std::all_of(id.begin(), id.end(), is_hex);
}

// The ids become part of a file name. Requiring hex digits only means that no slash or dot can get
// into the path through a key.
bool CacheKey::is_valid() const {
  if (kind == Kind::Commit || kind == Kind::Review) return is_commit_id(sha);
  return is_commit_id(range.mergeBase) && is_commit_id(range.tip);
}

// Prefixes keep the kinds apart for the same ids. A bare commit id can't be mistaken for
// "review-...", since "r" isn't a hex digit.
std::string CacheKey::file_stem() const {
  switch (kind) {
    case Kind::Commit:
      return sha;
    case Kind::Review:
      return "review-" + sha;
    case Kind::BranchExplain:
      return "branch-explain-" + range.mergeBase + "-" + range.tip;
    case Kind::BranchReview:
      return "branch-review-" + range.mergeBase + "-" + range.tip;
  }
  panic::raise("unknown cache key kind");
}

// The path is hashed as the exact string given, so reads and writes must pass the same spelling of
// it.
fs::path ExplainCache::repo_dir(std::string_view repo) const {
  fingerprint::Hasher hasher;
  hasher.update(repo);
  return root_ / fingerprint::finish(std::move(hasher));
}

fs::path ExplainCache::tool_dir(std::string_view repo, AiProvider tool) const {
  return repo_dir(repo) / tool_folder(tool);
}

// Removes loose files lying directly in the repository's folder; real entries are one level down,
// in the tool folders. A repository is marked only after a full pass, so one that failed is tried
// again at the next call. write_value calls this with the write lock held, so nothing here may
// take that lock.
void ExplainCache::prepare_repo(std::string_view repo) {
  std::lock_guard lock(prepared_mutex_);
  const fs::path key(repo);
  if (prepared_.contains(key)) return;
  std::error_code ec;
  fs::directory_iterator it(repo_dir(repo), ec);
  if (ec) {
    // No folder means nothing to clear, which counts as done.
    if (ec == std::errc::no_such_file_or_directory) prepared_.insert(key);
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code status_error;
    // The status is the link's own, so a link is recognised and kept, whatever it points to.
    const fs::file_status status = it->symlink_status(status_error);
    if (status_error) continue;
    if (fs::is_directory(status) || fs::is_symlink(status)) continue;
    std::error_code removed;
    fs::remove(it->path(), removed);
    if (removed) return;
  }
  // A failed increment moves the iterator to the end, which looks like a finished loop; this check
  // keeps the repository unmarked.
  if (ec) return;
  prepared_.insert(key);
}

namespace explain_cache {

std::optional<nlohmann::json> read_value(ExplainCache& cache, std::string_view repo, AiProvider tool,
                                         const CacheKey& key, const std::function<bool(const nlohmann::json&)>& fits) {
  if (!key.is_valid()) return std::nullopt;
  cache.prepare_repo(repo);
  const fs::path entry = cache.tool_dir(repo, tool) / (key.file_stem() + ".json");
  auto bytes = io::read_file(entry.c_str());
  if (!bytes) return std::nullopt;
  auto parsed = json_strict::parse(*bytes, {});
  bool usable = parsed && parsed->is_object() && parsed->size() >= 2 && parsed->contains("v") &&
                parsed->contains("value");
  if (usable) {
    const nlohmann::json& version = (*parsed)["v"];
    // fits runs last, so it only sees values written under the current version.
    usable = version.is_number_unsigned() && version.get<std::uint64_t>() == std::uint64_t(kCacheVersion) &&
             fits((*parsed)["value"]);
  }
  // A file that was read but can't be used is deleted, so it isn't parsed again at each lookup. A
  // file that can't be read is just a miss.
  if (!usable) {
    std::error_code ignored;
    fs::remove(entry, ignored);
    return std::nullopt;
  }
  return std::move((*parsed)["value"]);
}

void write_value(ExplainCache& cache, settings::Store& store, std::string_view repo, AiProvider tool,
                 const CacheKey& key, const nlohmann::ordered_json& value) {
  std::lock_guard lock(cache.write_lock());
  // Asked again here because a run can take minutes and the setting may have changed since it
  // began. A plain "not allowed" is expected then and isn't logged.
  if (auto allowed = settings::check_ai_allowed(store, repo, tool); !allowed) {
    if (!allowed.error().is(ErrorKind::aiNotAllowed)) log_failure(allowed.error());
    return;
  }
  if (!key.is_valid()) return log_failure(CommandError::refused(ErrorCode::malformedSha));
  cache.prepare_repo(repo);
  const fs::path folder = cache.tool_dir(repo, tool);
  // The folders as well as the entries are the user's alone: their names tell which
  // repositories were explained. Each is mended should an older one be open to others.
  for (const fs::path& own : {cache.root(), cache.repo_dir(repo), folder})
    if (std::error_code ec = app_dirs::make_private_folder(own)) return log_failure(CommandError::from_error_code(ec));
  std::string text;
  try {
    // dump throws when a string isn't valid UTF-8, which is logged as a failed write.
    text = nlohmann::ordered_json{{"v", kCacheVersion}, {"value", value}}.dump();
  } catch (const nlohmann::json::exception& e) {
    return log_failure(CommandError::io(e.what()));
  }
  const std::string stem = key.file_stem();
  // An explanation tells what a repository's commits or changes hold, private ones
  // too. The cache's write lock keeps writers apart, so a temporary file found is a
  // left-over. An entry lost in a power cut reads as a miss: nothing waits for the disk.
  if (std::error_code written = io::replace_file(folder / (stem + ".json"), text,
                                                 {.temporary = stem + ".tmp",
                                                  .mode = io::mode_of(io::Access::owner),
                                                  .leftover = io::Leftover::remove,
                                                  .flush = io::Flush::none}))
    return log_failure(CommandError::from_error_code(written));
  // Done after the new entry is in place and still under the lock, so that entry is counted too.
  sweep(folder);
}

std::vector<ListedEntry> list_entries(const fs::path& folder) {
  std::vector<ListedEntry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto dot = name.rfind('.');
    // Takes "abc.json" but not "abc.tmp", nor ".json", which has no stem.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    // One number in nanoseconds, so entries written within the same second still sort: 2 s and 5
    // ns give 2000000005. The cast comes first to multiply in 64 bits.
    out.push_back({std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec, it->path()});
  }
  return out;
}

void sweep(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  std::vector<ListedEntry> entries = list_entries(folder);
  // Besides saving the sort, this keeps the unsigned subtraction below from wrapping around.
  if (entries.size() <= kCacheEntryLimit) return;
  std::sort(entries.begin(), entries.end(), [](const ListedEntry& a, const ListedEntry& b) {
    // Oldest first by time of writing, as reading an entry doesn't renew it. Equal times are
    // ordered by path, so the choice is repeatable; with three entries too many, the first three
    // go.
    return a.written != b.written ? a.written < b.written : a.path < b.path;
  });
  for (std::size_t k = 0; k < entries.size() - kCacheEntryLimit; ++k) {
    std::error_code ignored;
    fs::remove(entries[k].path, ignored);
  }
}

}  // namespace explain_cache

}  // namespace vorn::ai
