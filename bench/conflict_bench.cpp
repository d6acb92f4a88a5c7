// read_conflict_file of a conflicted file of about 1 MiB with 2,000 regions against
// `git diff` of the same file, interleaved, as a ratio of medians; once with the
// usual intraline budget and once with a spent budget (no marks).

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

#include "git/run/cli.hpp"
#include "git/conflicts/conflict.hpp"

namespace {

using vorn::bench::median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Set by main before the benchmarks run and removed after them; they read it here because the
// library passes them nothing but their state.
fs::path g_repo;
const char* const g_file = "table.c";
constexpr int g_regions = 2000;

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// Every region's changed line sits between four unchanged ones, so that git keeps
// the regions apart.
void write_table(const fs::path& path, const std::string& word) {
  std::ofstream out(path);
  for (int i = 0; i < g_regions; ++i) {
    // For i = 98 and the word alpha the line reads values[98] = compute(row_98, alpha_98, offset +
    // 1, scale), as 98 % 97 is 1. Calls with different words differ in this line alone, once per
    // region.
    out << "  values[" << i << "] = compute(row_" << i << ", " << word << "_" << i << ", offset + " << i % 97
        << ", scale);\n";
    for (int k = 0; k < 4; ++k)
      out << "  /* unchanged line " << k << " of block " << i << ": padding text that both sides keep as is */\n";
  }
}

// Commits the table on main, rewrites it on topic and then on main, and merges, so the result is a
// work tree stopped in a conflicted merge. An empty path means a step before the merge failed.
fs::path make_repo() {
  std::string tmpl = (fs::temp_directory_path() / "vorn-bench-XXXXXX").string();
  // mkdtemp fills in the X's in place, so it needs the string's own writable buffer.
  if (!::mkdtemp(tmpl.data())) return {};
  fs::path repo = tmpl;
  const std::string q = "'" + repo.string() + "'";
  // The identity goes with each command, so the commits work on a machine with no git user
  // configured.
  const std::string git = "git -C " + q + " -c user.name=b -c user.email=b@b ";
  write_table(repo / g_file, "alpha");
  if (!sh("git init -q -b main " + q + " && " + git + "add . && " + git + "commit -q -m base && " + git +
          "checkout -q -b topic"))
    return {};
  write_table(repo / g_file, "theirs_value");
  if (!sh(git + "commit -q -am theirs && " + git + "checkout -q main")) return {};
  write_table(repo / g_file, "ours_value");
  if (!sh(git + "commit -q -am ours")) return {};
  // The status is ignored because git merge exits non-zero on conflicts, which is the outcome
  // wanted here.
  sh(git + "merge -q topic > /dev/null 2>&1");
  return repo;
}

// Times both sides back to back in each round, with t1 ending one and starting the other. The
// library's own time covers the two together, so the counters hold the figures to read.
void read_against_git_diff(benchmark::State& state, std::uint64_t budget) {
  std::vector<double> ours, plain;
  std::size_t regions = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto file = vorn::conflict::read_conflict_file(g_repo, g_file, budget);
    auto t1 = Clock::now();
    auto text = vorn::git::cli::collect(
        {.folder = g_repo, .args = {"diff", "--no-color", "--", g_file}, .failure = vorn::git::cli::exit_failure});
    auto t2 = Clock::now();
    if (!file || !text) {
      state.SkipWithError(file ? "git diff failed" : file.error().message().c_str());
      return;
    }
    regions = (*file)["marks"].size();
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    plain.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  const double o = median(ours), p = median(plain);
  state.counters["read_conflict_file_ms"] = o;
  state.counters["git_diff_ms"] = p;
  state.counters["ratio"] = p > 0 ? o / p : 0;
  state.counters["regions"] = double(regions);
  // This is the merged file in the work tree, with both sides' lines and the conflict markers.
  state.counters["file_bytes"] = double(fs::file_size(g_repo / g_file));
}

void BM_ReadConflictFile(benchmark::State& state) { read_against_git_diff(state, 20'000'000); }
void BM_ReadConflictFileBudgetSpent(benchmark::State& state) { read_against_git_diff(state, 0); }

BENCHMARK(BM_ReadConflictFile)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_ReadConflictFileBudgetSpent)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

// A main of its own, since the repository must exist before the benchmarks start and go once they
// end.
int main(int argc, char** argv) {
  g_repo = make_repo();
  if (g_repo.empty()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(g_repo);
  return 0;
}
