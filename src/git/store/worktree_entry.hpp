#pragma once
// Work-tree files that the program reads itself rather than through git: the
// content, git's blob id of it, the line count and whether it is binary. Used for
// files git does not track yet and for single paths of the change units.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vorn::git::units {

struct WorktreeEntry {
  std::string path;       // relative to the repository folder, exactly as listed ('/' separators)
  std::string path_text;  // the same as UTF-8 text, invalid sequences replaced
  // SHA-1 of "blob <size>\0" and the content, which is git's blob id; or the
  // unhashed marker when the content is crafted for a SHA-1 collision attack.
  std::string fingerprint;
  std::optional<std::string> content;  // only for contents of at most kKeptContentBytes
  std::string mode;                    // "100644" for a file, "120000" for a symbolic link
  std::uint32_t lines = 0;             // line feeds, plus one for an unterminated last line; saturating
  bool binary = false;                 // a NUL byte among the first kBinaryProbeBytes
  bool untracked = false;              // set for entries of the untracked listing
};

inline constexpr std::uint64_t kKeptContentBytes = 100'000;
inline constexpr std::size_t kBinaryProbeBytes = 8000;
inline constexpr std::size_t kReadChunkBytes = 65'536;

// Reads one entry without following links. Nothing when nothing is there or it is a
// folder. A symbolic link's content is its target text. Only regular files are
// opened: a FIFO, socket or device could block a reader forever, so it fails like
// an unreadable entry.
Result<std::optional<WorktreeEntry>> read_worktree_entry(const std::filesystem::path& full_path,
                                                         std::string_view relative_path);

// The files git does not track yet and does not ignore, read by the program itself.
Result<std::vector<WorktreeEntry>> untracked_paths(const std::filesystem::path& folder);

// The entries of git's NUL-separated listing of untracked files ("ls-files -z
// --others --exclude-standard" in `folder`), in git's order, each marked untracked.
// Skips empty pieces, folders git lists whole (nested repositories, "sub/"), paths
// that are not UTF-8 and paths that vanished since git listed them. The first entry
// that cannot be read fails the whole list.
Result<std::vector<WorktreeEntry>> entries_from_listing(const std::filesystem::path& folder,
                                                        std::string_view listing);

}  // namespace vorn::git::units
