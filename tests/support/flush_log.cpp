/*
 * Replaces fsync and fdatasync for the executable and keeps one mutex-guarded list of the paths
 * flushed. FlushLog objects raise and lower a shared count that switches recording on, so
 * overlapping logs read the same list.
 */
#include "support/flush_log.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace vorn::test {
namespace {

struct Log {
  std::mutex lock;
  int open = 0;
  std::vector<std::filesystem::path> paths;
};

Log& log() {
  // Allocated once and not freed, so a flush during static destruction still finds a live mutex.
  static Log* made = new Log;
  return *made;
}

void note(int fd) {
  Log& l = log();
  std::lock_guard g(l.lock);
  if (l.open == 0) return;
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  // readlink writes no terminating NUL, so the length comes from n.
  l.paths.emplace_back(n > 0 ? std::string(target, std::size_t(n)) : link);
}

}  // namespace

FlushLog::FlushLog() {
  std::lock_guard g(log().lock);
  // Only the outermost log clears the list; a nested one also sees earlier paths.
  if (log().open++ == 0) log().paths.clear();
}

FlushLog::~FlushLog() {
  std::lock_guard g(log().lock);
  --log().open;
}

std::vector<std::filesystem::path> FlushLog::paths() const {
  std::lock_guard g(log().lock);
  return log().paths;
}

std::vector<std::filesystem::path> FlushLog::under(const std::filesystem::path& folder) const {
  // The final slash keeps "/tmp/ab/x" from counting as inside "/tmp/a".
  const std::string prefix = std::filesystem::weakly_canonical(folder).string() + "/";
  std::vector<std::filesystem::path> out;
  for (auto& path : paths())
    if (path.string().starts_with(prefix)) out.push_back(path);
  return out;
}

}  // namespace vorn::test

// The program's own calls land here rather than in the C library: the executable's
// definition comes first when the linker resolves them.
extern "C" int fsync(int fd) {
  // Recording may change errno, so the caller's value is put back before the real call.
  const int saved = errno;
  vorn::test::note(fd);
  errno = saved;
  return int(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
  const int saved = errno;
  vorn::test::note(fd);
  errno = saved;
  return int(::syscall(SYS_fdatasync, fd));
}
