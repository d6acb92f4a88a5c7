// Graph pages and the whole layout on the shared large history (bench/make_history.py),
// with its commit-graph file, against git on the same repository.
//
//   python3 bench/make_history.py && build/bench/graph_page_bench
//
// Pages: the first page and the page at offset 500,000, cold (a new process with a new
// cache entry: the repository opened, the refs listed, the walk started and laid out as
// far as the page) and warm (the same entry again), against
// `git log --graph --skip=N -n 300 --format=%H` (and the same with --all, which is the
// set of refs our graph shows). Warm pages should not depend on the offset.
//
// Layout: the first 1,000 rows and the whole graph laid out through the cache, against
// `git log --graph --all --format=%H` here and `git rev-list --topo-order --all` (first
// 1,000 and all) in graph_walk_bench. Goals: first 1,000 at most 1.0x git's rev-list;
// the whole layout at most 1.5x the plain topological walk.
//
// $VORN_BENCH_HISTORY names the repository (default: the generator's default for
// $VORN_BENCH_COMMITS, 1,000,000 commits).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_history.hpp"
#include "graph/cache.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorn;
using bench::history;
using bench::ready;
using bench::run_git;



// A cache that never starts the commit-graph upkeep: the history has its file.
std::shared_ptr<graph::GraphCache> bench_cache() {
  auto cache = std::make_shared<graph::GraphCache>();
  cache->first_upkeep(history().string());
  return cache;
}

bool page(const std::shared_ptr<graph::GraphCache>& cache, std::uint32_t offset) {
  auto text = graph::cache::graph_page(cache, history().string(), offset, 300, {});
  return text && text->size() > 100;
}

// The page from a new process, as the first request of a run makes it.
bool cold_page(std::uint32_t offset) {
  const pid_t child = ::fork();
  if (child == 0) _exit(page(bench_cache(), offset) ? 0 : 1);
  int status = -1;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}


void BM_PageCold(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state)
    if (!cold_page(std::uint32_t(state.range(0)))) state.SkipWithError("page failed");
}
BENCHMARK(BM_PageCold)->Arg(0)->Arg(500'000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PageWarm(benchmark::State& state) {
  if (!ready(state)) return;
  auto cache = bench_cache();
  if (!page(cache, std::uint32_t(state.range(0)))) state.SkipWithError("page failed");
  for (auto _ : state) benchmark::DoNotOptimize(page(cache, std::uint32_t(state.range(0))));
}
BENCHMARK(BM_PageWarm)->Arg(0)->Arg(500'000)->Unit(benchmark::kMillisecond);

void BM_GitLogGraphPage(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state)
    benchmark::DoNotOptimize(run_git({"git", "-C", history().string(), "log", "--graph",
                                      "--skip=" + std::to_string(state.range(0)), "-n", "300", "--format=%H"}));
}
BENCHMARK(BM_GitLogGraphPage)->Arg(0)->Arg(500'000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GitLogGraphPageAll(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state)
    benchmark::DoNotOptimize(run_git({"git", "-C", history().string(), "log", "--graph", "--all",
                                      "--skip=" + std::to_string(state.range(0)), "-n", "300", "--format=%H"}));
}
BENCHMARK(BM_GitLogGraphPageAll)->Arg(0)->Arg(500'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Lays out `count` rows (all when 0) from a new cache entry; the rows laid out.
std::size_t lay_out(std::size_t count) {
  auto cache = bench_cache();
  std::size_t rows = 0;
  auto done = graph::with_entry(*cache, history().string(), [&](graph::GraphState& state) -> Status {
    if (auto snapped = graph::cache::snapshot(state, false, false); !snapped) return snapped;
    while (count == 0 || state.layout.rows.size() < count) {
      auto grew = graph::cache::extend(state);
      if (!grew) return std::unexpected(grew.error());
      if (!*grew) break;
    }
    rows = state.layout.rows.size();
    return {};
  });
  return done ? rows : 0;
}

void BM_LayoutFirst1000(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(lay_out(1000));
}
BENCHMARK(BM_LayoutFirst1000)->Unit(benchmark::kMillisecond);

void BM_LayoutAll(benchmark::State& state) {
  if (!ready(state)) return;
  std::size_t rows = 0;
  for (auto _ : state) benchmark::DoNotOptimize(rows = lay_out(0));
  state.counters["rows"] = double(rows);
}
BENCHMARK(BM_LayoutAll)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GitLogGraphAll(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state)
    benchmark::DoNotOptimize(run_git({"git", "-C", history().string(), "log", "--graph", "--all", "--format=%H"}));
}
BENCHMARK(BM_GitLogGraphAll)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
