#pragma once
// A terminal child's session, in place of a job object that kills its processes when
// closed. The child leads a new session, so its job is every process whose session id
// is the child's pid (read from /proc/<pid>/stat). A process that calls setsid itself
// leaves the session and survives a close, as a breakaway process leaves a job; a
// kill of the program still ends it, by the run's mark in its environment (job.hpp).
//
// The session id is the child's pid: whoever reaps the child must do so only after
// the job has been closed or forgotten, so that the id cannot be reused meanwhile.
//
// Until then the session is also in the program's job (platform/job.hpp), so that it
// ends with the program however the program ends.

#include <sys/types.h>

#include <utility>
#include <vector>

#include "platform/job.hpp"

namespace vorn::platform {

class SessionJob {
 public:
  // `mark`: the one the child's environment carries (set_run_mark).
  explicit SessionJob(pid_t leader, RunMark mark = {}) : leader_(leader), membership_(leader, JobEnd::quit, mark) {}
  // Closing: kills every process of the session and the leader's process group
  // with SIGKILL, unless kill_on_close was cleared.
  ~SessionJob() { close(); }
  SessionJob(SessionJob&& other) noexcept
      : leader_(other.leader_), kill_on_close_(other.kill_on_close_), membership_(std::move(other.membership_)) {
    other.kill_on_close_ = false;
  }
  SessionJob& operator=(SessionJob&&) = delete;
  SessionJob(const SessionJob&) = delete;
  SessionJob& operator=(const SessionJob&) = delete;

  // After the child's normal exit: the session's processes live on, the program's
  // end included.
  void clear_kill_on_close() {
    kill_on_close_ = false;
    membership_.release();
  }
  void close() noexcept;

 private:
  pid_t leader_;
  bool kill_on_close_ = true;
  JobMembership membership_;
};

// The live (not zombie) processes whose session id is `session`.
std::vector<pid_t> session_members(pid_t session);

// Kills every process of the session and the leader's process group with SIGKILL,
// again until a pass finds no process it has not signalled yet (a fork racing the
// first pass is caught by the next). Async-signal-safe: the job's keeper calls it.
void kill_session(pid_t session) noexcept;

}  // namespace vorn::platform
