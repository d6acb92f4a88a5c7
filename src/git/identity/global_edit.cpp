/*
 * Picks the global git configuration to edit and rewrites the top of its lock-file copy so that a
 * chosen profile becomes, or stops being, the first include. set_default_include decides from the
 * entries git parses, while remove_default and insert_default work on the raw lines, so comments
 * and layout elsewhere survive. Reads and writes of the text go to the copy, so an error leaves
 * the real file untouched; the change takes effect when the caller runs finish() on the edit.
 */
#include "git/identity/global_edit.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "git/identity/identity.hpp"

namespace vorn::git::global_rules {

namespace fs = std::filesystem;

namespace {

bool readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Folds only a, so b must be given in lower case: "Include" matches "include", but not the other
// way round.
bool equal_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

// A line as the tests see it: the first line without its byte-order mark.
std::string_view content(const std::vector<std::string_view>& lines, std::size_t i) {
  std::string_view line = lines[i];
  if (i == 0 && line.starts_with(byte_order_mark)) line.remove_prefix(byte_order_mark.size());
  return line;
}

CommandError unchecked() { return CommandError::io("the global git config edit could not be checked, nothing was changed"); }

// Drops the default include's path line (and its header when the section holds
// nothing else), then checks that exactly that entry went.
Status remove_default(const GlobalConfigEdit& edit, const identity::ConfigListing& before) {
  auto text = read_copy(edit);
  if (!text) return std::unexpected(std::move(text.error()));
  auto lines = split_lines(*text);
  const CommandError uneditable = CommandError::refused(ErrorCode::globalDefaultUneditable);
  std::size_t header = 0;
  while (header < lines.size() && !is_meaningful(content(lines, header))) ++header;
  if (header + 1 >= lines.size()) return std::unexpected(uneditable);
  std::string_view head = trim_blank(content(lines, header));
  // The whole trimmed line must be the header: "[Include]" passes, while "[include] path = x" does
  // not end in ']' and is refused, since dropping whole lines could not separate the two.
  if (head.size() < 2 || head.front() != '[' || head.back() != ']' ||
      !equal_ascii_case(trim_blank(head.substr(1, head.size() - 2)), "include"))
    return std::unexpected(uneditable);
  std::size_t path_line = header + 1;
  while (path_line < lines.size() && !is_meaningful(lines[path_line])) ++path_line;
  if (path_line == lines.size()) return std::unexpected(uneditable);
  std::string_view path = lines[path_line];
  std::size_t eq = path.find('=');
  // A value ending in a backslash may go on in the next line, and dropping this line alone would
  // leave that rest behind.
  if (eq == std::string_view::npos || !equal_ascii_case(trim_blank(path.substr(0, eq)), "path") ||
      trim_blank(path).back() == '\\')
    return std::unexpected(uneditable);
  bool further = false;
  // Comments do not count as content, so a section left with only comments loses its header and
  // those comments stay. With paths a and b, the header is kept for b.
  for (std::size_t i = path_line + 1; i < lines.size() && !is_section_header_line(lines[i]); ++i)
    further = further || is_meaningful(lines[i]);

  std::string out;
  bool drop_header = !further;
  if (drop_header && header == 0 && text->starts_with(byte_order_mark)) out += byte_order_mark;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (i != path_line && !(drop_header && i == header)) out += lines[i];
  if (auto st = write_copy(edit, out); !st) return st;

  auto after = identity::read_config_file(edit.lock);
  if (!after) return std::unexpected(std::move(after.error()));
  // Git has parsed the result again: if 4 entries were listed before, 3 must remain and equal the
  // old entries 2 to 4. The size test runs first, which also keeps begin() + 1 within a non-empty
  // list.
  if (after->size() + 1 != before.size() || !std::equal(after->begin(), after->end(), before.begin() + 1))
    return std::unexpected(unchecked());
  return {};
}

Status insert_default(const GlobalConfigEdit& edit, const std::string& requested) {
  auto text = read_copy(edit);
  if (!text) return std::unexpected(std::move(text.error()));
  std::string_view rest = *text;
  std::string out;
  // The mark must stay the first bytes of the file, so the section goes in after it.
  if (rest.starts_with(byte_order_mark)) {
    out += byte_order_mark;
    rest.remove_prefix(byte_order_mark.size());
  }
  std::string_view eol = line_ending(*text);
  out += "[include]";
  out += eol;
  out += "\tpath = " + identity::quote_value(requested);
  out += eol;
  out += rest;
  return write_copy(edit, out);
}

}  // namespace

std::string_view trim_blank(std::string_view t) {
  while (!t.empty() && text::is_ascii_space(t.front())) t.remove_prefix(1);
  while (!t.empty() && text::is_ascii_space(t.back())) t.remove_suffix(1);
  return t;
}

bool is_meaningful(std::string_view line) {
  std::string_view t = trim_blank(line);
  return !t.empty() && t.front() != '#' && t.front() != ';';
}

bool is_section_header_line(std::string_view line) {
  std::string_view t = trim_blank(line);
  return !t.empty() && t.front() == '[';
}

Result<Located> locate_for_edit(bool consent) {
  if (!consent) return std::unexpected(CommandError::refused(ErrorCode::globalConsentNeeded));
  auto home = paths::home_dir();
  if (!home) return std::unexpected(CommandError::io("the home directory is unknown"));
  Located out{*home, {}};
  if (const char* global = std::getenv("GIT_CONFIG_GLOBAL")) {
    if (!*global) return std::unexpected(CommandError::refused(ErrorCode::globalConfigOff));
    out.config = global;
    return out;
  }
  fs::path dotfile = *home / ".gitconfig";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  fs::path xdg_file = (xdg && *xdg ? fs::path(xdg) : *home / ".config") / "git" / "config";
  // With both files missing the dotfile is chosen; the XDG file wins only when it exists alone.
  out.config = !readable(dotfile) && readable(xdg_file) ? xdg_file : dotfile;
  return out;
}

IncludeContext include_context(const Located& located, std::vector<std::string> profile_files) {
  // The folder is that of the path as located, so for a linked configuration relative includes are
  // taken from beside the link and not beside its target.
  fs::path folder = located.config.parent_path();
  return {folder.empty() ? fs::path(".") : folder, std::move(profile_files), located.home};
}

bool same_include(std::string_view a, std::string_view b, const IncludeContext& context) {
  return identity::same_config_path(a, b, context.home, context.folder);
}

// The lines are views into text, which must outlive them. Joined, they give the text back byte for
// byte, which remove_default relies on.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return lines;
}

