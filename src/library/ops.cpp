#include "library/ops.hpp"

#include <sys/stat.h>

#include <charconv>
#include <limits>
#include <unordered_set>

#include "git/cli.hpp"
#include "git/repo.hpp"
#include "git/url.hpp"
#include "logging.hpp"
#include "base/paths.hpp"
#include "settings/keys.hpp"
#include "base/text.hpp"

namespace vorn::library {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view tracking_format =
    "--format=%(refname:lstrip=2)%00%(upstream:lstrip=2)%00%(upstream:track,nobracket)";

// One or more decimal digits, optionally after a single '+', within 32 bits.
std::optional<std::uint32_t> parse_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// ---- tracking --------------------------------------------------------------------

std::optional<BranchTracking> parse_tracking_line(std::string_view line) {
  std::size_t first = line.find('\0');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = line.find('\0', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  if (line.find('\0', second + 1) != std::string_view::npos) return std::nullopt;

  BranchTracking t;
  t.name = std::string(line.substr(0, first));
  std::string_view upstream = line.substr(first + 1, second - first - 1);
  if (!upstream.empty()) t.upstream = std::string(upstream);

  std::string_view track = line.substr(second + 1);
  while (!track.empty()) {
    std::size_t comma = track.find(',');
    std::string_view part = text::trim(track.substr(0, comma));
    track = comma == std::string_view::npos ? std::string_view() : track.substr(comma + 1);
    if (part.empty()) continue;
    if (part == "gone") {
      t.gone = true;
      t.ahead = 0;
      t.behind = 0;
      break;
    }
    if (part.starts_with("ahead ")) {
      auto n = parse_count(part.substr(6));
      if (!n) return std::nullopt;
      t.ahead = *n;
    } else if (part.starts_with("behind ")) {
      auto n = parse_count(part.substr(7));
      if (!n) return std::nullopt;
      t.behind = *n;
    } else {
      return std::nullopt;
    }
  }
  return t;
}

Result<std::vector<BranchTracking>> branch_tracking(const std::string& path, const std::string& pattern) {
  if (auto ok = git::repo::check_work_tree(path); !ok) return std::unexpected(ok.error());
  auto out = git::cli::output(path, {"for-each-ref", std::string(tracking_format), pattern});
  if (!out) return std::unexpected(out.error());
  std::vector<BranchTracking> records;
  std::string_view rest = *out;
  while (!rest.empty()) {
    std::string_view line = text::take_line(rest);
    if (line.empty()) continue;
    auto record = parse_tracking_line(line);
    if (!record) return std::unexpected(CommandError::repo_read("malformed tracking record"));
    records.push_back(std::move(*record));
  }
  return records;
}

RepoHead repo_head(const std::string& path) {
  RepoHead h;
  h.path = path;
  auto missing = [&] {
    h.missing = true;
    return h;
  };
  auto head = git::repo::read_head(path);
  if (!head) return missing();
  h.branch = head->branch;
  h.detached = head->detached;
  if (auto main = git::repo::main_worktree(path)) h.mainPath = path_text(*main);
  return h;
}

void update_tracking(LibraryState& library, const std::string& path) {
  const Clock::time_point started = Clock::now();
  RepoHead head = repo_head(path);

  // The outcome: a failure, clear, or counts to store for the branch.
  std::optional<CommandError> failure;
  std::optional<std::pair<BranchTracking, std::string>> store;
  if (head.missing) {
    failure = CommandError::not_a_repo(path);
  } else if (head.branch) {
    auto records = branch_tracking(path, "refs/heads/" + *head.branch);
    if (!records) {
      failure = records.error();
    } else {
      for (const BranchTracking& r : *records) {
        if (r.name != *head.branch) continue;
        if (r.upstream && !r.gone) store.emplace(r, *head.branch);
        break;
      }
    }
  }
  if (failure) {
    logging::warn(logging::modules::library_ops, "library tracking failed", {logging::LogField::kind(*failure)});
    return;
  }

  const std::string at = format_timestamp(started);
  auto lock = library.lock();
  LibraryEntry* entry = find_entry(lock->entries, path);
  if (!entry) return;
  // An update that started before the stored counts were taken is older news.
  if (entry->tracking && entry->tracking->at > at) return;
  if (store) {
    entry->tracking = StoredTracking{store->first.ahead, store->first.behind, at};
    entry->lastBranch = store->second;
  } else {
    if (!entry->tracking) return;
    entry->tracking.reset();
  }
  lock.changed();
}

// ---- queries and the hint --------------------------------------------------------

LibraryView load_library(LibraryState& library) {
  auto lock = library.lock();
  return snapshot(*lock);
}

void hide_library_hint(LibraryState& library) {
  auto lock = library.lock();
  if (lock->hintHidden) return;
  lock->hintHidden = true;
  lock.changed();
}

std::vector<std::string> missing_library_paths(LibraryState& library) {
  std::vector<std::string> paths;
  {
    auto lock = library.lock();
    paths.reserve(lock->entries.size());
    for (const auto& e : lock->entries) paths.push_back(e.path);
  }
  std::vector<std::string> missing;
  for (auto& p : paths) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) missing.push_back(std::move(p));
  }
  return missing;
}

