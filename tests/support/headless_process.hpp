#pragma once
// `vorn --headless` in its own process, for tests that reach its pages as a browser
// would (support/headless_client.hpp). It inherits the test's environment: use
// IsolatedHome.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

extern char** environ;

namespace vorn::test {

// `vorn --headless` in its own process, with an isolated home.
class HeadlessProcess {
 public:
  // `descriptors`: the soft limit of open descriptors the server starts with.
  explicit HeadlessProcess(std::optional<rlim_t> descriptors = std::nullopt) {
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    if (descriptors) {
      rlimit lowered = own;
      lowered.rlim_cur = *descriptors;
      EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string exe = test::vorn_executable().string();
    char* argv[] = {exe.data(), const_cast<char*>("--headless"), nullptr};
    // The splash page stays open however long a loaded machine makes a test take:
    // without a main page to take it over, the program would close it after seconds.
    std::string takeover = "VORN_LAUNCH_TAKEOVER_MS=600000";
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    if (!std::getenv("VORN_LAUNCH_TAKEOVER_MS")) env.push_back(takeover.data());
    env.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    if (descriptors) ::setrlimit(RLIMIT_NOFILE, &own);
    ::close(fds[1]);
    out_ = fds[0];

    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (text.find("splash: ") == std::string::npos || text.find('\n', text.find("splash: ")) == std::string::npos) {
      pollfd p{out_, POLLIN, 0};
      if (std::chrono::steady_clock::now() > deadline || ::poll(&p, 1, 200) < 0) break;
      char chunk[512];
      if (p.revents) {
        ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, std::size_t(n));
      }
    }
    auto line_after = [&](const std::string& tag) {
      std::size_t at = text.find(tag);
      if (at == std::string::npos) return std::string();
      at += tag.size();
      return text.substr(at, text.find('\n', at) - at);
    };
    main_url = line_after("main: ");
    splash_url = line_after("splash: ");
    // A start that could not serve (no free loopback port, a folder it cannot make)
    // says why in what it printed; its standard error is in the test's output.
    if (main_url.empty() || splash_url.empty())
      ADD_FAILURE() << "vorn --headless printed no page addresses; its standard output:\n" << text;
  }
  ~HeadlessProcess() {
    if (pid_ > 0) stop();
    if (out_ >= 0) ::close(out_);
  }
  int stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  std::string main_url;
  std::string splash_url;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

}  // namespace vorn::test
