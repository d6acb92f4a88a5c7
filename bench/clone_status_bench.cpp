// get_status's body (the status read and its JSON answer) in a repository that the
// program has just cloned, through the clone command's own function from a bare
// repository on disk, against git's own `git status` in a copy of the same repository
// that git cloned and then refreshed once its second had passed; interleaved, 20 runs
// each. Target: every get_status within 1.2× of git's median (ratio_worst <= 1.2);
// git_ratio_worst gives the same for git's own runs, the spread the load alone makes.
//
// The tree holds VORN_BENCH_CLONE_FILES tracked files (default 30,000). The counters
// also give the program's clone and git's, and the machine's load.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_tree.hpp"
#include "git/run/net_ops.hpp"
#include "git/status/status.hpp"
#include "library/clone.hpp"
#include "library/mod.hpp"
#include "settings/store.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vorn::bench;

fs::path g_ours, g_theirs;
double g_clone_ms = 0, g_git_clone_ms = 0;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The source tree, its bare copy as the remote, the program's clone and git's; the
// source's parent folder holds them all.
fs::path make_clones(std::size_t files) {
  const fs::path source = make_tree(files, "vorn-bench-clone");
  if (source.empty()) return {};
  const fs::path scratch = source.parent_path();
  const std::string url = "file://" + (scratch / "remote.git").string();
  run_git(scratch, {"clone", "-q", "--bare", source.string(), (scratch / "remote.git").string()});

  fs::create_directories(scratch / "config");
  vorn::settings::Store store(scratch / "config", false);
  vorn::library::LibraryState library(scratch / "config", {});
  vorn::git::NetOps net;
  auto start = Clock::now();
  auto cloned = vorn::library::clone_repo(net, store, library, {1, url, "ours", scratch.string(), std::nullopt},
                                          [](const auto&) { return true; });
  g_clone_ms = ms_since(start);
  if (!cloned) return {};
  g_ours = cloned->path;

  start = Clock::now();
  run_git(scratch, {"clone", "-q", url, "theirs"});
  g_git_clone_ms = ms_since(start);
  g_theirs = scratch / "theirs";
  // Refreshed as any later git command that writes the index leaves it: once the
  // second of the checkout has passed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  run_git(g_theirs, {"update-index", "-q", "--refresh"});
  return source;
}

void BM_StatusAfterCloneAgainstGit(benchmark::State& state) {
  std::vector<double> body_ms, git_ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto status = vorn::git::status::read_status(g_ours);
    if (!status) {
      state.SkipWithError(status.error().message().c_str());
      return;
    }
    std::string body = vorn::git::to_json_text(std::move(*status));
    benchmark::DoNotOptimize(body);
    auto t1 = Clock::now();
    std::string out = run_git(g_theirs, {"status"});
    benchmark::DoNotOptimize(out);
    auto t2 = Clock::now();
    body_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    git_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  report_ratio(state, body_ms, git_ms);
  const double worst = *std::max_element(body_ms.begin(), body_ms.end());
  state.counters["body_worst_ms"] = worst;
  state.counters["ratio_worst"] = worst / median(git_ms);
  // The same for git's own runs: how far the machine's load alone spreads them.
  state.counters["git_ratio_worst"] = *std::max_element(git_ms.begin(), git_ms.end()) / median(git_ms);
  state.counters["clone_ms"] = g_clone_ms;
  state.counters["git_clone_ms"] = g_git_clone_ms;
  state.counters["load1"] = load_average();
}
BENCHMARK(BM_StatusAfterCloneAgainstGit)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return run_on_tree(argc, argv, "VORN_BENCH_CLONE_FILES", make_clones, 30'000);
}
