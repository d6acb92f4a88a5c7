#pragma once
// Stamps of the files that hold a repository's refs, so that an unchanged repository
// is recognised without reading its refs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include "base/error.hpp"

namespace vorn::graph::ref_scan {

// A file time: 100-nanosecond intervals since 1601-01-01 UTC.
using FileTime = std::int64_t;
inline constexpr FileTime two_seconds = 20'000'000;

// The file time of a moment given as seconds and nanoseconds since 1970.
FileTime file_time(std::int64_t seconds, std::int64_t nanoseconds);
// The system clock now, at full precision.
FileTime now();

struct FileStamp {
  std::uint64_t size = 0;
  std::optional<FileTime> mtime;  // the last-write time
  FileTime stamped_at = 0;        // the snapshot that made the stamp
  std::uint64_t hash = 0;
  bool operator==(const FileStamp&) const = default;
};

struct PathHash {
  std::size_t operator()(const std::filesystem::path& path) const noexcept {
    return std::filesystem::hash_value(path);
  }
};
using StampMap = std::unordered_map<std::filesystem::path, FileStamp, PathHash>;

// Moves the file's stamp from `old_stamps` to `new_stamps` when size and time are
// unchanged and the stamp was taken at least 2 seconds after that time. Otherwise it
// stamps anew: by size and time when the file last changed at least 2 seconds before
// `now`, else by a hash of its contents, since a further change within the same time
// could pass unseen. A file gone meanwhile gets no stamp; another read failure is
// `io` with the system's text.
Status scan(StampMap& old_stamps, StampMap& new_stamps, const std::filesystem::path& path,
            std::optional<FileTime> mtime, std::uint64_t size, FileTime now);

// Stamps every ref file below the folder, going into real folders (not links to
// them) and skipping git's lock files ("main.lock"). A missing folder has nothing to
// stamp; any other failure to list it is `io` with the system's text.
Status scan_dir(StampMap& old_stamps, StampMap& new_stamps, const std::filesystem::path& folder, FileTime now);

}  // namespace vorn::graph::ref_scan
