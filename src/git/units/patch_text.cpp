/*
 * Converts between git's text formats and the records of the change units, working on strings
 * alone and keeping no state between calls. Patches are walked line by line through one helper
 * that keeps the newline, so offsets add up to positions in the original text. The listings with
 * NUL separators are cut into fields first and then read by position. Malformed input raises no
 * error: it is skipped, or falls back to zero, none or a default.
 */
#include "git/units/patch_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "base/text.hpp"
#include "git/diff/quote_path.hpp"

namespace vorn::git::units {

namespace {

// The newline stays in the returned line, so adding its size to `at` lands on the next line. A
// last line without one runs to the end; `at` must not exceed the text's size.
std::string_view next_line(std::string_view text, std::size_t at) {
  const std::size_t nl = text.find('\n', at);
  return text.substr(at, nl == std::string_view::npos ? text.size() - at : nl + 1 - at);
}

// Gives 0 for whatever is not entirely a number that fits: "12" is 12, while "12x", an empty field
// and a binary file's "-" are 0.
std::uint32_t count_field(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string new_file_patch(std::string_view path, std::string_view mode, std::string_view content) {
  const std::string b_name = quote_path("b/" + std::string(path));
  std::string out = "diff --git " + quote_path("a/" + std::string(path)) + " " + b_name + "\n";
  out += "new file mode " + std::string(mode) + "\n";
  // An empty file has no lines to show, so its patch ends after the mode line, with no hunk.
  if (content.empty()) return out;
  std::size_t lines = std::size_t(std::count(content.begin(), content.end(), '\n'));
  // An unterminated last line counts too: "a\nb" holds one newline but two lines, giving "@@ -0,0
  // +1,2 @@".
  if (!content.ends_with('\n')) ++lines;
  out += "--- /dev/null\n+++ " + b_name + "\n";
  out += lines == 1 ? std::string("@@ -0,0 +1 @@\n") : "@@ -0,0 +1," + std::to_string(lines) + " @@\n";
  for (std::size_t at = 0; at < content.size();) {
    const std::string_view line = next_line(content, at);
    out += '+';
    out += line;
    at += line.size();
  }
  // The first newline ends the content line that had none; the marker must start a line of its
  // own.
  if (!content.ends_with('\n')) out += "\n\\ No newline at end of file\n";
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> split_files(std::string_view patch) {
  constexpr std::string_view opener = "diff --git ";
  std::vector<std::pair<std::size_t, std::size_t>> sections;
  std::string_view current;
  for (std::size_t at = 0; at < patch.size();) {
    const std::string_view line = next_line(patch, at);
    // Lines inside a hunk start with a space, '+', '-' or a backslash, so file content cannot pass
    // for an opener.
    if (line.starts_with(opener)) {
      const std::string_view header = line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
      if (sections.empty() || header != current) {
        if (!sections.empty()) sections.back().second = at;
        // The end is provisional until another section starts: openers at 0 and 40 in a patch of
        // 100 bytes give (0, 40) and (40, 100).
        sections.emplace_back(at, patch.size());
        current = header;
      }
    }
    at += line.size();
  }
  return sections;
}

std::vector<FileStat> parse_numstat(std::string_view numstat) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0; at <= numstat.size();) {
    std::size_t nul = numstat.find('\0', at);
    if (nul == std::string_view::npos) {
      if (at < numstat.size()) fields.push_back(numstat.substr(at));
      break;
    }
    fields.push_back(numstat.substr(at, nul - at));
    at = nul + 1;
  }
  std::vector<FileStat> stats;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view field = fields[i];
    if (field.empty()) continue;
    const std::size_t tab1 = field.find('\t');
    // Only the first two tabs separate fields, so a path that itself contains tabs stays whole.
    const std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : field.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) continue;
    const std::string_view added = field.substr(0, tab1);
    const std::string_view deleted = field.substr(tab1 + 1, tab2 - tab1 - 1);
    FileStat stat;
    stat.path = text::utf8_lossy(field.substr(tab2 + 1));
    // A rename leaves the path empty and puts both names in the next two fields, as in "3\t1\t",
    // "old", "new". Skipping those two keeps them from being read as records.
    if (stat.path.empty()) {
      if (i + 1 < fields.size()) stat.old_path = text::utf8_lossy(fields[i + 1]);
      if (i + 2 < fields.size()) stat.path = text::utf8_lossy(fields[i + 2]);
      i += 2;
    }
    stat.added = count_field(added);
    stat.deleted = count_field(deleted);
    if (added == "-" && deleted == "-") stat.note = "binary";
    stats.push_back(std::move(stat));
  }
  return stats;
}

