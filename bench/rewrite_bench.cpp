// rewrite_commits editing the message of the oldest of 1,000 commits against git's own
// way to do it, a scripted "rebase -i" reword of the same commit (GIT_SEQUENCE_EDITOR
// and GIT_EDITOR as sed scripts), interleaved, as a ratio of medians (body / git, lower
// is better; the goal is at most 0.5). The branch is reset to its tip before each run,
// untimed.
//
// The tree holds VORN_BENCH_REWRITE_FILES tracked files (default 100).

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/locks.hpp"
#include "bench_tree.hpp"
#include "git/run/cli.hpp"
#include "git/squash/rewrite.hpp"
#include "git/store/locked.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vorn::bench;

constexpr int kCommits = 1000;
fs::path g_repo;
std::string g_oldest, g_tip;

std::string git(const vorn::git::cli::Args& args, const vorn::git::cli::EnvVars& env = {}) {
  return run_git(g_repo, args, env);
}

// The tree, then 1,000 one-file commits on top of it written by fast-import.
fs::path make_repo(std::size_t files) {
  g_repo = make_tree(files, "vorn-bench-rewrite");
  if (g_repo.empty()) return {};
  const std::string base = first_line(git({"rev-parse", "HEAD"}));
  std::string stream;
  for (int i = 0; i < kCommits; ++i) {
    const std::string body = "change " + std::to_string(i) + "\n";
    stream += "commit refs/heads/main\ncommitter Bench <bench@example.com> " + std::to_string(1800000000 + i) +
              " +0000\ndata 7\ncommit\n" + (i == 0 ? "from " + base + "\n" : std::string()) +
              "M 100644 inline changes.txt\ndata " + std::to_string(body.size()) + "\n" + body + "\n";
  }
  auto imported = vorn::git::cli::collect(
      {.folder = g_repo, .args = {"fast-import", "--quiet"}, .input = std::string(stream), .accepted = {.any = true}});
  if (!imported || imported->status != 0) return {};
  git({"reset", "-q", "--hard"});
  g_tip = first_line(git({"rev-parse", "HEAD"}));
  g_oldest = first_line(git({"rev-parse", "HEAD~" + std::to_string(kCommits - 1)}));
  return g_repo;
}

void BM_RewriteAgainstRebase(benchmark::State& state) {
  auto locks = std::make_shared<vorn::RepoLocks>();
  const vorn::git::squash::RewriteRequest request{"main", g_tip, {{g_oldest, "reworded\n", std::nullopt}}, false};
  std::vector<double> body_ms, git_ms;
  for (auto _ : state) {
    git({"reset", "-q", "--hard", g_tip});
    auto t0 = Clock::now();
    vorn::git::RepoTicket ticket(g_repo.string(), locks);
    auto answer = vorn::git::squash::rewrite_commits(ticket, request, {});
    auto t1 = Clock::now();
    if (!answer) {
      state.SkipWithError(answer.error().message().c_str());
      return;
    }
    git({"reset", "-q", "--hard", g_tip});
    auto t2 = Clock::now();
    git({"rebase", "-q", "-i", g_oldest + "^"},
        {{"GIT_SEQUENCE_EDITOR", "sed -i '1s/^pick/reword/'"}, {"GIT_EDITOR", "sed -i '1s/.*/reworded/'"}});
    auto t3 = Clock::now();
    body_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    git_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  report_ratio(state, body_ms, git_ms);
}
BENCHMARK(BM_RewriteAgainstRebase)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return run_on_tree(argc, argv, "VORN_BENCH_REWRITE_FILES", make_repo); }
