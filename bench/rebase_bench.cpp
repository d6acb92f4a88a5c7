// A branch of 300 one-file commits rebased onto a main that moved, without conflicts:
// rebase_branch's body (in memory, the branch moved at the end) against git's own
// "rebase" of the same commits in a scratch work tree, interleaved, as a ratio of
// medians (body / git, lower is better; the goal is at most 1.0). "git replay --onto"
// of the same range is measured beside them (replay_ms, replay_ratio = body / replay).
// The branches are reset to the old tip before each run, untimed. Run it with git 2.47
// first on PATH: all three use it.
//
// The tree holds VORN_BENCH_REBASE_FILES tracked files (default 100,000).

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/locks.hpp"
#include "bench_tree.hpp"
#include "git/replay/rebase.hpp"
#include "git/run/cli.hpp"
#include "git/run/net_ops.hpp"
#include "git/store/locked.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vorn::bench;

constexpr int kCommits = 300;
fs::path g_repo, g_scratch;
std::string g_tip;

std::string git(const vorn::git::cli::Args& args) { return run_git(g_repo, args); }

// The tree, then "feat" with 300 commits each changing feat.txt, main with one commit
// of its own, and "copy" of feat checked out in a scratch work tree beside it.
fs::path make_repo(std::size_t files) {
  g_repo = make_tree(files, "vorn-bench-rebase");
  if (g_repo.empty()) return {};
  const std::string base = first_line(git({"rev-parse", "HEAD"}));
  std::string stream;
  for (int i = 0; i < kCommits; ++i) {
    const std::string body = "change " + std::to_string(i) + "\n";
    stream += "commit refs/heads/feat\ncommitter Bench <bench@example.com> " + std::to_string(1800000000 + i) +
              " +0000\ndata 7\ncommit\n" + (i == 0 ? "from " + base + "\n" : std::string()) +
              "M 100644 inline feat.txt\ndata " + std::to_string(body.size()) + "\n" + body + "\n";
  }
  stream += "commit refs/heads/main\ncommitter Bench <bench@example.com> 1900000000 +0000\ndata 5\nmain\nfrom " +
            base + "\nM 100644 inline main.txt\ndata 5\nmain\n";
  auto imported = vorn::git::cli::collect(
      {.folder = g_repo, .args = {"fast-import", "--quiet"}, .input = std::string(stream), .accepted = {.any = true}});
  if (!imported || imported->status != 0) return {};
  git({"reset", "-q", "--hard"});
  g_tip = first_line(git({"rev-parse", "refs/heads/feat"}));
  g_scratch = g_repo.parent_path() / "scratch";
  git({"worktree", "add", "-q", "-b", "copy", g_scratch.string(), g_tip});
  return g_repo;
}

void BM_RebaseBranchAgainstGit(benchmark::State& state) {
  auto locks = std::make_shared<vorn::RepoLocks>();
  vorn::git::NetOps net;
  const vorn::git::squash::RebaseBranchRequest request{"refs/heads/feat", "refs/heads/main", false};
  std::vector<double> body_ms, git_ms, replay_ms;
  for (auto _ : state) {
    git({"update-ref", "refs/heads/feat", g_tip});
    auto t0 = Clock::now();
    vorn::git::RepoTicket ticket(g_repo.string(), locks);
    auto outcome = vorn::git::squash::rebase_branch(ticket, net, request, {}, {});
    auto t1 = Clock::now();
    if (!outcome || outcome->kind != vorn::git::squash::RebaseOutcome::Kind::rebased ||
        outcome->picked != kCommits) {
      state.SkipWithError(outcome ? "not rebased in memory" : outcome.error().message().c_str());
      return;
    }
    run_git(g_scratch, {"reset", "-q", "--hard", g_tip});
    auto t2 = Clock::now();
    run_git(g_scratch, {"rebase", "-q", "main"});
    auto t3 = Clock::now();
    git({"replay", "--onto", "main", "main.." + g_tip});
    auto t4 = Clock::now();
    body_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    git_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    replay_ms.push_back(std::chrono::duration<double, std::milli>(t4 - t3).count());
  }
  report_ratio(state, body_ms, git_ms);
  const double replay = median(replay_ms);
  state.counters["replay_ms"] = replay;
  state.counters["replay_ratio"] = replay > 0 ? median(body_ms) / replay : 0;
}
BENCHMARK(BM_RebaseBranchAgainstGit)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return run_on_tree(argc, argv, "VORN_BENCH_REBASE_FILES", make_repo); }
