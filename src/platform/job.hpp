#pragma once
// The program's "job": the process groups of the children that must not outlive the
// program: every child it starts and waits for (git, its hooks, AI tools, short
// helpers) and terminals' sessions. A run that ends normally takes its group out
// first, so processes that git left running on purpose survive. Editors, openers and
// the fresh copy after a crash are never in it.
//
// Quitting and the crash path kill the groups that would hold a quit up (network,
// commit and AI runs, terminals: JobEnd::quit). The others (plain git runs, short
// helpers) are left to finish, since a quit waits for whoever waits for them: a
// checkout under way completes instead of leaving its lock behind.
//
// A job object dies with its last handle, however the program ends; a table in this
// process does not outlive a kill. So the job also lives in a keeper: a small process
// forked at start-up that holds one end of a socket, learns each change of the table
// over it, and when the socket's other end closes (this process has ended, in any
// way: SIGKILL, a crash, an exit that skipped the clean-up) ends every member still
// listed, then ends too. A git run that changes the repository or the work tree
// (JobEnd::finish) is let finish first, as a quit lets it, since git makes a checkout,
// a merge or a reset whole only at its end: the keeper waits for git (within a bound,
// after which it ends it like the rest) and then kills what it left, its hooks
// included. Every other member is ended at once: asked first (SIGTERM, which git
// answers by removing its lock files), killed after a short grace (SIGKILL), group
// and session.
//
// A process that leaves its group and session (setsid(): a hook's `setsid sleep &`, a
// terminal's double-forking child) is still found: every child of the job carries its
// run's mark in its environment (procfs::mark_name), which every descendant inherits
// and /proc shows, and the keeper ends each process whose mark names a run it ends.
// Only a process that starts a program with an environment of its own making (env -i)
// or that the user cannot read (a set-user-ID program) escapes that way.
//
// Why a keeper rather than the alternatives: a parent-death signal belongs to the
// thread that forked the child (the blocking pool's threads end when idle, which
// would kill a terminal's shell early) and reaches the direct child only, not the
// grandchildren in its group; a cgroup of the program's own is not writable
// everywhere (only where the session's service manager delegates one); a child
// subreaper adopts the orphans of its own descendants only, and the keeper is none
// of the children's ancestors (the program would be, but a killed program hands its
// adopted orphans on to the system before anyone can look at them); a pid namespace
// needs a user namespace that distributions restrict, and would show git's children
// other users' files as owned by nobody. The keeper needs none of them and has one
// gap: a child whose start and joining are cut apart by the kill is not in the
// keeper's list (the time between the child's start and the starting thread's next
// step: microseconds, or a few milliseconds when the machine is loaded and the child
// runs first).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace vorn::platform {

// Which ends of the program kill a member's group besides the keeper's.
enum class JobEnd : std::uint8_t {
  // Quitting and the crash path kill it too.
  quit,
  // A quit waits for the run; the keeper ends it at once.
  program,
  // A quit waits for the run; the keeper lets it finish within its bound, then ends
  // what it left (a git run that changes the repository or the work tree).
  finish,
};

// The mark of one run: the number its processes carry in their environment beside
// the program's pid (procfs::mark_name). Zero: no mark.
struct RunMark {
  std::uint32_t number = 0;
};

// A fresh mark, never handed out before by this process.
RunMark next_run_mark() noexcept;

// Puts the mark in a child's environment ("NAME=value" entries), in place of one
// the program inherited.
void set_run_mark(std::vector<std::string>& environment, RunMark mark);

// Membership of one child's process group in the job, for the life of this object
// or until release().
class JobMembership {
 public:
  JobMembership() = default;
  // Adds the group whose leader is `pid`, and the processes that carry `mark`. When
  // the job is full the run goes on without membership (joined() is false).
  explicit JobMembership(pid_t pid, JobEnd end = JobEnd::quit, RunMark mark = {});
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
  std::uint64_t stored_ = 0;  // as the slot holds it
};

// Kills the job's JobEnd::quit groups with SIGKILL. Async-signal-safe: the crash path
// may call it from a signal handler. Members stay listed until released.
void kill_job_groups() noexcept;

// How many groups the job holds now, of either kind (for tests and the exit log).
int job_group_count() noexcept;

// How long the keeper gives the members it ends.
struct KeeperLimits {
  // A JobEnd::finish run, from the program's end until it is asked to end.
  std::chrono::milliseconds finish{60'000};
  // A member asked to end, until what is left of it is killed.
  std::chrono::milliseconds grace{2'000};
};

// Starts the keeper; called once at start-up by the program that runs the
// application, before it starts any child. On failure the job lives in this process
// alone (quitting and a crash still kill it, a kill of the program does not) and the
// error tells why. Once started, a second call does nothing.
std::error_code start_job_keeper(KeeperLimits limits = {}) noexcept;

}  // namespace vorn::platform
