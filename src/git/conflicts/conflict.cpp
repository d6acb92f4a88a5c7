/*
 * Loads a conflicted work tree file, splits it at its conflict markers and renders the pieces as
 * JSON. Loading demands an unmerged index entry with both sides and a regular file within the size
 * limit; the bytes then go through parse_markers, and each region gets its intraline marks.
 * Parsing is all or nothing: one misplaced marker rejects the whole text. The marker and line end
 * helpers also serve has_markers, which looks for markers left over in a text.
 */
#include "git/conflicts/conflict.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "base/fingerprint.hpp"
#include "base/io.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "git/conflicts/regions.hpp"
#include "git/store/repo.hpp"

namespace vorn::conflict {

namespace {

// One refusal stands for every file that cannot be shown as regions: links, special files, a
// missing side, too many bytes or unusable markers.
CommandError no_regions() { return CommandError::refused(ErrorCode::noConflictRegions); }

// Reads one more byte than the limit so that a larger file shows itself.
Result<std::string> read_capped(const std::filesystem::path& path) {
  // No link is followed at the end, and a FIFO put there since the walk does not
  // block the open.
  io::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) {
    // O_NOFOLLOW makes the open fail with ELOOP when the last component is a symbolic link, which
    // is a refusal here and not an I/O error.
    if (errno == ELOOP) return std::unexpected(no_regions());
    return std::unexpected(CommandError::from_errno(errno));
  }
  struct stat metadata {};
  if (::fstat(file.get(), &metadata) != 0) return std::unexpected(CommandError::from_errno(errno));
  // Checked on the open descriptor, so the answer is about the very file that is read, even if the
  // path was replaced meanwhile.
  if (!S_ISREG(metadata.st_mode)) return std::unexpected(no_regions());
  auto bytes = io::read_up_to(file.get(), max_file_bytes + 1);
  if (!bytes) return std::unexpected(CommandError::from_error_code(bytes.error()));
  return std::move(*bytes);
}

// Tests a prefix only: a label may follow, and a run of eight also counts.
bool starts_with_seven(std::string_view line, char c) {
  return line.size() >= 7 && std::all_of(line.begin(), line.begin() + 7, [c](char b) { return b == c; });
}

// The line without its '\n' and one '\r' before it.
std::string_view content_of(std::string_view raw) {
  if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return raw;
}

enum class LineClass { opening, base, separator, closing, text };

// The separator must fill its line, so "======= x" or eight equals signs are text, while the other
// three markers need only their first seven characters.
LineClass classify(std::string_view raw) {
  if (starts_with_seven(raw, '<')) return LineClass::opening;
  if (starts_with_seven(raw, '|')) return LineClass::base;
  if (starts_with_seven(raw, '>')) return LineClass::closing;
  if (content_of(raw) == "=======") return LineClass::separator;
  return LineClass::text;
}

// Calls `each` with every line of the text, its '\n' included.
template <class F>
void for_each_line(std::string_view text, F&& each) {
  // A last line without '\n' is passed on too: "a\nb" gives "a\n" and "b". Empty text gives no
  // call, and a callback returning false ends the walk.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t size = end == std::string_view::npos ? text.size() : end + 1;
    if (!each(text.substr(0, size))) return;
    text.remove_prefix(size);
  }
}

// The line without its line end, "\n" or "\r\n"; a lone '\r' at the end stays.
std::string_view without_line_end(std::string_view raw) {
  if (raw.empty() || raw.back() != '\n') return raw;
  raw.remove_suffix(1);
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return raw;
}

// Expects the line end already removed; with it, a separator would not compare equal.
bool is_marker_line(std::string_view line) {
  return starts_with_seven(line, '<') || starts_with_seven(line, '|') || starts_with_seven(line, '>') ||
         line == "=======";
}

// Line ends are left out of the comparison, so a CRLF line matches the same line ended by LF.
bool side_holds_line(std::string_view side, std::string_view wanted) {
  bool found = false;
  for_each_line(side, [&](std::string_view raw) {
    found = without_line_end(raw) == wanted;
    return !found;
  });
  return found;
}

}  // namespace

