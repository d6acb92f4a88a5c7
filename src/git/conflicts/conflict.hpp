#pragma once
// A conflicted work-tree file read as the user resolves it: the file's bytes checked
// against the index, cut into common text and conflict regions at git's marker
// lines, and put back together from one choice per region.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "git/conflicts/regions.hpp"
#include "git/conflicts/resolve.hpp"

namespace vorn::conflict {

// Files above this size are not offered region by region.
inline constexpr std::size_t max_file_bytes = 1'048'576;

struct LoadedConflictFile {
  std::string bytes;           // exactly as read
  git::resolve::Stages stages;  // slots 2 and 3 always present
};

// Text outside any region, with its own line ends.
struct CommonSegment {
  std::string text;
  bool operator==(const CommonSegment&) const = default;
};
using ConflictSegment = std::variant<CommonSegment, ConflictRegion>;
using Segments = std::vector<ConflictSegment>;

// Checks the path, that the folder is a repository and that the path is conflicted
// with both sides present, then reads the work-tree file without following links.
// A file that cannot be shown region by region is refused with `noConflictRegions`.
Result<LoadedConflictFile> load_file(const std::filesystem::path& repo, std::string_view file);
// load_file after its path check, on a folder the caller has opened as a repository.
Result<LoadedConflictFile> load_checked_file(const std::filesystem::path& repo, std::string_view file);

// The segments in file order, or none when the bytes are no usable conflict file
// (a NUL early on, not UTF-8, no region, a stray or unterminated marker).
std::optional<Segments> parse_markers(std::string_view bytes);

// Whether `text` holds a marker line that none of the three sides holds as a line.
bool has_markers(std::string_view text, std::string_view ours, std::string_view base, std::string_view theirs);

// CRLF style: at least one '\n', and every '\n' directly after a '\r'.
bool uses_crlf(std::string_view bytes);

// SHA-1 of exactly these bytes, as the region view is tied to them.
std::string file_fingerprint(std::string_view bytes);

// The file as the region view shows it: "file", "fingerprint", "segments" and one
// set of intraline marks per region, all regions sharing one work budget.
Result<nlohmann::ordered_json> read_conflict_file(const std::filesystem::path& repo, std::string_view file,
                                                  std::uint64_t budget_units = 20'000'000);
// The same from load_checked_file: the path checked and the repository opened by the caller.
Result<nlohmann::ordered_json> read_checked_conflict_file(const std::filesystem::path& repo, std::string_view file,
                                                          std::uint64_t budget_units = 20'000'000);

}  // namespace vorn::conflict
