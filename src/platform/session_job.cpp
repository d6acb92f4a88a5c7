#include "platform/session_job.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/io.hpp"

namespace vorn::platform {
namespace {

// The state and session id of a process, from the fields after its name in
// /proc/<pid>/stat ("pid (name) state ppid pgrp session ...").
bool read_session(const char* pid_text, char& state, long& session) {
  std::string path = std::string("/proc/") + pid_text + "/stat";
  io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char buf[512];
  ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return false;
  buf[n] = '\0';
  std::string_view text(buf, std::size_t(n));
  auto close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return false;
  state = text[close + 2];
  const char* p = buf + close + 3;
  char* end = nullptr;
  for (int field = 0; field < 3; ++field) {  // ppid, pgrp, session
    long value = std::strtol(p, &end, 10);
    if (end == p) return false;
    if (field == 2) session = value;
    p = end;
  }
  return true;
}

}  // namespace

std::vector<pid_t> session_members(pid_t session) {
  std::vector<pid_t> members;
  DIR* dir = ::opendir("/proc");
  if (!dir) return members;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] < '0' || name[0] > '9') continue;
    char state = 0;
    long sid = 0;
    if (!read_session(name, state, sid) || sid != session || state == 'Z' || state == 'X') continue;
    members.push_back(pid_t(std::atol(name)));
  }
  ::closedir(dir);
  return members;
}

void kill_session(pid_t session) noexcept {
  if (session <= 0) return;
  ::kill(-session, SIGKILL);
  try {
    std::vector<pid_t> signalled;
    for (;;) {
      bool fresh = false;
      for (pid_t pid : session_members(session)) {
        if (std::find(signalled.begin(), signalled.end(), pid) != signalled.end()) continue;
        ::kill(pid, SIGKILL);
        signalled.push_back(pid);
        fresh = true;
      }
      if (!fresh) break;
    }
  } catch (...) {
    // Out of memory: the process group is killed at least.
  }
}

void SessionJob::close() noexcept {
  if (!kill_on_close_) return;
  kill_on_close_ = false;
  kill_session(leader_);
}

}  // namespace vorn::platform
