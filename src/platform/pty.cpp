/*
 * Opens a pseudo terminal, starts a program on its slave side and moves bytes through the master
 * side. The caller passes the slave from open to spawn, then closes its own copy, since end of
 * output shows only once no slave is open. Readers also share the hang-up event, which the
 * master's destructor signals to switch them from waiting to draining. wait_unreaped comes last
 * and leaves the pid reserved.
 */
#include "platform/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/io.hpp"
#include "platform/spawn.hpp"

namespace vorn::platform::pty {
namespace {

// After the hang-up a reader takes what is still buffered (the kernel holds well under
// this) and then ends, even while a program left behind keeps writing.
constexpr std::size_t drain_limit = 131072;

std::expected<io::UniqueFd, std::error_code> duplicate(const io::UniqueFd& fd) {
  // The duplicate has its own lifetime but shares the open file description, so status flags set
  // through one copy apply to the others.
  int copy = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (copy < 0) return std::unexpected(io::last_error());
  return io::UniqueFd(copy);
}

// Keeps our descriptors above the standard three and closed in every other child.
std::error_code settle(io::UniqueFd& fd) {
  // openpty can hand out 0, 1 or 2 when the program runs with a standard stream closed, and the
  // dup2 calls in spawn would overwrite that descriptor. The copy is numbered 3 or higher; reset
  // closes the low one.
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return io::last_error();
  fd.reset(moved);
  return {};
}

}  // namespace

std::expected<std::size_t, std::error_code> Reader::read(std::span<std::uint8_t> buffer) {
  for (;;) {
    if (!draining_) {
      pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {hang_up_ ? hang_up_->get() : -1, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) return std::unexpected(std::make_error_code(std::errc::interrupted));
        return std::unexpected(io::last_error());
      }
      // The hang-up is tested before output, so a program that keeps writing cannot hold it back.
      // Readers never consume the event's counter, so one signal stays visible to all of them.
      if (fds[1].revents & POLLIN) {
        // Non-blocking reads also make the kernel move what the child wrote last
        // into the readable buffer before they answer.
        draining_ = true;
        int flags = ::fcntl(fd_.get(), F_GETFL);
        // Without non-blocking mode a drain could wait forever on a slave still held open, so the
        // reader ends here instead.
        if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK) < 0) return 0;
      } else if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        continue;
      }
    }
    std::size_t want = buffer.size();
    if (draining_) {
      if (drained_ >= drain_limit) return 0;
      // With 131000 bytes already drained, at most 72 more are asked for; once those are read, the
      // next call answers 0.
      want = std::min(want, drain_limit - drained_);
    }
    ssize_t n = ::read(fd_.get(), buffer.data(), want);
    if (n > 0) {
      if (draining_) drained_ += std::size_t(n);
      return std::size_t(n);
    }
    if (n == 0) return 0;
    if (errno == EINTR) return std::unexpected(std::make_error_code(std::errc::interrupted));
    // EIO: no slave is open any more. EAGAIN while draining: nothing more to read.
    if (errno == EIO || errno == EAGAIN) return 0;
    return std::unexpected(io::last_error());
  }
}

std::error_code Writer::write_all(std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io::last_error();
    }
    done += std::size_t(n);
  }
  return {};
}

Master::Master(io::UniqueFd fd, io::UniqueFd hang_up)
    : fd_(std::move(fd)), hang_up_(std::make_shared<io::UniqueFd>(std::move(hang_up))) {}

Master::~Master() { hang_up(); }

void Master::hang_up() noexcept {
  // A moved-from master holds a null pointer here and signals nothing.
  if (hang_up_ && *hang_up_) {
    std::uint64_t one = 1;
    // An eventfd write needs eight bytes; the event is non-blocking, so this cannot stall the
    // destructor.
    [[maybe_unused]] auto n = ::write(hang_up_->get(), &one, sizeof one);
  }
}

