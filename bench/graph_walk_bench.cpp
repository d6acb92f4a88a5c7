// The topological walk on the shared large history (bench/make_history.py) against
// git's own topological order on the same repository, both with its commit-graph
// file: the time to release the first 1,000 commits, and the whole walk.
//
//   python3 bench/make_history.py && build/bench/graph_walk_bench
//
// $VORN_BENCH_HISTORY names the repository (default: the generator's default for
// $VORN_BENCH_COMMITS, 1,000,000 commits). Our side starts the way the graph does:
// open the repository, list the refs peeled to commits (HEAD first), open the commit
// graph and its generation data, read the start commits, then walk.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <git2.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "git/store/objects.hpp"
#include "git/store/repo.hpp"
#include "bench_history.hpp"
#include "graph/walk.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorn;
using bench::history;
using bench::ready;
using bench::run_git;


// HEAD's commit, then every ref under refs/ peeled to a commit, each once; an id the
// commit graph holds is a commit without reading an object. The walk alone, without
// the graph's snapshot; graph_page_bench measures the whole way through the cache.
std::vector<git::ObjectId> start_ids(git_repository* repo, const graph::commit_graph::CommitGraph* graph) {
  std::vector<git::ObjectId> ids;
  std::set<git::ObjectId> seen;
  const auto add = [&](git_reference* ref) {
    git_reference* direct = nullptr;
    if (graph && git_reference_resolve(&direct, ref) == 0) {
      const git::ObjectId target = git::from_git(*git_reference_target(direct));
      git_reference_free(direct);
      if (graph->find(target)) {
        if (seen.insert(target).second) ids.push_back(target);
        return;
      }
    }
    git_object* peeled = nullptr;
    if (git_reference_peel(&peeled, ref, GIT_OBJECT_COMMIT) == 0) {
      const git::ObjectId id = git::from_git(*git_object_id(peeled));
      if (seen.insert(id).second) ids.push_back(id);
      git_object_free(peeled);
    }
  };
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo) == 0) {
    add(head);
    git_reference_free(head);
  }
  git_reference_iterator* refs = nullptr;
  if (git_reference_iterator_glob_new(&refs, repo, "refs/*") == 0) {
    git_reference* ref = nullptr;
    while (git_reference_next(&ref, refs) == 0) {
      add(ref);
      git_reference_free(ref);
    }
    git_reference_iterator_free(refs);
  }
  return ids;
}

// Releases `count` commits (all of them when 0) from a fresh start; the number released.
std::size_t walk(const fs::path& path, std::size_t count, unsigned threads, bool use_graph = true) {
  auto repo = git::repo::open(path);
  if (!repo) return 0;
  auto graph = use_graph ? graph::open_commit_graph(**repo) : std::nullopt;
  const auto ids = start_ids(repo->get(), graph ? &*graph : nullptr);
  auto source = graph::open_source(git::objects::folder(**repo), std::move(graph), {});
  if (!source) return 0;
  std::vector<graph::walk::StartRecord> starts;
  std::vector<graph::ParentRef> parents;
  for (const auto& id : ids) {
    auto stamp = graph::corrected_dates::compute(*source, id, std::nullopt, parents);
    if (stamp) starts.push_back({stamp->time, stamp->key, id});
  }
  std::optional<graph::walk::TopoWalk> state = graph::walk::start(std::move(*source), starts, threads);
  std::vector<git::ObjectId> parent_ids;
  std::size_t released = 0;
  while (count == 0 || released < count) {
    auto next = graph::walk::next(state, parent_ids);
    if (!next || !*next) break;
    ++released;
  }
  return released;
}



void BM_WalkFirst1000(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(walk(history(), 1000, 0));
}
BENCHMARK(BM_WalkFirst1000)->Unit(benchmark::kMillisecond);

void BM_GitRevListFirst1000(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state)
    benchmark::DoNotOptimize(run_git({"git", "-C", history().string(), "rev-list", "--topo-order", "--all",
                                      "--max-count=1000"}));
}
BENCHMARK(BM_GitRevListFirst1000)->Unit(benchmark::kMillisecond);

void BM_WalkAll(benchmark::State& state) {
  if (!ready(state)) return;
  std::size_t released = 0;
  for (auto _ : state) benchmark::DoNotOptimize(released = walk(history(), 0, 0));
  state.counters["commits"] = double(released);
}
BENCHMARK(BM_WalkAll)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GitRevListAll(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state)
    benchmark::DoNotOptimize(run_git({"git", "-C", history().string(), "rev-list", "--topo-order", "--all"}));
}
BENCHMARK(BM_GitRevListAll)->Unit(benchmark::kMillisecond)->Iterations(3);

// Without the commit graph every commit is counted before the first is released, on
// up to 8 threads.
void BM_WalkFirst1000WithoutGraph(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(walk(history(), 1000, unsigned(state.range(0)), false));
}
BENCHMARK(BM_WalkFirst1000WithoutGraph)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
