#pragma once
// The change units of a work tree: everything that differs between HEAD and the work
// tree, cut into single hunks and whole files, with the diff text they are cut from,
// one record per changed file and a fingerprint of the whole set.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::git::units {

// One numstat entry, and the text the AI payload shows for the file.
struct FileStat {
  std::string path;
  std::optional<std::string> old_path;
  std::optional<std::string> text;  // none: only the stat line is shown
  std::optional<std::string> note;  // "binary", "lockfile", "generated", "large", "removed from index"
  std::uint32_t added = 0;
  std::uint32_t deleted = 0;
  bool operator==(const FileStat&) const = default;
};

// A file's entry as the base commit had it, read from a deleting section.
struct DeletedSide {
  std::string mode;
  std::string old_id;
  bool operator==(const DeletedSide&) const = default;
};

// The file after the change.
struct NewSide {
  enum class Kind : std::uint8_t { absent, gitlink, file };
  Kind kind = Kind::absent;
  std::string mode;               // for a file: "100644", "100755", "120000"
  std::optional<std::string> id;  // the commit of a gitlink; a file's blob, none when unknown
  static NewSide absent() { return {}; }
  static NewSide gitlink(std::string id) { return {Kind::gitlink, "160000", std::move(id)}; }
  static NewSide file(std::string mode, std::optional<std::string> id) { return {Kind::file, std::move(mode), std::move(id)}; }
  bool operator==(const NewSide&) const = default;
};

// One hunk: byte offsets into the whole diff text (start is its "@@ " line) and the
// four numbers of that line.
struct HunkSpan {
  std::uint64_t start = 0, end = 0;
  std::uint32_t old_start = 0, old_lines = 0, new_start = 0, new_lines = 0;
  bool operator==(const HunkSpan&) const = default;
};

struct UnitFile {
  std::string path;
  std::vector<HunkSpan> hunks;  // empty: one whole-file unit
  std::optional<std::string> old_path;
  std::optional<FileStat> stat;  // none: left out of the payload
  NewSide new_side;
  std::uint64_t header_start = 0, header_end = 0;  // the header lines before the first hunk
  bool untracked = false;
  bool operator==(const UnitFile&) const = default;
};

struct ChangeUnit {
  std::string id;                     // "u1", "u2", ...
  std::optional<std::uint32_t> hunk;  // none for a whole-file unit
  std::string key;
  std::size_t file = 0;
  bool operator==(const ChangeUnit&) const = default;
};

struct CollectedUnits {
  std::string diff;  // the patch part of the work-tree diff, as git printed it
  std::vector<UnitFile> files;
  std::vector<ChangeUnit> units;
  std::string fingerprint;
};

// The attributes that matter for change units; all false for a path git did not report.
struct PathAttrs {
  bool generated = false;
  bool no_diff = false;
  bool converts = false;
  bool operator==(const PathAttrs&) const = default;
};

struct CoreSettings {
  bool filemode = true;
  bool symlinks = true;
  bool autocrlf = false;
  bool operator==(const CoreSettings&) const = default;
};

}  // namespace vorn::git::units