bool forget_failed_clone(LibraryState& library, std::uint32_t id) {
  auto lock = library.lock();
  auto& entries = lock->entries;
  const std::size_t before = entries.size();
  std::erase_if(entries, [id](const LibraryEntry& e) { return e.cloning && e.cloning->id == id && e.cloning->fresh; });
  bool changed = entries.size() != before;
  for (auto& e : entries) {
    if (e.cloning && e.cloning->id == id) {
      e.cloning.reset();
      changed = true;
    }
  }
  if (changed) lock.changed();
  return changed;
}

// ---- adding, removing and restoring ------------------------------------------------

Result<std::uint32_t> add_to_library(LibraryState& library, const std::vector<std::string>& paths,
                                     Clock::time_point now) {
  if (paths.size() > max_library_paths) return std::unexpected(CommandError::refused(ErrorCode::tooManyLibraryPaths));

  struct Candidate {
    std::string path;
    std::optional<std::string> cloneUrl;
    std::optional<std::string> lastBranch;
  };
  std::vector<Candidate> candidates;
  for (const std::string& p : paths) {
    if (!paths::is_absolute_path(p)) continue;
    RepoHead head = repo_head(p);
    if (head.missing) continue;
    // A linked worktree is kept under its main working tree, which is added on its own.
    if (head.mainPath && keeps_worktrees(*head.mainPath)) continue;
    auto canonical = paths::canonicalize(p);
    if (!canonical) continue;
    std::optional<std::string> url = git::url::remote_url(*canonical);
    candidates.push_back({path_text(*canonical), std::move(url), head.branch});
  }

  const std::string added_at = format_timestamp(now);
  auto lock = library.lock();
  std::uint32_t added = 0;
  EntryKeys taken(lock->entries);
  for (Candidate& c : candidates) {
    if (!taken.add(c.path)) continue;
    LibraryEntry e;
    e.path = std::move(c.path);
    e.cloneUrl = std::move(c.cloneUrl);
    e.lastBranch = std::move(c.lastBranch);
    e.addedBy = AddedBy::imported;
    e.addedAt = added_at;
    lock->entries.push_back(std::move(e));
    ++added;
  }
  if (added > 0) lock.changed();
  return added;
}

Result<std::vector<LibraryEntry>> remove_from_library(LibraryState& library, const std::vector<std::string>& paths) {
  if (paths.size() > max_library_paths) return std::unexpected(CommandError::refused(ErrorCode::tooManyLibraryPaths));
  std::unordered_set<std::string> keys;
  for (const auto& p : paths) keys.insert(settings::normalize_path(p));

  auto lock = library.lock();
  std::vector<LibraryEntry> removed;
  std::vector<LibraryEntry> kept;
  for (LibraryEntry& e : lock->entries) {
    if (keys.contains(settings::normalize_path(e.path))) {
      removed.push_back(std::move(e));
    } else {
      kept.push_back(std::move(e));
    }
  }
  lock->entries = std::move(kept);
  if (!removed.empty()) lock.changed();
  return removed;
}

Status restore_library_entries(LibraryState& library, const std::vector<LibraryEntry>& entries) {
  if (entries.size() > max_library_paths) return std::unexpected(CommandError::refused(ErrorCode::tooManyLibraryPaths));
  auto lock = library.lock();
  bool appended = false;
  EntryKeys taken(lock->entries);
  for (const LibraryEntry& e : entries) {
    if (!paths::is_absolute_path(e.path)) continue;
    if (!taken.add(e.path)) continue;
    lock->entries.push_back(e);
    appended = true;
  }
  if (appended) lock.changed();
  return {};
}

}  // namespace vorn::library
