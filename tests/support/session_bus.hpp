#pragma once
// A private D-Bus session bus for a test (a dbus-daemon with a configuration of our
// own, listening in a temporary folder) and the fake file manager on it. Both end
// with their scope.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fixtures.hpp"

extern char** environ;

namespace vorn::test {

// A child with its standard output on a pipe; killed and reaped at the end.
class PipedChild {
 public:
  explicit PipedChild(std::vector<std::string> argv) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    if (rc != 0) pid_ = -1;
  }
  ~PipedChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  // The first line of output, or empty when none came within ten seconds.
  std::string first_line() {
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return {};
      char buf[256];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return {};
      line.append(buf, std::size_t(n));
    }
    return line.substr(0, line.find('\n'));
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    write_file(dir_ / "bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" + (dir_ / "bus").string() +
                   "</listen>\n  <auth>EXTERNAL</auth>\n"
                   "  <policy context=\"default\">\n    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n    <allow own=\"*\"/>\n"
                   "  </policy>\n</busconfig>\n");
    daemon_ = std::make_unique<PipedChild>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + (dir_ / "bus.conf").string()});
    address_ = daemon_->first_line();
    if (address_.empty()) throw std::runtime_error("dbus-daemon did not start");
  }
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::unique_ptr<PipedChild> daemon_;
  std::string address_;
};

// The fake file manager on the bus; its record holds the paths it was asked to show.
class FakeFileManager {
 public:
  explicit FakeFileManager(const PrivateSessionBus& bus, bool failing = false) : env_("DBUS_SESSION_BUS_ADDRESS", bus.address()) {
    std::vector<std::string> argv{(build_dir() / "tests/fake-file-manager").string(),
                                  record().string()};
    if (failing) argv.push_back("fail");
    child_ = std::make_unique<PipedChild>(argv);
    if (child_->first_line() != "ready") throw std::runtime_error("the fake file manager did not start");
  }
  fs::path record() const { return dir_ / "shown"; }
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    std::ifstream in(record());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  TempDir dir_;
  ScopedEnv env_;
  std::unique_ptr<PipedChild> child_;
};

}  // namespace vorn::test
