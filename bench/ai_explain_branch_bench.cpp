// ai_explain_branch's body on a branch whose change against its base is about
// VORN_BENCH_BRANCH_MB megabytes of diff (default 100), with a stand-in for Claude
// Code that answers at once, against `git diff base tip > /dev/null`, as a ratio of
// medians (goal: at most 1.2): the numstat run reads the whole change, the text run
// stops at its budget. Each round explains a fresh range, so nothing is served from
// the cache.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ai/explain.hpp"
#include "ai/explain_cache.hpp"
#include "bench_ai.hpp"
#include "bench_tree.hpp"
#include "git/run/cli.hpp"
#include "git/store/library.hpp"
#include "process/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vorn;

// Each file's diff is about 80 KB: both versions of 40 KB, every line changed. Files
// of that size keep their text within the per-file limit, so the text run holds what
// it reads and stops at its budget.
constexpr std::size_t kFileBytes = 40 << 10;

std::string file_text(std::size_t file, bool changed) {
  std::string out;
  out.reserve(kFileBytes);
  for (std::size_t k = 0; out.size() < kFileBytes; ++k)
    out += (changed ? "new " : "old ") + std::to_string(file) + " line " + std::to_string(k) + " of the benchmark text\n";
  return out;
}

void BM_ExplainBranchVersusDiff(benchmark::State& state) {
  git::init_library();
  const std::size_t files = bench::count_from_env("VORN_BENCH_BRANCH_MB", 100) * (1 << 20) / (2 * kFileBytes);
  const fs::path root = bench::fresh_root("vorn-explain-branch-bench-");
  const fs::path repo = root / "repo";
  const auto file = [&](std::size_t k) { return repo / ("d" + std::to_string(k % 50)) / ("f" + std::to_string(k) + ".txt"); };
  for (std::size_t k = 0; k < files; ++k) bench::write_in_folders(file(k), file_text(k, false));
  git::cli::collect({.folder = repo, .args = {"add", "-A"}, .input = "", .text = true});
  git::cli::collect({.folder = repo, .args = {"commit", "-q", "-m", "base"}, .input = "", .text = true});
  git::cli::collect({.folder = repo, .args = {"checkout", "-q", "-b", "topic"}, .input = "", .text = true});
  for (std::size_t k = 0; k < files; ++k) bench::write_in_folders(file(k), file_text(k, true));
  git::cli::collect({.folder = repo, .args = {"add", "-A"}, .input = "", .text = true});
  git::cli::collect({.folder = repo, .args = {"commit", "-q", "-m", "change"}, .input = "", .text = true});
  git::cli::collect({.folder = repo, .args = {"checkout", "-q", "main"}, .input = "", .text = true});

  vorn::bench::BenchAi tool(root, repo, nlohmann::json{{"summary", "s"}, {"files", nlohmann::json::array()}});
  const std::string tip =
      git::cli::collect({.folder = repo, .args = {"rev-parse", "topic"}, .failure = git::cli::exit_failure})
          ->out.substr(0, 40);

  std::vector<double> body, plain;
  for (auto _ : state) {
    // A fresh cache each round: the run, not a stored answer, is measured.
    ai::ExplainCache cache(root / ("cache" + std::to_string(body.size())));
    auto start = Clock::now();
    auto explained = ai::explain::ai_explain_branch(tool.store, tool.locks, tool.net, tool.bins, cache, repo.string(),
                                                    "refs/heads/topic", "refs/heads/main");
    if (!explained || explained->explanation.summary != "s") std::abort();
    body.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    start = Clock::now();
    process::Command diff("sh");
    diff.args({std::string_view("-c"), std::string_view(R"(git -C "$0" diff main "$1" > /dev/null)"),
               std::string_view(repo.string()), std::string_view(tip)});
    auto ran = process::run(std::move(diff), "", 600);
    benchmark::DoNotOptimize(ran);
    plain.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    state.SetIterationTime(body.back() / 1000);
  }
  bench::report_ratio(state, body, plain);
  fs::remove_all(root);
}

BENCHMARK(BM_ExplainBranchVersusDiff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
