#pragma once
// Test helpers for child processes: executable scripts, pid files, and whether a
// process is still alive.

#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.hpp"

extern char** environ;

namespace vorn::test {

// Writes an executable shell script.
inline fs::path write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return path;
}

// The git that PATH finds now, before a test puts fakes in front of it.
inline std::string real_git() {
  RunResult which = run({"sh", "-c", "command -v git"});
  return which.out.substr(0, which.out.find('\n'));
}

// A credential helper script "helper" in the folder: on "get" it touches
// "helper.ran", appends the request's lines to "helper.in", runs `before` and
// prints `output`; any other action does nothing.
inline fs::path write_credential_helper(const fs::path& folder, const std::string& output,
                                        const std::string& before = {}) {
  return write_script(folder / "helper", "[ \"$1\" = get ] || exit 0\n: > '" + (folder / "helper.ran").string() +
                                             "'\nwhile IFS= read -r line; do [ -z \"$line\" ] && break; printf '%s\\n' "
                                             "\"$line\" >> '" + (folder / "helper.in").string() + "'; done\n" + before +
                                             "printf '%s' '" + output + "'\n");
}

// A process counts as gone when it no longer exists or has only its exit status left
// (a zombie waiting for a parent that may never reap it).
inline bool process_gone(pid_t pid) {
  // A plain read: the file can fail with ESRCH once the process goes, and a stream
  // would throw then instead of reporting it.
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buf[512];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return true;
  std::string content(buf, std::size_t(n));
  auto close = content.rfind(')');
  return close == std::string::npos || close + 2 >= content.size() || content[close + 2] == 'Z' ||
         content[close + 2] == 'X';
}

// Gives a killed process a moment to disappear.
inline bool wait_gone(pid_t pid, std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Waits until the file holds `lines` complete lines; answers the process ids in it.
inline std::vector<pid_t> wait_for_pids(const fs::path& file, std::size_t lines,
                                        std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<pid_t> pids;
    if (std::ifstream in(file); in) {
      std::string content((std::istreambuf_iterator<char>(in)), {});
      std::istringstream lines_in(content);
      std::string line;
      while (std::getline(lines_in, line))
        if (!lines_in.eof() && !line.empty()) pids.push_back(pid_t(std::stol(line)));
      if (pids.size() >= lines) return pids;
    }
    if (std::chrono::steady_clock::now() > end) return pids;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Whether a process of another user (nobody) can list the folder: a child that
// drops to that user tries, so that root's own rights play no part. None when the
// child could not become that user.
inline std::optional<bool> another_user_can_list(const fs::path& folder) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::_exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 2)
    return std::nullopt;
  return WEXITSTATUS(status) == 0;
}

// The process's umask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// Kills left-over processes at the end of a test, whatever it asserted.
class KillAtEnd {
 public:
  ~KillAtEnd() {
    for (pid_t p : pids_)
      if (p > 0) ::kill(p, SIGKILL);
  }
  void add(pid_t p) { pids_.push_back(p); }
  void add(const std::vector<pid_t>& ps) { pids_.insert(pids_.end(), ps.begin(), ps.end()); }

 private:
  std::vector<pid_t> pids_;
};

// Stub programs first on PATH, each recording every call as a line "<program> <args>".
class StubPrograms {
 public:
  // With keep_path the rest of PATH stays behind the stubs; otherwise only they are found.
  explicit StubPrograms(const std::vector<std::string>& programs = {}, bool keep_path = false)
      : path_("PATH", keep_path ? dir_.path().string() + ":" + std::getenv("PATH") : dir_.path().string()) {
    for (const auto& p : programs)
      write_script(dir_ / p, "printf '" + p + " %s\\n' \"$*\" >> '" + record().string() + "'\n");
  }
  fs::path record() const { return dir_ / "calls.txt"; }
  // The calls so far.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(record());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The calls once there are at least `expected` of them, or after a minute.
  std::vector<std::string> calls(std::size_t expected) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto out = lines();
    while (out.size() < expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      out = lines();
    }
    return out;
  }

 private:
  TempDir dir_;
  ScopedEnv path_;
};

// The built `vorn` run with arguments in this process's environment; its output
// goes to a file. Killed at the end of the scope when it still runs.
class VornRun {
 public:
  VornRun(std::vector<std::string> args, const fs::path& output) {
    std::string exe = vorn_executable().string();
    std::vector<char*> argv{exe.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~VornRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  VornRun(const VornRun&) = delete;
  VornRun& operator=(const VornRun&) = delete;

  pid_t pid() const { return pid_; }
  bool signal(int sig) const { return pid_ > 0 && ::kill(pid_, sig) == 0; }
  // The wait status once it ended within the limit.
  std::optional<int> wait_end(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      if (std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
};

// Polls until the condition holds or the limit passes; answers the condition.
template <class Condition>
bool eventually(Condition done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace vorn::test
