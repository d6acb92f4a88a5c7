// The commit command's body (the message check, the staged-nothing check, git's
// commit, traced when a hook can run, HEAD read back) committing one staged file in a
// generated work tree, against `git commit -q -F -` with the same file staged,
// interleaved, as a ratio of medians (body / git, lower is better; the goal is at
// most 1.1). Also the staged-nothing check alone against the git run it spares.
//
// The tree holds VORN_BENCH_COMMIT_FILES tracked files (default 100,000).

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_tree.hpp"
#include "git/commit/write_commit.hpp"
#include "git/hooks/installed.hpp"
#include "git/run/net_ops.hpp"
#include "git/store/library.hpp"
#include "git/store/repo.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vorn;
using namespace vorn::bench;

fs::path g_repo;
std::size_t g_round = 0;

fs::path make(std::size_t files) {
  g_repo = make_tree(files, "vorn-commit-bench");
  return g_repo;
}

double timed_ms(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// A new change to one file, staged: both sides commit the same amount of work.
void stage_change() {
  const fs::path file = tree_file(g_repo, (g_round * 7919) % 1000);
  write_text(file, "changed in round " + std::to_string(g_round++) + "\n");
  run_git(g_repo, {"add", "--", fs::relative(file, g_repo).string()});
}

void BM_CommitAgainstGit(benchmark::State& state) {
  git::init_library();
  git::NetOps net;
  std::vector<double> body_ms, git_ms;
  for (auto _ : state) {
    stage_change();
    auto t0 = Clock::now();
    {
      auto registration = net.begin(git::OpKey::commit(g_repo));
      auto repo = git::repo::open(g_repo);
      if (!registration || !repo) std::abort();
      git::write_commit::CommitJob job{"round " + std::to_string(g_round), false, false, std::nullopt};
      auto head = git::write_commit::commit(repo->get(), g_repo, *registration, job, {});
      if (!head) {
        state.SkipWithError(head.error().message().c_str());
        return;
      }
    }
    body_ms.push_back(timed_ms(t0));

    stage_change();
    t0 = Clock::now();
    auto plain = git::cli::collect(
        {.folder = g_repo, .args = {"commit", "-q", "-F", "-"}, .input = "round " + std::to_string(g_round), .accepted = {.any = true}});
    if (!plain || plain->status != 0) std::abort();
    git_ms.push_back(timed_ms(t0));
  }
  report_ratio(state, body_ms, git_ms);
}
// 31 rounds: one git commit's time varies by milliseconds, and with 9 the ratio of
// medians moved by several hundredths from run to run.
BENCHMARK(BM_CommitAgainstGit)->Iterations(31)->Unit(benchmark::kMillisecond);

// The check alone, against `git diff --cached --quiet` (what it ran before).
void BM_StagedNothingAgainstGit(benchmark::State& state) {
  git::init_library();
  stage_change();
  std::vector<double> body_ms, git_ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto nothing = git::write_commit::staged_nothing(g_repo);
    if (!nothing || *nothing) std::abort();
    body_ms.push_back(timed_ms(t0));
    t0 = Clock::now();
    auto plain = git::cli::collect({.folder = g_repo,
                                    .args = {"diff", "--cached", "--quiet", "--no-ext-diff", "--ignore-submodules=none"},
                                    .input = "",
                                    .accepted = {.any = true}});
    if (!plain || plain->status != 1) std::abort();
    git_ms.push_back(timed_ms(t0));
  }
  report_ratio(state, body_ms, git_ms);
}
BENCHMARK(BM_StagedNothingAgainstGit)->Iterations(9)->Unit(benchmark::kMillisecond);

// Whether git could start a hook (what decides that a commit runs untraced), on the
// open repository, in microseconds.
void BM_MayRunHooks(benchmark::State& state) {
  git::init_library();
  auto repo = git::repo::open(g_repo);
  if (!repo) std::abort();
  for (auto _ : state) {
    if (git::hooks::may_run_hooks(repo->get(), {})) std::abort();
  }
}
BENCHMARK(BM_MayRunHooks)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_on_tree(argc, argv, "VORN_BENCH_COMMIT_FILES", make); }
