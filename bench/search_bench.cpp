// The commit search on the shared large history (bench/make_history.py) against git's
// own message search on the same repository.
//
//   python3 bench/make_history.py && build/bench/search_bench
//
// BM_SearchMessage runs one message search over the whole graph with 1 and 6 workers
// (its "cores" counter is the machine's processor count), with the refs read again
// every 250 ms (as the command does) and, for comparison, never; warm (an earlier search
// left the rows' order in the cache entry) and cold (a new cache: the walk of the rows'
// order is part of the search); BM_GitLogGrep is `git log --all -i --grep=<text>
// --format=%H`. Goal: with 6 workers the warm search at least 3x as fast as git. The
// first search of a whole process against git's is bench/search_start_bench.cpp.
//
// $VORN_BENCH_HISTORY names the repository (default: the generator's default for
// $VORN_BENCH_COMMITS, 1,000,000 commits).

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "bench_history.hpp"
#include "graph/search_run.hpp"

namespace {

using namespace vorn;
using bench::history;
using bench::ready;
using bench::run_git;

constexpr const char* needle = "worktree stash";

// A cache that never starts the commit-graph upkeep: the history has its file.
std::shared_ptr<graph::GraphCache> bench_cache() {
  auto cache = std::make_shared<graph::GraphCache>();
  cache->first_upkeep(history().string());
  return cache;
}

// One search with its output thrown away; the number of matches, or -1.
std::int64_t search(graph::GraphCache& cache, unsigned workers,
                    std::chrono::milliseconds refresh = std::chrono::milliseconds(250)) {
  const auto generation = graph::search::begin(cache, history().string());
  graph::search::SearchSink sink{generation.counter.get(), generation.own,
                                 [](std::string_view) { return true; },
                                 [](std::span<const std::uint8_t>) { return true; }};
  auto summary = graph::search::run(cache, history().string(), {{graph::search::Field::message, {needle}}}, {}, sink,
                                    graph::search::Tuning{workers, refresh});
  if (!summary || !summary->complete) return -1;
  return summary->total;
}

void report(benchmark::State& state, std::int64_t matches) {
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}

void BM_SearchMessage(benchmark::State& state) {
  if (!ready(state)) return;
  const auto workers = static_cast<unsigned>(state.range(0));
  const std::chrono::milliseconds refresh(state.range(1));
  auto cache = bench_cache();
  std::int64_t matches = search(*cache, workers);  // walks the rows' order once
  for (auto _ : state) matches = search(*cache, workers, refresh);
  if (matches < 0) state.SkipWithError("search failed");
  report(state, matches);
}
BENCHMARK(BM_SearchMessage)->Args({1, 250})->Args({6, 250})->Args({6, 3'600'000})->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SearchMessageCold(benchmark::State& state) {
  if (!ready(state)) return;
  std::int64_t matches = 0;
  for (auto _ : state) {
    auto cache = bench_cache();
    matches = search(*cache, 6);
  }
  if (matches < 0) state.SkipWithError("search failed");
  report(state, matches);
}
BENCHMARK(BM_SearchMessageCold)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_GitLogGrep(benchmark::State& state) {
  if (!ready(state)) return;
  const std::string repo = history().string();
  for (auto _ : state)
    if (run_git({"git", "-C", repo, "log", "--all", "-i", std::string("--grep=") + needle, "--format=%H"}) != 0)
      state.SkipWithError("git failed");
  report(state, 0);
}
BENCHMARK(BM_GitLogGrep)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
