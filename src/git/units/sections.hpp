#pragma once
// Reading one file section of the work-tree diff, cutting it into hunks, fitting the
// payload the AI planner sees, numbering the units and giving them their keys and the
// change set its fingerprint. All of it is pure; only the new side's fallback to
// HEAD's tree (collect.hpp) reads the repository.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/store/worktree_entry.hpp"
#include "git/units/records.hpp"

namespace vorn::git::units {

// A file section or text longer than this is shown by its stat line only.
inline constexpr std::size_t kSectionLimit = 100'000;

// The deleted file's mode and old id, when the section is a plain deletion.
std::optional<DeletedSide> deleted_side(std::string_view section);

// What the header of the section's last part says of the new side; a value the header
// does not give is none.
struct HeaderSide {
  std::optional<std::string> mode;
  std::optional<std::string> id;
};
HeaderSide header_side(std::string_view section);

// The file can only be taken whole: new, deleted, mode change, rename, copy, submodule.
bool is_whole_file(std::string_view section);

// Cuts the section [start, end) of the diff into hunks when it parses cleanly (the
// file's header range, hunks and the stat's text of the hunks), else the stat's text
// is the whole section and the file keeps no hunks.
void split_hunks(std::string_view diff, std::size_t start, std::size_t end, UnitFile& file, FileStat& stat);

// The mode a file removed from the index would be staged with.
std::string pick_mode(const std::optional<std::string>& base, const std::string& work, bool symlinks);
// Whether the base mode and the work tree's mode count as the same.
bool modes_match(std::string_view base, std::string_view work, bool symlinks);

// The stat line and unit heading lengths the payload writer prints.
std::string stat_line(const FileStat& stat);

// Keeps the payload within its budget: long texts become "large", then the costliest
// texts, then the last files are left out. Each file gets its stat (or none); a file
// without text keeps no hunks.
void fit_payload(std::vector<UnitFile>& files, std::vector<FileStat> stats);

// One unit per hunk, or one for a file without hunks; ids "u1", "u2", ...; keys empty.
std::vector<ChangeUnit> number_units(const std::vector<UnitFile>& files);

// The digest of the change set: diff, work-tree entries, and every unit's identity.
std::string fingerprint(std::string_view diff, const std::vector<WorktreeEntry>& entries,
                        const std::vector<UnitFile>& files, const std::vector<ChangeUnit>& units);

// Gives every unit the key that names its change by content.
void assign_keys(std::vector<ChangeUnit>& units, std::string_view diff, const std::vector<WorktreeEntry>& entries,
                 const std::map<std::size_t, WorktreeEntry>& renames, const std::vector<UnitFile>& files,
                 const std::string& fallback_id);

// D(f1, ..., fn): SHA-1 of the fields joined by NUL bytes, as 40 hex digits.
std::string field_key(std::initializer_list<std::string_view> fields);

}  // namespace vorn::git::units
