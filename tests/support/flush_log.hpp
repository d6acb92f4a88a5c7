#pragma once
// The files flushed to disk while a FlushLog lives. A test executable that uses it
// has this file's fsync and fdatasync in place of the C library's: each call is
// passed on to the kernel and, while a log is open, the path of the flushed file is
// kept, so a test can tell which writes waited for the disk without timing them.

#include <filesystem>
#include <vector>

namespace vorn::test {

class FlushLog {
 public:
  FlushLog();
  ~FlushLog();
  FlushLog(const FlushLog&) = delete;
  FlushLog& operator=(const FlushLog&) = delete;

  // The paths of the files flushed since the log opened, in call order, as the kernel
  // names them at the time of the call (a temporary file by its temporary name).
  std::vector<std::filesystem::path> paths() const;
  // Those inside `folder`, at any depth.
  std::vector<std::filesystem::path> under(const std::filesystem::path& folder) const;
};

}  // namespace vorn::test
