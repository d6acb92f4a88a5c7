#pragma once
// The large history the graph benchmarks share (bench/make_history.py), and git run
// on it with its output thrown away.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace vorn::bench {

// $VORN_BENCH_HISTORY, else the generator's default folder for $VORN_BENCH_COMMITS
// (1,000,000 commits).
inline std::filesystem::path history() {
  if (const char* path = std::getenv("VORN_BENCH_HISTORY")) return path;
  const char* commits = std::getenv("VORN_BENCH_COMMITS");
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / ".cache/vorn-bench" /
         ("history-" + std::string(commits ? commits : "1000000"));
}

// False, with the benchmark skipped, while the history has not been made.
inline bool ready(benchmark::State& state) {
  if (std::filesystem::exists(history() / ".git/vorn-bench-done")) return true;
  state.SkipWithError("no history: run python3 bench/make_history.py first");
  return false;
}

// Runs git with its standard output on the null device; the wait status.
inline int run_git(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return status;
}

}  // namespace vorn::bench
