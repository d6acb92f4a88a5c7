/*
 * Finds a session's processes by scanning the process list, and kills them when a SessionJob
 * closes.
 */
#include "platform/session_job.hpp"

#include <signal.h>

#include "platform/proc_scan.hpp"

namespace vorn::platform {
namespace {

// Whether the named process is alive (not a zombie) and in the session.
bool live_in_session(const char* pid_text, pid_t session) {
  const procfs::Stat stat = procfs::read_stat(pid_text);
  return stat.live && stat.session == session;
}

}  // namespace

std::vector<pid_t> session_members(pid_t session) {
  std::vector<pid_t> members;
  procfs::for_each_process([&](const char* name, pid_t pid) {
    if (live_in_session(name, session)) members.push_back(pid);
  });
  return members;
}

void kill_session(pid_t session) noexcept {
  // A zero would make the kill below hit the caller's own process group.
  if (session <= 0) return;
  ::kill(-session, SIGKILL);
  procfs::kill_chosen([&](const char* name, pid_t) { return live_in_session(name, session); });
}

void SessionJob::close() noexcept {
  if (!kill_on_close_) return;
  // Cleared first, so a later close, such as the destructor's, does not kill again by an id that
  // may be reused.
  kill_on_close_ = false;
  kill_session(leader_);
  membership_.release();
}

}  // namespace vorn::platform
