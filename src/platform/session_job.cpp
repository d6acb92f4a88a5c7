#include "platform/session_job.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>

#include "base/io.hpp"

namespace vorn::platform {
namespace {

// Everything here runs in the job's keeper too, a forked process that may call only
// async-signal-safe functions: no allocation, no stream, no C library directory
// reading; the system calls and fixed buffers alone.

// Writes "/proc/<pid>/stat" into `out` (at least 32 bytes).
void stat_path(const char* pid_text, char* out) {
  const char prefix[] = "/proc/";
  std::size_t n = 0;
  for (const char* p = prefix; *p; ++p) out[n++] = *p;
  for (const char* p = pid_text; *p && n < 20; ++p) out[n++] = *p;
  for (const char* p = "/stat"; *p; ++p) out[n++] = *p;
  out[n] = '\0';
}

// A decimal number at the start of `text`; false when there is none.
bool parse_long(const char*& text, long& value) {
  while (*text == ' ') ++text;
  bool negative = *text == '-';
  if (negative) ++text;
  if (*text < '0' || *text > '9') return false;
  long v = 0;
  while (*text >= '0' && *text <= '9') v = v * 10 + (*text++ - '0');
  value = negative ? -v : v;
  return true;
}

// Whether the named process is alive (not a zombie) and in the session, from the
// fields after its name in /proc/<pid>/stat ("pid (name) state ppid pgrp session ...").
bool live_in_session(const char* pid_text, pid_t session) {
  char path[32];
  stat_path(pid_text, path);
  char buf[512];
  ssize_t n = -1;
  if (io::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC)); fd) n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return false;
  buf[n] = '\0';
  const char* close = nullptr;
  for (const char* p = buf; *p; ++p)
    if (*p == ')') close = p;
  if (!close || close[1] != ' ' || close[2] == '\0') return false;
  const char state = close[2];
  if (state == 'Z' || state == 'X') return false;
  const char* p = close + 3;
  long value = 0;
  for (int field = 0; field < 3; ++field) {  // ppid, pgrp, session
    if (!parse_long(p, value)) return false;
  }
  return value == session;
}

// Calls `each` with the pid (as text and as a number) of every process the system
// lists now.
template <class Each>
void for_each_process(Each&& each) {
  io::UniqueFd dir(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  alignas(dirent64) char buf[8192];
  for (;;) {
    ssize_t n = ::getdents64(dir.get(), buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] < '0' || name[0] > '9') continue;
      const char* p = name;
      long pid = 0;
      if (parse_long(p, pid) && *p == '\0') each(name, pid_t(pid));
    }
  }
}

}  // namespace

std::vector<pid_t> session_members(pid_t session) {
  std::vector<pid_t> members;
  for_each_process([&](const char* name, pid_t pid) {
    if (live_in_session(name, session)) members.push_back(pid);
  });
  return members;
}

void kill_session(pid_t session) noexcept {
  if (session <= 0) return;
  ::kill(-session, SIGKILL);
  // The pids signalled so far, so that a pass which finds only those ends the kill.
  // Should the list fill, every pass counts as fresh until the pass limit.
  constexpr int remembered = 1024, max_passes = 64;
  pid_t signalled[remembered];
  int count = 0;
  for (int pass = 0; pass < max_passes; ++pass) {
    bool fresh = false;
    for_each_process([&](const char* name, pid_t pid) {
      if (!live_in_session(name, session)) return;
      for (int i = 0; i < count; ++i)
        if (signalled[i] == pid) return;
      ::kill(pid, SIGKILL);
      if (count < remembered) signalled[count++] = pid;
      fresh = true;
    });
    if (!fresh) break;
  }
}

void SessionJob::close() noexcept {
  if (!kill_on_close_) return;
  kill_on_close_ = false;
  kill_session(leader_);
  membership_.release();
}

}  // namespace vorn::platform
