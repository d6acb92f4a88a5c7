#pragma once
// The program's "job": the process groups of the children that must not outlive the
// program: every child it starts and waits for (git, its hooks, AI tools, short
// helpers) and terminals' sessions. A run that ends normally takes its group out
// first, so processes that git left running on purpose survive. Editors, openers and
// the fresh copy after a crash are never in it.
//
// Quitting and the crash path kill the groups that would hold a quit up (network,
// commit and AI runs, terminals: JobEnd::quit). The others (plain git runs, short
// helpers: JobEnd::program) are left to finish, since a quit waits for whoever waits
// for them: a checkout under way completes instead of leaving its lock behind. After a
// crash the keeper ends them once the program is gone.
//
// A job object dies with its last handle, however the program ends; a table in this
// process does not outlive a kill. So the job also lives in a keeper: a small process
// forked at start-up that holds one end of a socket, learns each change of the table
// over it, and when the socket's other end closes (this process has ended, in any
// way: SIGKILL, a crash, an exit that skipped the clean-up) kills every group and
// session still listed, then ends too. It asks first (SIGTERM, which git answers by
// removing its lock files) and kills what is left after a short grace (SIGKILL), so a
// killed program leaves no `index.lock` or ref lock in the user's repository.
//
// Why a keeper rather than the alternatives: a parent-death signal belongs to the
// thread that forked the child (the blocking pool's threads end when idle, which
// would kill a terminal's shell early) and reaches the direct child only, not the
// grandchildren in its group; a cgroup of the program's own is not writable
// everywhere. The keeper needs neither and has one gap: a child whose start and
// joining are cut apart by the kill is not in the keeper's list (the time between the
// child's start and the starting thread's next step: microseconds, or a few
// milliseconds when the machine is loaded and the child runs first).

#include <sys/types.h>

#include <cstdint>
#include <system_error>

namespace vorn::platform {

// Which ends of the program kill a member's group besides the keeper's.
enum class JobEnd : std::uint8_t {
  // Quitting and the crash path kill it too.
  quit,
  // Only the keeper, once the program has ended: a quit waits for the run.
  program,
};

// Membership of one child's process group in the job, for the life of this object
// or until release().
class JobMembership {
 public:
  JobMembership() = default;
  // Adds the group whose leader is `pid`. When the job is full the run goes on
  // without membership (joined() is false).
  explicit JobMembership(pid_t pid, JobEnd end = JobEnd::quit);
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
  pid_t stored_ = 0;  // as the slot holds it
};

// Kills the job's JobEnd::quit groups with SIGKILL. Async-signal-safe: the crash path
// may call it from a signal handler. Members stay listed until released.
void kill_job_groups() noexcept;

// How many groups the job holds now, of either kind (for tests and the exit log).
int job_group_count() noexcept;

// Starts the keeper; called once at start-up by the program that runs the
// application, before it starts any child. On failure the job lives in this process
// alone (quitting and a crash still kill it, a kill of the program does not) and the
// error tells why. Once started, a second call does nothing.
std::error_code start_job_keeper() noexcept;

}  // namespace vorn::platform
