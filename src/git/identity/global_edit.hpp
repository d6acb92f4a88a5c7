#pragma once
// The edits of the user's global configuration that both global-rule commands make:
// locating the file to edit, telling include paths apart, and keeping the default
// profile as the unconditional include at the very top.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/identity/config_edit.hpp"

namespace vorn::git::global_rules {

struct Located {
  std::filesystem::path home;
  std::filesystem::path config;  // as located, links not followed
};

// Consent first (globalConsentNeeded), then the home folder (io "the home directory
// is unknown"), then the file git writes to: GIT_CONFIG_GLOBAL (globalConfigOff when
// empty), else ~/.gitconfig when it exists, else the XDG file when it exists, else
// ~/.gitconfig to be created.
Result<Located> locate_for_edit(bool consent);

// What comparing include paths needs.
struct IncludeContext {
  std::filesystem::path folder;             // of the located configuration, "." when none
  std::vector<std::string> profile_files;   // as stored
  std::optional<std::filesystem::path> home;
};
IncludeContext include_context(const Located& located, std::vector<std::string> profile_files);

// Byte-equal, or equal component by component once both are resolved as git resolves
// an include ("~" forms from the home folder, relative texts from the folder).
bool same_include(std::string_view a, std::string_view b, const IncludeContext& context);

// Configuration text line by line: blank bytes (space, tab, line feed, form feed,
// carriage return; not vertical tab) trimmed; a meaningful line is neither blank nor
// a comment; a section header line starts with "[".
std::string_view trim_blank(std::string_view text);
bool is_meaningful(std::string_view line);
bool is_section_header_line(std::string_view line);

// Lines of a configuration text, each with its line feed (the last may lack one).
std::vector<std::string_view> split_lines(std::string_view text);
// "\r\n" when the first line feed follows a carriage return, else "\n".
std::string_view line_ending(std::string_view text);
inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Makes `requested` (none: no default) the copy's first entry as an "[include]"
// section, replacing a default include of a listed profile; a user's own first
// include stays below a new one. globalDefaultUneditable for a default section this
// cannot change line by line.
Status set_default_include(const GlobalConfigEdit& edit, const std::optional<std::string>& requested,
                           const IncludeContext& context);

}  // namespace vorn::git::global_rules
