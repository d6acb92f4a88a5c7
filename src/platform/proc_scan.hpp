#pragma once
// Reading the system's process list (/proc) for the job's ends: which processes a
// session holds, which carry a run's mark in their environment.
//
// Everything here runs in the job's keeper too, a forked process that may call only
// async-signal-safe functions: no allocation, no stream, no C library directory
// reading; the system calls and fixed buffers alone.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "base/io.hpp"

namespace vorn::platform::procfs {

// Writes "/proc/<pid>/<leaf>" into `out` (at least 48 bytes).
inline void proc_path(const char* pid_text, const char* leaf, char* out) {
  std::size_t n = 0;
  for (const char* p = "/proc/"; *p; ++p) out[n++] = *p;
  for (const char* p = pid_text; *p && n < 20; ++p) out[n++] = *p;
  out[n++] = '/';
  for (const char* p = leaf; *p && n < 46; ++p) out[n++] = *p;
  out[n] = '\0';
}

// A decimal number at the start of `text`; false when there is none.
inline bool parse_long(const char*& text, long& value) {
  while (*text == ' ') ++text;
  bool negative = *text == '-';
  if (negative) ++text;
  if (*text < '0' || *text > '9') return false;
  long v = 0;
  while (*text >= '0' && *text <= '9') v = v * 10 + (*text++ - '0');
  value = negative ? -v : v;
  return true;
}

// The pid as decimal text into `out` (at least 16 bytes).
inline void pid_text(long pid, char* out) {
  char digits[16];
  int n = 0;
  do digits[n++] = char('0' + pid % 10);
  while ((pid /= 10) > 0 && n < 15);
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = '\0';
}

// The fields of /proc/<pid>/stat this file reads.
struct Stat {
  bool live = false;  // neither a zombie nor dead
  long ppid = 0, pgrp = 0, session = 0;
};

// The named process's state from the fields after its name in /proc/<pid>/stat
// ("pid (name) state ppid pgrp session ..."); not live when it cannot be read.
inline Stat read_stat(const char* pid_text) {
  Stat stat;
  char path[48];
  proc_path(pid_text, "stat", path);
  char buf[512];
  ssize_t n = -1;
  if (io::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC)); fd) n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return stat;
  buf[n] = '\0';
  const char* close = nullptr;
  for (const char* p = buf; *p; ++p)
    if (*p == ')') close = p;
  if (!close || close[1] != ' ' || close[2] == '\0') return stat;
  const char state = close[2];
  const char* p = close + 3;
  if (!parse_long(p, stat.ppid) || !parse_long(p, stat.pgrp) || !parse_long(p, stat.session)) return stat;
  stat.live = state != 'Z' && state != 'X';
  return stat;
}

// Whether the process is there and not a zombie.
inline bool live(long pid) {
  char text[16];
  pid_text(pid, text);
  return read_stat(text).live;
}

// The variable every child of the program's job carries in its environment: the
// program's pid and the run's number, "<pid>.<run>". Its descendants inherit it,
// whatever group or session they move to.
inline constexpr char mark_name[] = "VORN_JOB_RUN";

// A run's mark as the environment of a process holds it.
struct Mark {
  long program = 0;
  std::uint32_t run = 0;
};

// The mark in the named process's environment (as it was at its start); none (a
// zero program) when it carries none or the environment cannot be read.
inline Mark read_mark(const char* pid_text) {
  Mark mark;
  char path[48];
  proc_path(pid_text, "environ", path);
  io::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return mark;
  constexpr std::size_t name_size = sizeof mark_name - 1;
  // Where the scan stands within the current entry: matching the name (the count
  // matched so far), reading the value, or skipping an entry that is not the mark.
  std::size_t matched = 0;
  enum { name, value, skip } part = name;
  long program = 0, run = 0;
  bool dot = false, digits = false;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) return mark;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[i];
      if (c == '\0') {
        if (part == value && dot && digits) {
          mark.program = program;
          mark.run = std::uint32_t(run);
          return mark;
        }
        part = name;
        matched = 0;
        continue;
      }
      switch (part) {
        case name:
          if (matched < name_size && c == mark_name[matched]) {
            ++matched;
          } else if (matched == name_size && c == '=') {
            part = value;
            program = run = 0;
            dot = digits = false;
          } else {
            part = skip;
          }
          break;
        case value:
          if (c == '.' && !dot && program > 0) {
            dot = true;
          } else if (c >= '0' && c <= '9' && (dot ? run : program) < 100'000'000'000L) {
            long& into = dot ? run : program;
            into = into * 10 + (c - '0');
            digits = digits || dot;
          } else {
            part = skip;
          }
          break;
        case skip: break;
      }
    }
  }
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

// Sends SIGKILL to every process `chosen(pid_text, pid)` picks, again until a pass
// finds no process it has not signalled yet (a fork racing the first pass is caught
// by the next).
template <class Chosen>
void kill_chosen(Chosen&& chosen) {
  // The pids signalled so far, so that a pass which finds only those ends the kill.
  // Should the list fill, every pass counts as fresh until the pass limit.
  constexpr int remembered = 1024, max_passes = 64;
  pid_t signalled[remembered];
  int count = 0;
  for (int pass = 0; pass < max_passes; ++pass) {
    bool fresh = false;
    for_each_process([&](const char* name, pid_t pid) {
      if (!chosen(name, pid)) return;
      for (int i = 0; i < count; ++i)
        if (signalled[i] == pid) return;
      ::kill(pid, SIGKILL);
      if (count < remembered) signalled[count++] = pid;
      fresh = true;
    });
    if (!fresh) break;
  }
}

}  // namespace vorn::platform::procfs