Result<LoadedConflictFile> load_file(const std::filesystem::path& repo, std::string_view file) {
  if (Status checked = paths::check_relative(file); !checked) return std::unexpected(std::move(checked.error()));
  {
    // Only whether the repository opens matters; the result is dropped at the end of this block.
    auto opened = git::repo::open(repo);
    if (!opened) return std::unexpected(std::move(opened.error()));
  }
  return load_checked_file(repo, file);
}

// Relies on the caller having checked that `file` is an acceptable relative path.
Result<LoadedConflictFile> load_checked_file(const std::filesystem::path& repo, std::string_view file) {
  auto map = git::resolve::unmerged_entries(repo, {std::string(file)});
  if (!map) return std::unexpected(std::move(map.error()));
  const auto entry = map->find(std::string(file));
  if (entry == map->end()) return std::unexpected(CommandError::refused(ErrorCode::notConflicted));
  // Index stages 2 (ours) and 3 (theirs) must both exist. Stage 1 may be missing, as when both
  // sides added the file.
  if (!entry->second[2] || !entry->second[3]) return std::unexpected(no_regions());

  auto state = git::resolve::walk_worktree_path(repo, file);
  if (auto* failure = std::get_if<git::resolve::WorktreeFailure>(&state))
    return std::unexpected(CommandError::from_error_code(failure->error));
  auto* found = std::get_if<git::resolve::WorktreeFound>(&state);
  if (!found || !S_ISREG(found->metadata.st_mode)) return std::unexpected(no_regions());

  auto bytes = read_capped(found->path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // read_capped stops one byte past the limit, so exactly max_file_bytes still passes.
  if (bytes->size() > max_file_bytes) return std::unexpected(no_regions());
  return LoadedConflictFile{std::move(*bytes), entry->second};
}

std::optional<Segments> parse_markers(std::string_view bytes) {
  if (bytes.substr(0, 8000).find('\0') != std::string_view::npos) return std::nullopt;
  if (!text::is_utf8(bytes)) return std::nullopt;

  enum class State { common, ours, base, theirs } state = State::common;
  Segments segments;
  std::string common;
  ConflictRegion region;
  std::uint64_t line_number = 0;
  std::uint32_t regions = 0;
  bool usable = true;
  for_each_line(bytes, [&](std::string_view raw) {
    ++line_number;
    const LineClass cls = classify(raw);
    switch (state) {
      case State::common:
        // The assignment both records the failure and, being false, stops the walk. A base or
        // separator line outside a region is ordinary text.
        if (cls == LineClass::closing) return usable = false;
        if (cls == LineClass::opening) {
          if (line_number > std::numeric_limits<std::uint32_t>::max()) return usable = false;
          // Regions that directly follow each other get no empty common segment between them.
          if (!common.empty()) segments.emplace_back(CommonSegment{std::move(common)});
          common.clear();
          region.line = std::uint32_t(line_number);
          state = State::ours;
        } else {
          common += raw;
        }
        return true;
      case State::ours:
        if (cls == LineClass::opening || cls == LineClass::closing) return usable = false;
        if (cls == LineClass::base) {
          // Set even if no base lines follow, so an empty base stays distinct from a region
          // without a base section.
          region.base.emplace();
          state = State::base;
        } else if (cls == LineClass::separator) {
          state = State::theirs;
        } else {
          region.ours += raw;
        }
        return true;
      case State::base:
        if (cls == LineClass::opening || cls == LineClass::closing) return usable = false;
        if (cls == LineClass::separator)
          state = State::theirs;
        else
          *region.base += raw;
        return true;
      case State::theirs:
        if (cls == LineClass::closing) {
          region.index = regions++;
          segments.emplace_back(std::move(region));
          // Starts afresh so that no text or base of the finished region reaches the next one.
          region = ConflictRegion{};
          state = State::common;
          return true;
        }
        // A second separator would leave open where ours ends and theirs begins, so the text is
        // rejected.
        if (cls != LineClass::text) return usable = false;
        region.theirs += raw;
        return true;
    }
    return true;
  });
  // Text that ends inside a region is rejected as well.
  if (!usable || state != State::common) return std::nullopt;
  if (regions == 0) return std::nullopt;
  if (!common.empty()) segments.emplace_back(CommonSegment{std::move(common)});
  return segments;
}

// A marker-like line counts only if none of the three sides holds it. A "=======" underline
// already in ours is content, while ">>>>>>> topic" found in no side gives true.
bool has_markers(std::string_view text, std::string_view ours, std::string_view base, std::string_view theirs) {
  bool found = false;
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = without_line_end(raw);
    if (!is_marker_line(line)) return true;
    if (side_holds_line(ours, line) || side_holds_line(base, line) || side_holds_line(theirs, line)) return true;
    found = true;
    return false;
  });
  return found;
}

