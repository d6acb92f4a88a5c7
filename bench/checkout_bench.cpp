// The body of checkout (checks, git's switch and the status read of its answer)
// between two branches of a generated work tree that differ in 1,000 files, against
// git's own switch followed by the status reader's git command, interleaved, as a
// ratio of medians (body / git, lower is better; the goal is at most 1.15). Each
// round switches there and back, so both sides start from the same branch.
//
// The tree holds VORN_BENCH_CHECKOUT_FILES tracked files (default 100,000).

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/locks.hpp"
#include "git/branch/branches.hpp"
#include "git/run/cli.hpp"
#include "git/store/locked.hpp"
#include "git/store/repo.hpp"
#include "bench_tree.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vorn::bench;

fs::path g_repo;

fs::path make_branches(std::size_t files) {
  g_repo = make_tree(files, "vorn-checkout-bench");
  if (g_repo.empty()) return {};
  run_git(g_repo, {"checkout", "-q", "-b", "other"});
  const std::size_t changed = std::min<std::size_t>(1000, files);
  for (std::size_t i = 0; i < changed; ++i)
    write_text(tree_file(g_repo, i * (files / changed)), "changed on other " + std::to_string(i) + "\n");
  commit_all(g_repo, "a thousand files");
  run_git(g_repo, {"checkout", "-q", "main"});
  return g_repo;
}

double timed_ms(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

void BM_CheckoutAgainstGit(benchmark::State& state) {
  vorn::RepoLocks locks;
  std::vector<double> body_ms, git_ms;
  for (auto _ : state) {
    for (const char* branch : {"other", "main"}) {
      vorn::git::ops::CheckoutRequest request{vorn::git::ops::CheckoutRequest::Kind::local, branch, false};
      auto t0 = Clock::now();
      // The lock and the open are the command wrapper's part of the call.
      const std::string folder = g_repo.string();
      auto guard = locks.acquire(folder);
      auto handle = vorn::git::repo::open(folder);
      if (!guard || !handle) {
        state.SkipWithError("the repository could not be locked and opened");
        return;
      }
      auto result = vorn::git::ops::checkout(vorn::git::LockedRepo{folder, *guard, *handle}, request);
      if (!result) {
        state.SkipWithError(result.error().message().c_str());
        return;
      }
      std::string body = vorn::git::ops::to_json_text(std::move(*result));
      body_ms.push_back(timed_ms(t0));
      benchmark::DoNotOptimize(body);
    }
    for (const char* branch : {"other", "main"}) {
      auto t0 = Clock::now();
      run_git(g_repo, {"switch", "-q", "--", branch});
      std::string out = run_git(g_repo, kStatusArgs, {{"GIT_OPTIONAL_LOCKS", "0"}});
      git_ms.push_back(timed_ms(t0));
      benchmark::DoNotOptimize(out);
    }
  }
  report_ratio(state, body_ms, git_ms);
}
BENCHMARK(BM_CheckoutAgainstGit)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_on_tree(argc, argv, "VORN_BENCH_CHECKOUT_FILES", make_branches); }