std::error_code Master::resize(Size size) {
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (::ioctl(fd_.get(), TIOCSWINSZ, &ws) != 0) return io::last_error();
  return {};
}

std::expected<Reader, std::error_code> Master::reader() const {
  auto fd = duplicate(fd_);
  if (!fd) return std::unexpected(fd.error());
  return Reader(std::move(*fd), hang_up_);
}

std::expected<Writer, std::error_code> Master::writer() const {
  auto fd = duplicate(fd_);
  if (!fd) return std::unexpected(fd.error());
  return Writer(std::move(*fd));
}

std::expected<Console, std::error_code> open(Size size) {
  int master_fd = -1, slave_fd = -1;
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (::openpty(&master_fd, &slave_fd, nullptr, nullptr, &ws) != 0) return std::unexpected(io::last_error());
  io::UniqueFd master(master_fd), slave(slave_fd);
  if (auto ec = settle(master)) return std::unexpected(ec);
  if (auto ec = settle(slave)) return std::unexpected(ec);
  io::UniqueFd event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!event) return std::unexpected(io::last_error());
  if (auto ec = settle(event)) return std::unexpected(ec);
  return Console{Master(std::move(master), std::move(event)), std::move(slave)};
}

std::expected<pid_t, std::error_code> spawn(const io::UniqueFd& slave, const Command& command) {
  // Everything the child needs is made before the fork: after it, only
  // async-signal-safe calls may run.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // A terminal's shell, like every child, searches absolute folders only.
  std::vector<std::string> environment = with_absolute_search_path(command.environment);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string folder = command.working_folder.string();

  int report[2];
  // This pipe tells a failed start from a good one: a successful exec closes the child's end and
  // the parent reads 0 bytes, while a failure sends errno as one int.
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(io::last_error());
  io::UniqueFd report_read(report[0]), report_write(report[1]);
  if (auto ec = settle(report_write)) return std::unexpected(ec);

  sigset_t all, old;
  sigfillset(&all);
  // No handler of ours may run in the child between the fork and the exec.
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) {
    int fail = 0;
    auto give_up = [&](int error) {
      fail = error;
      [[maybe_unused]] auto n = ::write(report_write.get(), &fail, sizeof fail);
      ::_exit(127);
    };
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // exec resets caught signals by itself but keeps ignored ones ignored, so each is set to
    // default here; SIGKILL and SIGSTOP refuse the call, which does not matter.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    // Only a session leader without a controlling terminal can take one, so setsid must come
    // before TIOCSCTTY.
    if (::setsid() < 0) give_up(errno);
    if (::ioctl(slave.get(), TIOCSCTTY, 0) != 0) give_up(errno);
    for (int target : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
      if (::dup2(slave.get(), target) < 0) give_up(errno);
    int keep = report_write.get();
    // With keep at 7 this closes 3 to 6 and the next call 8 upwards; with keep at 3 there is
    // nothing below it to close.
    if (keep > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, unsigned(keep - 1), 0);
    ::close_range(unsigned(keep + 1), ~0U, 0);
    if (::chdir(folder.c_str()) != 0) give_up(errno);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(command.program.c_str(), argv.data(), envp.data());
    give_up(errno);
  }
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return std::unexpected(std::error_code(fork_error, std::system_category()));
  // The parent's own write end must go first, or the read below would never see the end of the
  // pipe after a successful exec.
  report_write.reset();
  int child_error = 0;
  ssize_t got;
  do got = ::read(report_read.get(), &child_error, sizeof child_error);
  while (got < 0 && errno == EINTR);
  if (got == ssize_t(sizeof child_error)) {
    // The start failed: the child has ended already, reap it.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(std::error_code(child_error, std::system_category()));
  }
  return pid;
}

std::expected<int, std::error_code> wait_unreaped(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(io::last_error());
  }
  // A child killed by SIGKILL (9) answers 137.
  return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

}  // namespace vorn::platform::pty
