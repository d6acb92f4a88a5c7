#pragma once
// Reading the unified diff git prints for one file into hunks and lines, with byte
// offsets back into the text so a single hunk can be cut out of it again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorn::git::diff {

inline constexpr std::size_t max_stored_lines = 20000;
inline constexpr std::size_t max_line_chars = 2000;

enum class DiffLineKind : std::uint8_t { context, add, del, noNewline };

struct DiffLine {
  std::string text;  // without git's first character and a final carriage return; at most 2000 characters
  std::vector<std::pair<std::uint32_t, std::uint32_t>> marks;  // changed UTF-16 ranges of text, end exclusive
  std::optional<std::uint32_t> pair;  // the partner's index in the hunk's lines
  DiffLineKind kind = DiffLineKind::context;
};

struct DiffHunk {
  std::string header;  // git's function context after " @@"
  std::vector<DiffLine> lines;
  std::uint32_t old_start = 0, old_lines = 0, new_start = 0, new_lines = 0;
  bool partial = false;  // the line budget ran out inside this hunk
};

struct ParsedHunk {
  DiffHunk hunk;
  std::size_t text_start = 0;         // the hunk's "@@ " line
  std::size_t text_end = 0;           // one past its last line, stored or not
  std::size_t file_header_start = 0;  // its file section's "diff --git " line
  std::size_t file_header_end = 0;    // one past that section's last header line
};

struct ParsedDiff {
  std::vector<ParsedHunk> hunks;
  std::size_t header_start = 0, header_end = 0;  // the first file section's header
  bool binary = false;
  bool truncated = false;  // a hunk is partial, or hunks after the 20000th line were dropped
};

// With marks on, each run of removed lines and the added lines after it get
// intraline marks and pairs.
struct IntralineSetting {
  bool ignore_whitespace = false;
};

// One forward pass; never fails: text it cannot read ends the parse there.
ParsedDiff parse(std::string_view text, std::optional<IntralineSetting> intraline);

// "-start[,count]" or "+start[,count]" of a hunk header; a missing count is 1.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_range(std::string_view range, char sign);

// The bytes as UTF-8 with invalid sequences replaced, cut to 2000 characters.
std::string line_text(std::string_view bytes);

void to_json(nlohmann::ordered_json& j, const DiffLine& line);
void to_json(nlohmann::ordered_json& j, const DiffHunk& hunk);

}  // namespace vorn::git::diff
