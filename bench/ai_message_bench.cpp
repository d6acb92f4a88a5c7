// ai_message's body on a generated repository of VORN_BENCH_MESSAGE_FILES staged text
// files (default 1,000) with 30 changed lines each, with a stand-in for Claude Code
// that reads its input and answers at once, against `git diff --cached --numstat -z`
// and `git diff --cached -U3` plus running the same stand-in on the same input, as a
// ratio of medians (goal: at most 1.5).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ai/message.hpp"
#include "bench_ai.hpp"
#include "bench_tree.hpp"
#include "git/run/cli.hpp"
#include "git/store/library.hpp"
#include "process/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vorn;

// 90 lines; when changed, every third one differs.
std::string lines(bool changed) {
  std::string out;
  for (int k = 0; k < 90; ++k) out += "line " + std::to_string(k) + (changed && k % 3 == 0 ? " changed" : "") + "\n";
  return out;
}

void BM_MessageVersusGit(benchmark::State& state) {
  git::init_library();
  const std::size_t files = bench::count_from_env("VORN_BENCH_MESSAGE_FILES", 1000);
  const fs::path root = bench::fresh_root("vorn-message-bench-");
  const fs::path repo = root / "repo";
  const auto file = [&](std::size_t k) { return repo / ("d" + std::to_string(k % 50)) / ("f" + std::to_string(k) + ".txt"); };
  for (std::size_t k = 0; k < files; ++k) bench::write_in_folders(file(k), lines(false));
  git::cli::collect({.folder = repo, .args = {"add", "-A"}, .input = "", .text = true});
  git::cli::collect({.folder = repo, .args = {"commit", "-q", "-m", "base"}, .input = "", .text = true});
  for (std::size_t k = 0; k < files; ++k) bench::write_in_folders(file(k), lines(true));
  git::cli::collect({.folder = repo, .args = {"add", "-A"}, .input = "", .text = true});

  vorn::bench::BenchAi tool(root, repo, nlohmann::json{{"summary", "s"}, {"body", ""}, {"notes", nlohmann::json::array()}});

  std::vector<double> body, plain;
  for (auto _ : state) {
    auto start = Clock::now();
    auto draft = ai::message::ai_message(tool.store, tool.locks, tool.net, tool.bins, repo.string(), {});
    if (!draft || draft->summary != "s") std::abort();
    body.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    start = Clock::now();
    auto numstat = git::cli::collect(
        {.folder = repo, .args = {"diff", "--cached", "--numstat", "-z"}, .failure = git::cli::exit_failure});
    auto diff =
        git::cli::collect({.folder = repo, .args = {"diff", "--cached", "-U3"}, .failure = git::cli::exit_failure});
    if (!numstat || !diff) std::abort();
    auto answered = process::run(process::Command(tool.claude.string()), diff->out, 60);
    benchmark::DoNotOptimize(answered);
    plain.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    state.SetIterationTime(body.back() / 1000);
  }
  bench::report_ratio(state, body, plain);
  fs::remove_all(root);
}

BENCHMARK(BM_MessageVersusGit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
