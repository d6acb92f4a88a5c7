#pragma once
// The program's "job": the process groups of the runs that must not outlive the
// program (network, commit and AI runs, and terminals' sessions). Quitting and the
// crash path kill every group still in it; a run that ends normally takes its group
// out first, so processes that git left running on purpose survive. Editors, openers
// and the update installer are never in it.
//
// A job object dies with its last handle, however the program ends; a table in this
// process does not outlive a kill. So the job also lives in a keeper: a small process
// forked at start-up that holds one end of a socket, learns each change of the table
// over it, and when the socket's other end closes (this process has ended, in any
// way: SIGKILL, a crash, an exit that skipped the clean-up) kills every group and
// session still listed, then ends too.
//
// Why a keeper rather than the alternatives: a parent-death signal belongs to the
// thread that forked the child (the blocking pool's threads end when idle, which
// would kill a terminal's shell early) and reaches the direct child only, not the
// grandchildren in its group; a cgroup of the program's own is not writable
// everywhere. The keeper needs neither and has one gap: a child whose start and
// joining are cut apart by the kill (a few microseconds) is not in the keeper's list.

#include <sys/types.h>

#include <system_error>

namespace vorn::platform {

// Membership of one child's process group in the job, for the life of this object
// or until release().
class JobMembership {
 public:
  JobMembership() = default;
  // Adds the group whose leader is `pid`. When the job is full the run goes on
  // without membership (joined() is false).
  explicit JobMembership(pid_t pid);
  ~JobMembership() { release(); }
  JobMembership(JobMembership&& other) noexcept;
  JobMembership& operator=(JobMembership&& other) noexcept;
  JobMembership(const JobMembership&) = delete;
  JobMembership& operator=(const JobMembership&) = delete;

  bool joined() const { return slot_ >= 0; }
  // Takes the group out of the job; its processes are no longer killed at exit.
  void release() noexcept;

 private:
  int slot_ = -1;
  pid_t pid_ = 0;
};

// Kills every process group in the job with SIGKILL. Async-signal-safe: the crash
// path may call it from a signal handler. Members stay listed until released.
void kill_job_groups() noexcept;

// How many groups the job holds now (for tests and the exit log).
int job_group_count() noexcept;

// Starts the keeper; called once at start-up by the program that runs the
// application, before it starts any child. On failure the job lives in this process
// alone (quitting and a crash still kill it, a kill of the program does not) and the
// error tells why. Once started, a second call does nothing.
std::error_code start_job_keeper() noexcept;

}  // namespace vorn::platform
