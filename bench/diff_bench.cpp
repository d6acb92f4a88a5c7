// get_diff of a file whose 10,000 lines all changed (one word each), with intraline
// marks, against `git diff` of the same file, interleaved, as a ratio of medians.
// VORN_BENCH_DIFF_LINES sets a smaller size for a quick run. Also get_diff of one
// changed file in a work tree of VORN_BENCH_DIFF_FILES tracked files (default
// 100,000) against `git diff` of that file: there the index is most of the work
// (goal: at most 1.1).

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_stats.hpp"
#include "bench_tree.hpp"

#include "git/run/cli.hpp"
#include "git/diff/file_diff.hpp"
#include "git/diff/run.hpp"

namespace {

using vorn::bench::median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path g_repo;
const char* const g_file = "table.c";

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

void write_lines(const fs::path& path, int lines, const std::string& word) {
  std::ofstream out(path);
  for (int i = 0; i < lines; ++i)
    out << "  values[" << i << "] = compute(row_" << i << ", " << word << ", offset + " << i % 97 << ");\n";
}

// A repository whose file has `lines` lines committed and all of them changed since.
fs::path make_repo(int lines) {
  std::string tmpl = (fs::temp_directory_path() / "vorn-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return {};
  fs::path repo = tmpl;
  std::string q = "'" + repo.string() + "'";
  write_lines(repo / g_file, lines, "alpha");
  if (!sh("git init -q " + q + " && git -C " + q + " add . && git -C " + q +
          " -c user.name=b -c user.email=b@b commit -q -m one"))
    return {};
  write_lines(repo / g_file, lines, "omega");
  return repo;
}

void BM_GetDiffAgainstGitDiff(benchmark::State& state) {
  const vorn::git::diff::DiffRequest req{g_file, std::nullopt, vorn::git::diff::UnstagedSide{}, false};
  std::vector<double> ours, plain;
  std::size_t marked = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto diff = vorn::git::diff::get_diff(g_repo, req);
    auto t1 = Clock::now();
    auto text = vorn::git::cli::collect(
        {.folder = g_repo, .args = {"diff", "--no-color", "--", g_file}, .failure = vorn::git::cli::exit_failure});
    auto t2 = Clock::now();
    if (!diff || !text || diff->hunks.empty()) {
      state.SkipWithError("a run failed");
      return;
    }
    marked = 0;
    for (const auto& line : diff->hunks[0].lines) marked += line.marks.empty() ? 0 : 1;
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    plain.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  const double o = median(ours), p = median(plain);
  state.counters["get_diff_ms"] = o;
  state.counters["git_diff_ms"] = p;
  state.counters["ratio"] = p > 0 ? o / p : 0;
  state.counters["marked_lines"] = double(marked);
}
BENCHMARK(BM_GetDiffAgainstGitDiff)->Iterations(20)->Unit(benchmark::kMillisecond);

// Where get_diff's time goes: git's run and the block cut, then the parse with marks.
void BM_RunnerAndParser(benchmark::State& state) {
  const vorn::git::diff::DiffRequest req{g_file, std::nullopt, vorn::git::diff::UnstagedSide{}, false};
  std::vector<double> runs, parses;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto block = vorn::git::diff::run_diff(g_repo, req);
    auto t1 = Clock::now();
    if (!block) {
      state.SkipWithError("the run failed");
      return;
    }
    auto parsed = vorn::git::diff::parse(block->text, vorn::git::diff::IntralineSetting{});
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(parsed);
    runs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    parses.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  state.counters["run_diff_ms"] = median(runs);
  state.counters["parse_ms"] = median(parses);
}
BENCHMARK(BM_RunnerAndParser)->Iterations(20)->Unit(benchmark::kMillisecond);

// The unstaged side of one changed file in a large tree: each round changes the file
// again (a new size), so that neither side answers from what the last one saw.
void BM_GetDiffInLargeTree(benchmark::State& state) {
  const char* files = std::getenv("VORN_BENCH_DIFF_FILES");
  const fs::path repo = vorn::bench::make_tree(files && *files ? std::strtoull(files, nullptr, 10) : 100'000,
                                               "vorn-diff-tree-bench");
  if (repo.empty()) {
    state.SkipWithError("no tree");
    return;
  }
  const fs::path file = vorn::bench::tree_file(repo, 77);
  const std::string relative = fs::relative(file, repo).string();
  const vorn::git::diff::DiffRequest req{relative, std::nullopt, vorn::git::diff::UnstagedSide{}, false};
  std::vector<double> ours, plain;
  for (auto _ : state) {
    vorn::bench::write_text(file, "changed " + std::to_string(ours.size()) + "\n");
    auto t0 = Clock::now();
    auto diff = vorn::git::diff::get_diff(repo, req);
    auto t1 = Clock::now();
    auto text = vorn::git::cli::collect({.folder = repo, .args = {"diff", "--no-color", "--", relative}});
    auto t2 = Clock::now();
    if (!diff || !text || diff->hunks.empty()) {
      state.SkipWithError("a run failed");
      return;
    }
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    plain.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  vorn::bench::report_ratio(state, ours, plain);
  std::error_code ec;
  fs::remove_all(repo.parent_path(), ec);
}
BENCHMARK(BM_GetDiffInLargeTree)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* size = std::getenv("VORN_BENCH_DIFF_LINES");
  g_repo = make_repo(size ? std::atoi(size) : 10000);
  if (g_repo.empty()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_repo, ec);
  return 0;
}
