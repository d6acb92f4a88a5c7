#pragma once
// Whole processes measured side by side: a function run in a forked child, or a
// program started, each with its wall time, processor time (user and system, its
// threads and children included) and peak resident memory, taken in alternating
// runs and compared as ratios of medians in one run of the benchmark.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_stats.hpp"

extern char** environ;

namespace vorn::bench {

struct ProcessCost {
  double wall_ms = 0;
  double cpu_ms = 0;
  double peak_mib = 0;
  bool ok = false;
};

inline ProcessCost cost_of(pid_t child, std::chrono::steady_clock::time_point started) {
  ProcessCost cost;
  int status = -1;
  rusage usage{};
  if (child <= 0 || ::wait4(child, &status, 0, &usage) != child) return cost;
  cost.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  cost.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  cost.peak_mib = double(usage.ru_maxrss) / 1024.0;
  cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return cost;
}

// The body in a new process (forked from this one, which must hold no threads), true
// for success.
inline ProcessCost in_child(const std::function<bool()>& body) {
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) _exit(body() ? 0 : 1);
  return cost_of(child, started);
}

// This process's environment with `env` added, for posix_spawn: a variable given is
// left out of the inherited ones, as a child reading the last of two would see the
// inherited value. The entries point into `env` and `environ`.
inline std::vector<char*> environment_with(const std::vector<std::string>& env) {
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    bool given = false;
    for (const auto& g : env) given = given || entry.substr(0, entry.find('=') + 1) == g.substr(0, g.find('=') + 1);
    if (!given) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  return envp;
}

// A program with `env` added to this process's environment, its standard input read
// from the file `input` (the null device when empty) and its standard output written
// to the file `output` (the null device when empty).
inline ProcessCost program(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                           const std::string& input = {}, const std::string& output = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp = environment_with(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.empty() ? "/dev/null" : output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const auto started = std::chrono::steady_clock::now();
  const bool spawned = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return cost_of(spawned ? pid : -1, started);
}

struct Comparison {
  std::vector<ProcessCost> ours, theirs;
};

// `runs` alternating runs of both sides, ours first; a failed run ends the series.
inline Comparison alternate(int runs, const std::function<ProcessCost()>& ours,
                            const std::function<ProcessCost()>& theirs) {
  Comparison c;
  for (int i = 0; i < runs; ++i) {
    c.ours.push_back(ours());
    c.theirs.push_back(theirs());
    if (!c.ours.back().ok || !c.theirs.back().ok) break;
  }
  return c;
}

inline double median_of(const std::vector<ProcessCost>& costs, double ProcessCost::*field) {
  std::vector<double> values;
  for (const auto& c : costs) values.push_back(c.*field);
  return median(values);
}

// One line per figure: both medians and their ratio (ours / theirs).
inline bool print(const std::string& name, const Comparison& c, const std::vector<double ProcessCost::*>& fields) {
  for (const auto& runs : {c.ours, c.theirs})
    for (const auto& run : runs)
      if (!run.ok) {
        std::printf("%s: a run failed\n", name.c_str());
        return false;
      }
  for (const auto field : fields) {
    const char* label = field == &ProcessCost::wall_ms ? "wall ms" : field == &ProcessCost::cpu_ms ? "cpu ms" : "peak MiB";
    const double ours = median_of(c.ours, field), theirs = median_of(c.theirs, field);
    std::printf("%-44s %-8s ours %9.1f  theirs %9.1f  ratio %.2fx  (median of %zu alternating runs)\n", name.c_str(),
                label, ours, theirs, theirs > 0 ? ours / theirs : 0.0, c.ours.size());
  }
  return true;
}

}  // namespace vorn::bench
