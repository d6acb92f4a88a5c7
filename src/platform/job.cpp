#include "platform/job.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/io.hpp"
#include "platform/session_job.hpp"
#include "platform/spawn.hpp"

namespace vorn::platform {
namespace {

// A fixed table of lock-free slots, so that adding, releasing and killing need no
// lock and no allocation (the crash path runs in a signal handler). A slot holds the
// leader's pid for a JobEnd::quit member and its negation for a JobEnd::program one,
// so that kind and pid change together; 0 is an empty slot.
constexpr int job_slots = 1024;
std::atomic<pid_t> g_slots[job_slots];
static_assert(std::atomic<pid_t>::is_always_lock_free);

pid_t leader_of(pid_t stored) { return stored < 0 ? -stored : stored; }

// How long the keeper lets the groups it asked to end take before it kills them, and
// how often it looks whether they have.
constexpr int term_grace_ms = 2000, term_look_ms = 10;

// Our end of the keeper's socket; -1 without a keeper.
std::atomic<int> g_keeper{-1};

// One change of the table: the slot now holds the pid (0: empty). Each is one
// datagram, so the notes of many threads never mix.
struct Note {
  std::int32_t slot;
  std::int32_t pid;
};

// A slot's owner alone writes its notes, and writes the emptying note before it
// gives the slot up: the keeper reads each slot's notes in the order they happened.
void tell_keeper(int slot, pid_t pid) noexcept {
  int fd = g_keeper.load();
  if (fd < 0) return;
  const int saved = errno;
  Note note{slot, pid};
  // A keeper that has gone answers EPIPE (never the signal); the job then lives here alone.
  while (::send(fd, &note, sizeof note, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
  errno = saved;
}

// The keeper's life. It is forked from a process that may run other threads, so
// until its end it calls only async-signal-safe functions and allocates nothing.
[[noreturn]] void keep(int socket) noexcept {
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
  pid_t groups[job_slots];
  for (int i = 0; i < job_slots; ++i) groups[i] = leader_of(g_slots[i].load());
  for (;;) {
    Note note{};
    ssize_t n = ::recv(socket, &note, sizeof note, 0);
    if (n == ssize_t(sizeof note)) {
      if (note.slot >= 0 && note.slot < job_slots) groups[note.slot] = pid_t(note.pid);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) continue;
    // The end of the socket: the program has ended. (A failed read can tell nothing
    // more either.)
    break;
  }
  // First asked: git removes its lock files on SIGTERM (SIGKILL would leave them in
  // the user's repository), hooks and tools end. What is still there after the grace
  // (a shell that ignores SIGTERM, a session's other groups) is killed.
  bool asked = false;
  for (pid_t leader : groups)
    if (leader > 0 && ::kill(-leader, SIGTERM) == 0) asked = true;
  for (int waited = 0; asked && waited < term_grace_ms; waited += term_look_ms) {
    const timespec pause{0, long(term_look_ms) * 1'000'000L};
    ::nanosleep(&pause, nullptr);
    asked = false;
    for (pid_t leader : groups)
      if (leader > 0 && ::kill(-leader, 0) == 0) asked = true;
  }
  for (pid_t leader : groups)
    if (leader > 0) kill_session(leader);
  ::_exit(0);
}

}  // namespace

JobMembership::JobMembership(pid_t pid, JobEnd end) {
  if (pid <= 0) return;
  const pid_t stored = end == JobEnd::quit ? pid : -pid;
  for (int i = 0; i < job_slots; ++i) {
    pid_t expected = 0;
    if (g_slots[i].compare_exchange_strong(expected, stored)) {
      slot_ = i;
      stored_ = stored;
      tell_keeper(i, pid);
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
  pid_t expected = stored_;
  g_slots[slot_].compare_exchange_strong(expected, 0);
  slot_ = -1;
  stored_ = 0;
}

void kill_job_groups() noexcept {
  for (auto& slot : g_slots)
    if (pid_t pid = slot.load(); pid > 0) kill_group(pid);
}

int job_group_count() noexcept {
  int n = 0;
  for (auto& slot : g_slots)
    if (slot.load() != 0) ++n;
  return n;
}

std::error_code start_job_keeper() noexcept {
  if (g_keeper.load() >= 0) return {};
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return {errno, std::system_category()};
  io::UniqueFd ours(ends[0]), theirs(ends[1]);
  // _Fork: no fork handlers run, since the children call nothing that would need them.
  pid_t middle = ::_Fork();
  if (middle == 0) {
    // The keeper is forked from a child that ends at once, so that the system adopts
    // it: it is no child of ours that a wait could meet or a zombie could linger as.
    pid_t keeper = ::_Fork();
    if (keeper == 0) keep(theirs.get());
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
