/*
 * Reads git's unified diff text in one forward pass into hunks of lines, and writes those out as
 * JSON. parse walks the text with Lines, finds each file section's header, then reads its hunks by
 * counting down the line counts that the hunk header gives; mark_hunk adds intraline marks once a
 * hunk is complete. The number of stored lines and the intraline budget are shared by all hunks of
 * one call. Offsets refer to the caller's text, while the stored lines are converted and shortened
 * copies.
 */
#include "git/diff/parse.hpp"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "git/intraline/marks.hpp"

namespace vorn::git::diff {

namespace {

// The text's lines, each with the offset after its line feed (or the text's end).
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) { read(0); }
  bool done() const { return start_ >= text_.size(); }
  std::string_view line() const { return line_; }
  std::size_t start() const { return start_; }
  std::size_t end() const { return end_; }
  void next() { read(end_); }

 private:
  void read(std::size_t from) {
    start_ = from;
    if (from >= text_.size()) {
      line_ = {};
      end_ = from;
      return;
    }
    const std::size_t nl = text_.find('\n', from);
    const std::size_t stop = nl == std::string_view::npos ? text_.size() : nl;
    line_ = text_.substr(from, stop - from);
    // The end is where the next line starts. For "a\nb" the lines span 0 to 2 and 2 to 3; reading
    // on from 3 makes done() true, with or without a final line feed.
    end_ = nl == std::string_view::npos ? text_.size() : nl + 1;
  }
  std::string_view text_;
  std::string_view line_;
  std::size_t start_ = 0, end_ = 0;
};

bool is_file_header(std::string_view line) { return line.size() >= 11 && line.starts_with("diff --git "); }
bool is_hunk_header(std::string_view line) { return line.size() >= 3 && line.starts_with("@@ "); }
bool is_binary_line(std::string_view line) {
  return (line.size() >= 13 && line.starts_with("Binary files ")) ||
         (line.size() >= 16 && line.starts_with("GIT binary patch"));
}

std::optional<std::uint32_t> parse_number(std::string_view digits) {
  // std::from_chars accepts no plus sign, so one is skipped first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Leftover characters, as in "12x", and a value too large for 32 bits both make the number
  // malformed.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The hunk header's four numbers and function context; none when malformed.
std::optional<DiffHunk> read_hunk_header(std::string_view line) {
  // With the first three characters gone, "@@ -10,2 +12,3 @@ int f()" has its closing mark at 11
  // and the blank between the ranges at 5. That gives 10 and 2, 12 and 3, and the header "int
  // f()".
  const std::string text = text::utf8_lossy(line.substr(3));
  const std::size_t close = text.find(" @@");
  if (close == std::string::npos) return std::nullopt;
  const std::string_view ranges = std::string_view(text).substr(0, close);
  const std::size_t blank = ranges.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  auto old_range = parse_range(ranges.substr(0, blank), '-');
  auto new_range = parse_range(ranges.substr(blank + 1), '+');
  if (!old_range || !new_range) return std::nullopt;
  DiffHunk hunk;
  std::tie(hunk.old_start, hunk.old_lines) = *old_range;
  std::tie(hunk.new_start, hunk.new_lines) = *new_range;
  hunk.header = line_text(text::trim_start(std::string_view(text).substr(close + 3)));
  return hunk;
}

// Pairs each run of removed lines with the added run after it (past one "\ No newline"
// line) and copies the marks of the pairs onto the lines.
void mark_hunk(DiffHunk& hunk, intraline::IntralineBudget& budget) {
  auto& lines = hunk.lines;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (lines[i].kind != DiffLineKind::del) {
      ++i;
      continue;
    }
    const std::size_t del_begin = i;
    while (i < lines.size() && lines[i].kind == DiffLineKind::del) ++i;
    const std::size_t del_end = i;
    std::size_t add_begin = i;
    if (add_begin < lines.size() && lines[add_begin].kind == DiffLineKind::noNewline) ++add_begin;
    std::size_t add_end = add_begin;
    while (add_end < lines.size() && lines[add_end].kind == DiffLineKind::add) ++add_end;
    // Nothing was added after this run, so there is nothing to pair. i already stands past the
    // removed lines, so the loop moves on.
    if (add_end == add_begin) continue;
    std::vector<std::string> old_texts, new_texts;
    for (std::size_t k = del_begin; k < del_end; ++k) old_texts.push_back(lines[k].text);
    for (std::size_t k = add_begin; k < add_end; ++k) new_texts.push_back(lines[k].text);
    for (auto& pair : intraline::mark_block(budget, old_texts, new_texts)) {
      DiffLine& old_line = lines[del_begin + pair.old_index];
      DiffLine& new_line = lines[add_begin + pair.new_index];
      old_line.marks = std::move(pair.old_marks);
      new_line.marks = std::move(pair.new_marks);
      old_line.pair = static_cast<std::uint32_t>(add_begin + pair.new_index);
      new_line.pair = static_cast<std::uint32_t>(del_begin + pair.old_index);
    }
    i = add_end;
  }
}