std::string file_fingerprint(std::string_view bytes) {
  fingerprint::Hasher hasher;
  hasher.update(bytes);
  return fingerprint::finish(std::move(hasher));
}

namespace {

nlohmann::ordered_json segment_json(const ConflictSegment& segment) {
  nlohmann::ordered_json out;
  if (const auto* common = std::get_if<CommonSegment>(&segment)) {
    out["kind"] = "common";
    out["text"] = common->text;
    return out;
  }
  const auto& region = std::get<ConflictRegion>(segment);
  out["kind"] = "conflict";
  out["index"] = region.index;
  out["line"] = region.line;
  out["ours"] = region.ours;
  out["base"] = region.base ? nlohmann::ordered_json(*region.base) : nlohmann::ordered_json(nullptr);
  out["theirs"] = region.theirs;
  return out;
}

// Each line becomes an array of [start, end] pairs; a line without marks keeps an empty array, so
// positions still match the lines.
nlohmann::ordered_json side_marks_json(const std::vector<std::vector<git::intraline::Mark>>& lines) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& line : lines) {
    auto marks = nlohmann::ordered_json::array();
    for (const auto& [start, end] : line) marks.push_back({start, end});
    out.push_back(std::move(marks));
  }
  return out;
}

// Takes the load result unopened so that both readers below share the error path.
Result<nlohmann::ordered_json> conflict_file_json(Result<LoadedConflictFile> loaded, std::string_view file,
                                                  std::uint64_t budget_units) {
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto segments = parse_markers(loaded->bytes);
  if (!segments) return std::unexpected(no_regions());
  // One budget object serves the whole file, not a new one per region.
  git::intraline::IntralineBudget budget;
  budget.remaining = budget_units;
  nlohmann::ordered_json out;
  out["file"] = std::string(file);
  out["fingerprint"] = file_fingerprint(loaded->bytes);
  out["segments"] = nlohmann::ordered_json::array();
  out["marks"] = nlohmann::ordered_json::array();
  for (const auto& segment : *segments) {
    out["segments"].push_back(segment_json(segment));
    if (const auto* region = std::get_if<ConflictRegion>(&segment)) {
      const auto marks = git::regions::region_marks(*region, budget);
      nlohmann::ordered_json pair;
      pair["ours"] = side_marks_json(marks.ours);
      pair["theirs"] = side_marks_json(marks.theirs);
      // Only conflicts add an entry, so "marks" is indexed by region: with common, conflict,
      // common, conflict, marks[1] belongs to segments[3].
      out["marks"].push_back(std::move(pair));
    }
  }
  return out;
}

}  // namespace

Result<nlohmann::ordered_json> read_conflict_file(const std::filesystem::path& repo, std::string_view file,
                                                  std::uint64_t budget_units) {
  return conflict_file_json(load_file(repo, file), file, budget_units);
}

Result<nlohmann::ordered_json> read_checked_conflict_file(const std::filesystem::path& repo, std::string_view file,
                                                          std::uint64_t budget_units) {
  return conflict_file_json(load_checked_file(repo, file), file, budget_units);
}

// True only if every '\n' follows a '\r': "a\r\nb\r\n" counts 2 and 2, "a\r\nb\n" counts 2 and 1
// and is false. Text without a newline is false too.
bool uses_crlf(std::string_view bytes) {
  std::size_t newlines = 0, pairs = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    ++newlines;
    pairs += i > 0 && bytes[i - 1] == '\r';
  }
  return newlines > 0 && newlines == pairs;
}

}  // namespace vorn::conflict
