/*
 * Keeps an entry's ahead and behind counts in step with what git reports for the checked-out
 * branch. refresh_tracking() picks the path the library uses, and update_tracking() reads the
 * head, asks git for that branch's record and stores or clears the counts. Git runs without the
 * library lock, so the entry is looked up only afterwards and the start time decides whether the
 * result is still news.
 */
#include "library/tracking.hpp"

#include <charconv>
#include <filesystem>

#include "git/run/cli.hpp"
#include "git/store/repo.hpp"
#include "library/query.hpp"
#include "library/repo_paths.hpp"
#include "library/timestamp.hpp"
#include "base/logging.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace vorn::library {
namespace {

// The fields are separated by NUL, which a ref name cannot contain. lstrip=2 turns refs/heads/main
// into main and refs/remotes/origin/main into origin/main.
constexpr std::string_view tracking_format =
    "--format=%(refname:lstrip=2)%00%(upstream:lstrip=2)%00%(upstream:track,nobracket)";

// One or more decimal digits, optionally after a single '+', within 32 bits.
std::optional<std::uint32_t> parse_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  // from_chars() reports overflow, so 4294967296 is refused, not wrapped.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<BranchTracking> parse_tracking_line(std::string_view line) {
  std::size_t first = line.find('\0');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = line.find('\0', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // Exactly two separators are accepted; a third means the line is not one record.
  if (line.find('\0', second + 1) != std::string_view::npos) return std::nullopt;

  BranchTracking t;
  t.name = std::string(line.substr(0, first));
  std::string_view upstream = line.substr(first + 1, second - first - 1);
  if (!upstream.empty()) t.upstream = std::string(upstream);

  std::string_view track = line.substr(second + 1);
  // "ahead 2, behind 1" is cut at the comma and each part trimmed, giving 2 and 1. An empty text
  // leaves both counts at their defaults, and an unknown word fails the whole line.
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
  auto out = git::cli::collect({.folder = path,
                                .args = {"for-each-ref", std::string(tracking_format), pattern},
                                .failure = git::cli::exit_failure,
                                .text = true});
  if (!out) return std::unexpected(out.error());
  std::vector<BranchTracking> records;
  std::string_view rest = out->out;
  while (!rest.empty()) {
    std::string_view line = text::take_line(rest);
    if (line.empty()) continue;
    auto record = parse_tracking_line(line);
    // One bad record fails the whole call, so callers do not get a partial list.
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
  // Taken before git runs, so that a slow update is dated by when it began and not by when it
  // finished.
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
        // A for-each-ref pattern also matches refs below it, so the name is compared exactly.
        if (r.name != *head.branch) continue;
        // With no upstream, a gone one or a detached head, store stays empty, and that clears the
        // counts below.
        if (r.upstream && !r.gone) store.emplace(r, *head.branch);
        break;
      }
    }
  }
  if (failure) {
    logging::warn(logging::modules::library_ops, "library tracking failed", {logging::LogField::kind(*failure)});
    // After a failure the counts stored earlier stay as they are.
    return;
  }

  const std::string at = format_timestamp(started);
  auto lock = library.lock();
  LibraryEntry* entry = find_entry(lock->entries, path);
  // The entry may have been removed while git ran.
  if (!entry) return;
  // An update that started before the stored counts were taken is older news.
  if (entry->tracking && entry->tracking->at > at) return;
  if (store) {
    entry->tracking = StoredTracking{store->first.ahead, store->first.behind, at};
    entry->lastBranch = store->second;
  } else {
    // With nothing to clear, the library is not marked as changed.
    if (!entry->tracking) return;
    entry->tracking.reset();
  }
  lock.changed();
}

void refresh_tracking(LibraryState& library, const std::string& folder) {
  std::error_code ec;
  // For a linked worktree the main working tree is updated instead, so the branch examined is the
  // one checked out there.
  if (auto main = git::repo::main_worktree(folder); main && std::filesystem::exists(*main / ".git", ec)) {
    update_tracking(library, path_text(*main));
    return;
  }
  auto canonical = paths::canonicalize(folder);
  if (canonical) update_tracking(library, path_text(*canonical));
}

}  // namespace vorn::library