std::string_view kind_name(DiffLineKind kind) {
  switch (kind) {
    case DiffLineKind::context: return "context";
    case DiffLineKind::add: return "add";
    case DiffLineKind::del: return "del";
    case DiffLineKind::noNewline: return "noNewline";
  }
  return "context";
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_range(std::string_view range, char sign) {
  if (range.empty() || range.front() != sign) return std::nullopt;
  range.remove_prefix(1);
  const std::size_t comma = range.find(',');
  // Without a comma the substring is the whole range: "-7" gives 7 and 1, while "-7,0" gives 7 and
  // 0.
  auto start = parse_number(range.substr(0, comma));
  if (!start) return std::nullopt;
  if (comma == std::string_view::npos) return std::pair{*start, std::uint32_t(1)};
  auto count = parse_number(range.substr(comma + 1));
  if (!count) return std::nullopt;
  return std::pair{*start, *count};
}

std::string line_text(std::string_view bytes) {
  // Plain ASCII, the usual case, is valid as it stands and one character a byte.
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(bytes.substr(0, max_line_chars));
  std::string text = text::utf8_lossy(bytes);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. The cut below therefore
    // falls on the first byte of a character and never splits one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max_line_chars) {
      text.resize(i);
      break;
    }
    ++chars;
  }
  return text;
}

ParsedDiff parse(std::string_view text, std::optional<IntralineSetting> intraline) {
  ParsedDiff result;
  std::optional<intraline::IntralineBudget> budget;
  if (intraline) {
    budget.emplace();
    budget->ignore_whitespace = intraline->ignore_whitespace;
  }
  std::size_t stored = 0;
  bool first_section = true;
  Lines lines(text);

  while (!lines.done()) {
    if (!is_file_header(lines.line())) {
      lines.next();
      continue;
    }
    // The section's header, up to its first hunk or the next section.
    const std::size_t section_start = lines.start();
    std::size_t section_end = lines.end();
    bool binary = false;
    lines.next();
    while (!lines.done() && !is_hunk_header(lines.line()) && !is_file_header(lines.line())) {
      section_end = lines.end();
      // A binary section has no hunks to read. Patch data after this line is skipped by the outer
      // loop, which looks for the next section header.
      if (is_binary_line(lines.line())) {
        binary = true;
        lines.next();
        break;
      }
      lines.next();
    }
    if (first_section) {
      result.header_start = section_start;
      result.header_end = section_end;
      first_section = false;
    }
    if (binary) {
      result.binary = true;
      continue;
    }

    while (!lines.done() && is_hunk_header(lines.line())) {
      // Checked only when another hunk follows: a diff whose last hunk ends exactly at the limit
      // is not truncated.
      if (stored >= max_stored_lines) {
        result.truncated = true;
        return result;
      }
      auto header = read_hunk_header(lines.line());
      // A malformed header ends the parse, but the hunks read before it are kept.
      if (!header) return result;
      ParsedHunk parsed{std::move(*header), lines.start(), lines.end(), section_start, section_end};
      DiffHunk& hunk = parsed.hunk;
      lines.next();
      std::uint32_t old_left = hunk.old_lines, new_left = hunk.new_lines;
      // The remaining counts decide where the hunk ends, not the look of a line. A removed line
      // "-- x" appears as "--- x" and is still read as removed while old lines are due.
      while (!lines.done()) {
        const std::string_view line = lines.line();
        DiffLineKind kind;
        // A wholly empty line is taken as an empty context line. Context uses up one line on both
        // sides.
        if (line.empty() || line.front() == ' ') {
          if (old_left == 0 || new_left == 0) break;
          --old_left;
          --new_left;
          kind = DiffLineKind::context;
        } else if (line.front() == '-') {
          if (old_left == 0) break;
          --old_left;
          kind = DiffLineKind::del;
        } else if (line.front() == '+') {
          if (new_left == 0) break;
          --new_left;
          kind = DiffLineKind::add;
        } else if (line.front() == '\\') {
          // This marker belongs to neither side's count, so it is accepted even after both counts
          // have reached zero, as happens at the end of a file.
          kind = DiffLineKind::noNewline;
        } else {
          break;
        }
        // Past the limit the hunk's lines are still walked but not stored, so that text_end covers
        // the entire hunk and it can be cut out of the text whole.
        if (stored < max_stored_lines) {
          std::string_view body = line.empty() ? line : line.substr(1);
          if (line.size() >= 2 && body.ends_with('\r')) body.remove_suffix(1);
          hunk.lines.push_back({line_text(body), {}, std::nullopt, kind});
          ++stored;
        } else {
          hunk.partial = true;
        }
        parsed.text_end = lines.end();
        lines.next();
      }
      if (budget && !hunk.lines.empty()) mark_hunk(hunk, *budget);
      // hunk refers into parsed, so the flag is copied before parsed is moved away.
      const bool partial = hunk.partial;
      result.hunks.push_back(std::move(parsed));
      if (partial) {
        result.truncated = true;
        return result;
      }
    }
  }
  return result;
}

void to_json(nlohmann::ordered_json& j, const DiffLine& line) {
  j = nlohmann::ordered_json::object();
  j["kind"] = kind_name(line.kind);
  j["text"] = line.text;
  auto marks = nlohmann::ordered_json::array();
  for (const auto& [start, end] : line.marks) marks.push_back({start, end});
  j["marks"] = std::move(marks);
  // The key is left out for a line without a partner, whereas marks is written even when empty.
  if (line.pair) j["pair"] = *line.pair;
}

void to_json(nlohmann::ordered_json& j, const DiffHunk& hunk) {
  j = nlohmann::ordered_json::object();
  j["oldStart"] = hunk.old_start;
  j["oldLines"] = hunk.old_lines;
  j["newStart"] = hunk.new_start;
  j["newLines"] = hunk.new_lines;
  j["header"] = hunk.header;
  j["partial"] = hunk.partial;
  auto lines = nlohmann::ordered_json::array();
  for (const auto& line : hunk.lines) lines.push_back(line);
  j["lines"] = std::move(lines);
}

}  // namespace vorn::git::diff