std::string_view line_ending(std::string_view text) {
  std::size_t nl = text.find('\n');
  return nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
}

Status set_default_include(const GlobalConfigEdit& edit, const std::optional<std::string>& requested,
                           const IncludeContext& context) {
  auto entries = identity::read_config_file(edit.lock);
  if (!entries) return std::unexpected(std::move(entries.error()));
  const identity::ConfigEntry* first = entries->empty() ? nullptr : &entries->front();
  bool first_include = first && first->key == "include.path";
  bool current_default = false;
  // Only the first entry can be the default, and only when it names a listed profile; otherwise it
  // is the user's own and is not removed.
  if (first_include)
    for (const std::string& file : context.profile_files)
      current_default = current_default || same_include(first->value, file, context);
  bool names_requested = first_include && requested && same_include(first->value, *requested, context);

  if (current_default) {
    if (names_requested) return {};
    if (auto st = remove_default(edit, *entries); !st) return st;
    if (!requested) return {};
    // Removal may bring the requested path to the top, and inserting would then list it twice:
    // with a then b in the section and b requested, dropping a is enough.
    auto after = identity::read_config_file(edit.lock);
    if (!after) return std::unexpected(std::move(after.error()));
    if (!after->empty() && after->front().key == "include.path" && same_include(after->front().value, *requested, context))
      return {};
    return insert_default(edit, *requested);
  }
  if (!requested || names_requested) return {};
  return insert_default(edit, *requested);
}

}  // namespace vorn::git::global_rules
