// ai_compose's body on a generated repository of VORN_BENCH_COMPOSE_FILES modified
// files (default 2,000) with three hunks each, with a stand-in for Claude Code that
// reads its input and answers at once, against `git diff-index -p -M --numstat -z
// HEAD` plus running the same stand-in on the same input, as a ratio of medians
// (goal: at most 1.5).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ai/compose.hpp"
#include "bench_ai.hpp"
#include "git/run/cli.hpp"
#include "git/store/library.hpp"
#include "process/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vorn;

std::string lines(int count, bool changed) {
  std::string out;
  for (int k = 0; k < count; ++k)
    out += "line " + std::to_string(k) + (changed && (k == 2 || k == 30 || k == 58) ? " changed" : "") + "\n";
  return out;
}

void BM_ComposeVersusGit(benchmark::State& state) {
  git::init_library();
  const std::size_t files = bench::count_from_env("VORN_BENCH_COMPOSE_FILES", 2000);
  const fs::path root = bench::fresh_root("vorn-compose-bench-");
  const fs::path repo = root / "repo";
  // File k goes to folder k % 50, so file 123 is d23/f123.txt and 2,000 files make 40 per folder.
  for (std::size_t k = 0; k < files; ++k) bench::write_in_folders(repo / ("d" + std::to_string(k % 50)) / ("f" + std::to_string(k) + ".txt"), lines(60, false));
  git::cli::collect({.folder = repo, .args = {"add", "-A"}, .input = "", .text = true});
  git::cli::collect({.folder = repo, .args = {"commit", "-q", "-m", "base"}, .input = "", .text = true});
  // These edits are left unstaged: diff-index without --cached compares HEAD with the working
  // tree, so it still sees them.
  for (std::size_t k = 0; k < files; ++k) bench::write_in_folders(repo / ("d" + std::to_string(k % 50)) / ("f" + std::to_string(k) + ".txt"), lines(60, true));

  // Must follow the repository's creation, because the constructor takes the canonical path of
  // repo, which has to exist.
  vorn::bench::BenchAi tool(root, repo, nlohmann::json{{"commits", {{{"summary", "s"}, {"body", ""}, {"units", {"u1"}}}}}});

  std::vector<double> body, plain;
  for (auto _ : state) {
    auto start = Clock::now();
    auto plan = ai::compose::ai_compose(tool.store, tool.locks, tool.net, tool.bins, repo.string(),
                                        [&repo] { return vorn::git::repo::open(std::filesystem::canonical(repo)); });
    // Every file is modified, so fewer units than files means a failed or partial run, whose time
    // would spoil the ratio.
    if (!plan || plan->units.size() < files) std::abort();
    body.push_back(std::chrono::duration<double>(Clock::now() - start).count());

    start = Clock::now();
    auto diff = git::cli::collect({.folder = repo,
                                   .args = {"diff-index", "-p", "-M", "--numstat", "-z", "HEAD"},
                                   .env = {{"GIT_OPTIONAL_LOCKS", "0"}},
                                   .failure = git::cli::exit_failure});
    if (!diff) std::abort();
    auto answered = process::run(process::Command(tool.claude.string()), diff->out, 60);
    benchmark::DoNotOptimize(answered);
    plain.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    // Takes seconds, as body holds them; the plain side shows up only in the ratio.
    state.SetIterationTime(body.back());
  }
  std::sort(body.begin(), body.end());
  std::sort(plain.begin(), plain.end());
  // After sorting, the middle element is the median: index 2 of the 5 rounds.
  state.counters["ratio"] = body[body.size() / 2] / plain[plain.size() / 2];
  fs::remove_all(root);
}

// Manual time keeps the git side, which runs in the same iteration, out of the reported time.
BENCHMARK(BM_ComposeVersusGit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
