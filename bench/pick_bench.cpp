// The body of cherry_pick (checks, git's cherry-pick and the status read of its
// answer) for a one-file commit in a generated work tree, against git's cherry-pick
// followed by the status reader's git command, interleaved, as a ratio of medians
// (body / git, lower is better; the goal is at most 1.1). The branch is reset to the
// base before each run, untimed.
//
// The tree holds VORN_BENCH_PICK_FILES tracked files (default 100,000).

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/locks.hpp"
#include "git/commit/apply_commit.hpp"
#include "git/store/locked.hpp"
#include "git/store/repo.hpp"
#include "git/run/cli.hpp"
#include "bench_tree.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vorn::bench;

fs::path g_repo;
std::string g_base, g_pick;

std::string git(const vorn::git::cli::Args& args, const vorn::git::cli::EnvVars& env = {}) {
  return run_git(g_repo, args, env);
}

fs::path make_repo(std::size_t files) {
  g_repo = make_tree(files, "vorn-bench");
  if (g_repo.empty()) return {};
  g_base = first_line(git({"rev-parse", "HEAD"}));
  git({"checkout", "-q", "-b", "side"});
  write_text(tree_file(g_repo, 1), "picked change\n");
  commit_all(g_repo, "one file");
  g_pick = first_line(git({"rev-parse", "HEAD"}));
  git({"checkout", "-q", "main"});
  return g_repo;
}

void BM_CherryPickAgainstGit(benchmark::State& state) {
  vorn::RepoLocks locks;
  std::vector<double> body_ms, git_ms;
  for (auto _ : state) {
    git({"reset", "-q", "--hard", g_base});
    auto t0 = Clock::now();
    auto guard = locks.acquire(g_repo.string());
    if (!guard) {
      state.SkipWithError(guard.error().message().c_str());
      return;
    }
    auto opened = vorn::git::repo::open(g_repo);
    if (!opened) {
      state.SkipWithError(opened.error().message().c_str());
      return;
    }
    const std::string folder = g_repo.string();
    auto result = vorn::git::ops::run_commit_op(vorn::git::LockedRepo{folder, *guard, *opened}, g_pick, false,
                                                "cherry-pick", {"cherry-pick"});
    auto t1 = Clock::now();
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    std::string body = vorn::git::ops::to_json_text(std::move(*result));
    benchmark::DoNotOptimize(body);
    git({"reset", "-q", "--hard", g_base});
    auto t2 = Clock::now();
    git({"cherry-pick", "--", g_pick});
    std::string out = git(kStatusArgs, {{"GIT_OPTIONAL_LOCKS", "0"}});
    auto t3 = Clock::now();
    benchmark::DoNotOptimize(out);
    body_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    git_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  report_ratio(state, body_ms, git_ms);
}
BENCHMARK(BM_CherryPickAgainstGit)->Iterations(11)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_on_tree(argc, argv, "VORN_BENCH_PICK_FILES", make_repo); }
