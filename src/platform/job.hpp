#pragma once
// The program's "job": the process groups of the runs that must not outlive the
// program (network and AI runs). Quitting and the crash path kill every group still
// in it; a run that ends normally takes its group out first, so processes that git
// left running on purpose survive.

#include <sys/types.h>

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

}  // namespace vorn::platform
