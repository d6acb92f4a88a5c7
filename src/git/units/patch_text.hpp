#pragma once
// Reading and writing the texts around change units without running git: the patch
// of an untracked file, file sections of a patch, numstat records, lock-file names
// and the note a file gets when only its stat line is shown.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "git/units/records.hpp"

namespace vorn::git::units {

// The patch that adds the file: header, mode and, for content, one hunk of its lines.
std::string new_file_patch(std::string_view path, std::string_view mode, std::string_view content);

// (start, end) of each file section: from a "diff --git " line to the next one that is
// not the same line again (a type change keeps its two parts in one section).
std::vector<std::pair<std::size_t, std::size_t>> split_files(std::string_view patch);

// git's "--numstat -z" records in input order; both counts "-" give the note "binary".
std::vector<FileStat> parse_numstat(std::string_view numstat);

// The file name after the last '/' is one of the package managers' lock files.
bool is_lockfile(std::string_view path);

// "lockfile", "binary", "generated" or none, by the first rule that applies.
std::optional<std::string> classify(std::string_view path, bool binary, bool generated, bool no_diff);

// check-attr's "-z" output (path, attribute, value triples) as flags per path.
std::unordered_map<std::string, PathAttrs> parse_attrs(std::string_view output);

// "config -z --get-regexp" records of core.filemode, core.symlinks and core.autocrlf
// over the defaults; values that are no boolean keep their key's default.
CoreSettings parse_core_settings(std::string_view output);

// The non-empty pieces of a NUL-separated listing, in order.
std::vector<std::string_view> nul_records(std::string_view text);

// git's reading of a boolean value; none for a value that is none.
std::optional<bool> parse_git_bool(std::string_view value);

}  // namespace vorn::git::units
