/*
 * Runs Xvfb servers as child processes. The shared display and each PrivateDisplay both go through
 * start_xvfb, which forks the server and waits on a pipe for its display number. The shared
 * server's process id makes later ensure_display calls return at once, and an exit handler stops
 * it; a PrivateDisplay stops its own in its destructor.
 */
#include "support/display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

pid_t server = -1;

void stop_server() {
  if (server > 0) {
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    server = -1;
  }
}

// Starts Xvfb with one screen of that size ("1920x1080x24") and reads the display
// number it chose from a pipe; the server's process id goes to `started`.
std::string start_xvfb(const std::string& screen, pid_t& started) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(fds[1], 3);  // the only descriptor that survives exec besides 0-2
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setsid();
    ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // The ten seconds apply to each byte, not to the whole number. If exec fails, the child's exit
  // closes the last write end, so read returns 0 and the loop ends without waiting; "99\n" gives
  // ":99".
  while (::poll(&p, 1, 10000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  // Set only on success, so after a failed start the caller's id stays -1 and nothing is signalled
  // later.
  started = pid;
  return ":" + number;
}

std::string start_server() {
  std::string name = start_xvfb("1920x1080x24", server);
  std::atexit(stop_server);
  return name;
}

}  // namespace

PrivateDisplay::PrivateDisplay(int width, int height) {
  try {
    name_ = start_xvfb(std::to_string(width) + "x" + std::to_string(height) + "x24", server_);
  } catch (const std::exception&) {
    name_.clear();
  }
}

PrivateDisplay::~PrivateDisplay() {
  if (server_ > 0) {
    ::kill(server_, SIGTERM);
    ::waitpid(server_, nullptr, 0);
  }
}

void ensure_display() {
  if (server > 0) return;
  std::string display;
  try {
    display = start_server();
  } catch (const std::exception& e) {
    // FAIL returns from this function only, before the environment changes; a later call tries
    // again.
    FAIL() << e.what();
  }
  ::setenv("DISPLAY", display.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
}

}  // namespace vorn::test
