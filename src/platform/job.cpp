#include "platform/job.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/io.hpp"
#include "platform/proc_scan.hpp"
#include "platform/session_job.hpp"
#include "platform/spawn.hpp"

namespace vorn::platform {
namespace {

// A fixed table of lock-free slots, so that adding, releasing and killing need no
// lock and no allocation (the crash path runs in a signal handler). A slot holds the
// leader's pid, the member's kind and its run's mark in one word, so that they change
// together; 0 is an empty slot.
constexpr int job_slots = 1024;
std::atomic<std::uint64_t> g_slots[job_slots];
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

std::uint64_t pack(pid_t pid, JobEnd end, RunMark mark) {
  return std::uint64_t(std::uint32_t(pid)) | std::uint64_t(end) << 32 | std::uint64_t(mark.number) << 40;
}
pid_t leader_of(std::uint64_t stored) { return pid_t(std::uint32_t(stored)); }
JobEnd end_of(std::uint64_t stored) { return JobEnd(std::uint8_t(stored >> 32)); }
std::uint32_t mark_of(std::uint64_t stored) { return std::uint32_t(stored >> 40); }

// Marks have 24 bits in a slot; they wrap long after the runs that carried the first
// ones have ended.
constexpr std::uint32_t mark_mask = 0xFF'FFFF;
std::atomic<std::uint32_t> g_last_mark{0};

// How often the keeper looks whether the members it waits for have ended.
constexpr int look_ms = 10;

// Our end of the keeper's socket; -1 without a keeper.
std::atomic<int> g_keeper{-1};

// One change of the table: the slot now holds `stored` (0: empty). Each is one
// datagram, so the notes of many threads never mix.
struct Note {
  std::int32_t slot;
  std::uint64_t stored;
};

// A slot's owner alone writes its notes, and writes the emptying note before it
// gives the slot up: the keeper reads each slot's notes in the order they happened.
void tell_keeper(int slot, std::uint64_t stored) noexcept {
  int fd = g_keeper.load();
  if (fd < 0) return;
  const int saved = errno;
  Note note{slot, stored};
  // A keeper that has gone answers EPIPE (never the signal); the job then lives here alone.
  while (::send(fd, &note, sizeof note, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
  errno = saved;
}

long long now_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1'000'000;
}

// One member as the keeper ends it.
struct Ending {
  pid_t leader = 0;
  JobEnd end = JobEnd::quit;
  std::uint32_t mark = 0;
  // Readable once the leader has exited (-1: none to be had).
  int exit_fd = -1;
  // Asked to end (SIGTERM) at this time; -1: not yet.
  long long asked_at = -1;
  bool done = false;
};

// The members whose mark a process carries, when `program` set it.
Ending* marked_member(Ending* members, int count, pid_t program, const char* pid_text) {
  const procfs::Mark mark = procfs::read_mark(pid_text);
  if (mark.program != program || mark.run == 0) return nullptr;
  for (int i = 0; i < count; ++i)
    if (members[i].mark == mark.run) return &members[i];
  return nullptr;
}

// Asks the members `which` picks to end, their groups and their marked processes.
template <class Which>
void ask(Ending* members, int count, pid_t program, long long now, Which&& which) {
  bool any = false;
  for (int i = 0; i < count; ++i) {
    Ending& m = members[i];
    if (m.done || m.asked_at >= 0 || !which(m)) continue;
    ::kill(-m.leader, SIGTERM);
    m.asked_at = now;
    any = true;
  }
  if (!any) return;
  const pid_t self = ::getpid();
  procfs::for_each_process([&](const char* name, pid_t pid) {
    if (pid == self) return;
    if (Ending* m = marked_member(members, count, program, name); m && m->asked_at == now && !m->done)
      ::kill(pid, SIGTERM);
  });
}

// Kills what is left of a member: its group, its session and its marked processes.
void finish_off(Ending& m, Ending* members, int count, pid_t program) {
  kill_session(m.leader);
  const pid_t self = ::getpid();
  procfs::kill_chosen([&](const char* name, pid_t pid) {
    return pid != self && marked_member(members, count, program, name) == &m;
  });
  if (m.exit_fd >= 0) ::close(m.exit_fd);
  m.exit_fd = -1;
  m.done = true;
}

bool leader_exited(const Ending& m) {
  if (m.exit_fd < 0) return !procfs::live(m.leader);
  pollfd ready{m.exit_fd, POLLIN, 0};
  return ::poll(&ready, 1, 0) > 0;
}

// The end of the program's members, once the program has ended.
void end_members(Ending* members, int count, pid_t program, KeeperLimits limits) {
  const long long start = now_ms();
  // A finishing run is watched through a handle on its leader: the leader is no child
  // of the keeper, and the system that adopted it may never reap it.
  for (int i = 0; i < count; ++i)
    if (members[i].end == JobEnd::finish) members[i].exit_fd = int(::syscall(SYS_pidfd_open, members[i].leader, 0));
  // The others are asked at once: git removes its lock files on SIGTERM (SIGKILL would
  // leave them in the user's repository), hooks and tools end.
  ask(members, count, program, start, [](const Ending& m) { return m.end != JobEnd::finish; });
  for (;;) {
    const long long now = now_ms();
    ask(members, count, program, now, [&](const Ending& m) {
      return m.end == JobEnd::finish && now - start >= limits.finish.count();
    });
    bool waiting = false;
    for (int i = 0; i < count; ++i) {
      Ending& m = members[i];
      if (m.done) continue;
      // A finishing run that git has finished: what it left (a hook's child) goes.
      // One asked to end: once its group has gone, or after the grace, what is still
      // there (a shell that ignores SIGTERM, a session's other groups) is killed.
      const bool over = m.asked_at < 0 ? leader_exited(m)
                                       : ::kill(-m.leader, 0) != 0 || now - m.asked_at >= limits.grace.count();
      if (over)
        finish_off(m, members, count, program);
      else
        waiting = true;
    }
    if (!waiting) return;
    const timespec pause{0, long(look_ms) * 1'000'000L};
    ::nanosleep(&pause, nullptr);
  }
}

// The keeper's life. It is forked from a process that may run other threads, so
// until its end it calls only async-signal-safe functions and allocates nothing.
[[noreturn]] void keep(int socket, pid_t program, KeeperLimits limits) noexcept {
  // A session of its own, so that a terminal's Ctrl-C or a signal to the program's
  // group passes it by; the signals that ask a program to end are ignored as well:
  // it ends only when the program has.
  ::setsid();
  [[maybe_unused]] int at_root = ::chdir("/");
  ::prctl(PR_SET_NAME, "vorn-keeper");
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    const bool ignored = sig == SIGHUP || sig == SIGINT || sig == SIGQUIT || sig == SIGTERM || sig == SIGPIPE ||
                         sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
    action.sa_handler = ignored ? SIG_IGN : SIG_DFL;
    ::sigaction(sig, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Only the socket stays open: a copy of the program's descriptors kept here would
  // hold its pipes, sockets and locks past its end.
  if (socket > 0) ::close_range(0, unsigned(socket - 1), 0);
  ::close_range(unsigned(socket) + 1, ~0U, 0);

  // The table as it stood at the fork; the notes bring it up to date.
  std::uint64_t slots[job_slots];
  for (int i = 0; i < job_slots; ++i) slots[i] = g_slots[i].load();
  for (;;) {
    Note note{};
    ssize_t n = ::recv(socket, &note, sizeof note, 0);
    if (n == ssize_t(sizeof note)) {
      if (note.slot >= 0 && note.slot < job_slots) slots[note.slot] = note.stored;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) continue;
    // The end of the socket: the program has ended. (A failed read can tell nothing
    // more either.)
    break;
  }
  Ending members[job_slots];
  int count = 0;
  for (std::uint64_t stored : slots)
    if (stored != 0 && leader_of(stored) > 0)
      members[count++] = Ending{.leader = leader_of(stored), .end = end_of(stored), .mark = mark_of(stored)};
  end_members(members, count, program, limits);
  ::_exit(0);
}

}  // namespace

RunMark next_run_mark() noexcept {
  std::uint32_t number;
  do number = (g_last_mark.fetch_add(1) + 1) & mark_mask;
  while (number == 0);
  return RunMark{number};
}

void set_run_mark(std::vector<std::string>& environment, RunMark mark) {
  const std::string_view name = procfs::mark_name;
  std::erase_if(environment, [&](const std::string& entry) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
  });
  if (mark.number == 0) return;
  environment.push_back(std::string(name) + "=" + std::to_string(::getpid()) + "." + std::to_string(mark.number));
}

JobMembership::JobMembership(pid_t pid, JobEnd end, RunMark mark) {
  if (pid <= 0) return;
  const std::uint64_t stored = pack(pid, end, RunMark{mark.number & mark_mask});
  for (int i = 0; i < job_slots; ++i) {
    std::uint64_t expected = 0;
    if (g_slots[i].compare_exchange_strong(expected, stored)) {
      slot_ = i;
      stored_ = stored;
      tell_keeper(i, stored);
      return;
    }
  }
}

JobMembership::JobMembership(JobMembership&& other) noexcept
    : slot_(std::exchange(other.slot_, -1)), stored_(std::exchange(other.stored_, 0)) {}

JobMembership& JobMembership::operator=(JobMembership&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::exchange(other.slot_, -1);
    stored_ = std::exchange(other.stored_, 0);
  }
  return *this;
}

void JobMembership::release() noexcept {
  if (slot_ < 0) return;
  tell_keeper(slot_, 0);
  std::uint64_t expected = stored_;
  g_slots[slot_].compare_exchange_strong(expected, 0);
  slot_ = -1;
  stored_ = 0;
}

void kill_job_groups() noexcept {
  for (auto& slot : g_slots)
    if (std::uint64_t stored = slot.load(); stored != 0 && end_of(stored) == JobEnd::quit) kill_group(leader_of(stored));
}

int job_group_count() noexcept {
  int n = 0;
  for (auto& slot : g_slots)
    if (slot.load() != 0) ++n;
  return n;
}

std::error_code start_job_keeper(KeeperLimits limits) noexcept {
  if (g_keeper.load() >= 0) return {};
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return {errno, std::system_category()};
  io::UniqueFd ours(ends[0]), theirs(ends[1]);
  const pid_t program = ::getpid();
  // _Fork: no fork handlers run, since the children call nothing that would need them.
  pid_t middle = ::_Fork();
  if (middle == 0) {
    // The keeper is forked from a child that ends at once, so that the system adopts
    // it: it is no child of ours that a wait could meet or a zombie could linger as.
    pid_t keeper = ::_Fork();
    if (keeper == 0) keep(theirs.get(), program, limits);
    ::_exit(keeper < 0 ? 1 : 0);
  }
  if (middle < 0) return {errno, std::system_category()};
  theirs.reset();
  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(middle, &status, 0)) < 0 && errno == EINTR) {
  }
  // Without an answer (children reaped by the system) the keeper is taken to run.
  if (waited == middle && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    return std::make_error_code(std::errc::resource_unavailable_try_again);
  g_keeper.store(ours.release());
  return {};
}

}  // namespace vorn::platform