bool is_lockfile(std::string_view path) {
  static constexpr std::array<std::string_view, 13> names = {
      "go.sum",       "uv.lock",      "bun.lock",      "bun.lockb",     "yarn.lock",      "Cargo.lock",
      "flake.lock",   "poetry.lock",  "Gemfile.lock",  "Pipfile.lock",  "composer.lock",  "pnpm-lock.yaml",
      "package-lock.json"};
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The whole name must match, case included: "sub/yarn.lock" does, "my-yarn.lock" does not.
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<std::string> classify(std::string_view path, bool binary, bool generated, bool no_diff) {
  // Tested before the binary flag, so a binary "bun.lockb" is still noted as a lockfile.
  if (is_lockfile(path)) return "lockfile";
  if (binary) return "binary";
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // These endings decide regardless of attributes; a false `generated` does not lift the note.
  for (std::string_view end : {".min.js", ".min.css", ".map", ".snap"})
    if (name.ends_with(end)) return "generated";
  if (generated || no_diff) return "generated";
  return std::nullopt;
}

std::unordered_map<std::string, PathAttrs> parse_attrs(std::string_view output) {
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < output.size();) {
    std::size_t nul = output.find('\0', at);
    if (nul == std::string_view::npos) nul = output.size();
    pieces.push_back(output.substr(at, nul - at));
    at = nul + 1;
  }
  std::unordered_map<std::string, PathAttrs> attrs;
  // An incomplete triple at the end is dropped.
  for (std::size_t i = 0; i + 3 <= pieces.size(); i += 3) {
    // Creates the entry on first sight, so a reported path is present even when all its flags stay
    // false.
    PathAttrs& entry = attrs[std::string(pieces[i])];
    const std::string_view name = pieces[i + 1], value = pieces[i + 2];
    const bool unset_or_unspecified = value == "unset" || value == "unspecified";
    if (name == "linguist-generated") {
      entry.generated = !(value == "false" || unset_or_unspecified);
    } else if (name == "diff") {
      // Just the unset form counts; a named diff driver leaves the flag alone.
      if (value == "unset") entry.no_diff = true;
    } else if (name == "eol" || name == "crlf" || name == "text" || name == "ident" || name == "filter" ||
               name == "working-tree-encoding") {
      // One such attribute is enough, and a later one never clears the flag: "text" with "auto"
      // sets it, "unset" does not.
      if (!unset_or_unspecified) entry.converts = true;
    }
  }
  return attrs;
}

// The pieces are views into `text`, which must outlive them.
std::vector<std::string_view> nul_records(std::string_view text) {
  std::vector<std::string_view> records;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nul = text.find('\0', at);
    if (nul == std::string_view::npos) nul = text.size();
    if (nul > at) records.push_back(text.substr(at, nul - at));
    at = nul + 1;
  }
  return records;
}

std::optional<bool> parse_git_bool(std::string_view value) {
  const std::string lower = lower_ascii(value);
  // An empty value is false, whereas a key with no value at all is true; parse_core_settings
  // handles that case before calling here.
  if (lower.empty()) return false;
  if (lower == "true" || lower == "yes" || lower == "on") return true;
  if (lower == "false" || lower == "no" || lower == "off") return false;
  std::string_view digits = lower;
  // Only zero or nonzero matters, so unit and sign can go: "1k" and "-1" are true, "0k" is false.
  // None of the three letters is a hex digit, so no digit is lost.
  if (digits.ends_with('k') || digits.ends_with('m') || digits.ends_with('g')) digits.remove_suffix(1);
  if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
  int base = 10;
  if (digits.starts_with("0x")) {
    base = 16;
    digits.remove_prefix(2);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return std::nullopt;
  std::uint64_t number = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number, base);
  // Leftover characters or a number too large for 64 bits mean no boolean: "12ab" gives none.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number != 0;
}

CoreSettings parse_core_settings(std::string_view output) {
  CoreSettings settings;
  for (std::size_t at = 0; at < output.size();) {
    std::size_t nul = output.find('\0', at);
    if (nul == std::string_view::npos) nul = output.size();
    const std::string_view record = output.substr(at, nul - at);
    at = nul + 1;
    if (record.empty()) continue;
    const std::size_t nl = record.find('\n');
    // Each record is the key, a newline and the value. Without a newline `nl` is npos and the key
    // takes the whole record.
    const std::string_view key = record.substr(0, nl);
    const std::optional<bool> value =
        nl == std::string_view::npos ? std::optional<bool>(true) : parse_git_bool(record.substr(nl + 1));
    if (key == "core.filemode") {
      // Later records overwrite earlier ones, matching git's last-one-wins order. An unreadable
      // later value therefore restores the default, not the earlier setting.
      settings.filemode = value.value_or(true);
    } else if (key == "core.symlinks") {
      settings.symlinks = value.value_or(true);
    } else if (key == "core.autocrlf") {
      // "input" is no boolean, so parse_git_bool gives none for it; it is matched by its text and
      // counts as on.
      const bool input = nl != std::string_view::npos && lower_ascii(record.substr(nl + 1)) == "input";
      settings.autocrlf = input || value.value_or(false);
    }
  }
  return settings;
}

}  // namespace vorn::git::units
