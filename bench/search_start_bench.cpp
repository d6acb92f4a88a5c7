// The first commit search of a process against git's own message search, each a whole
// process, in alternating runs on the shared large history (bench/make_history.py).
// Goals: at most git's wall time and at most git's peak memory.
//
//   python3 bench/make_history.py && build/bench/search_start_bench
//
// Ours is a process forked from this small one before it starts any thread: it opens a
// new graph cache and runs one message search with the command's own tuning, its hits
// and rows thrown away. Theirs is `git log --all -i --grep=<text> --format=%H`.
// $VORN_BENCH_HISTORY names the repository (default: the generator's default for
// $VORN_BENCH_COMMITS, 1,000,000 commits); $VORN_BENCH_RUNS the runs of each side
// (default 5); $VORN_BENCH_TERM the text (default "worktree stash").

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_history.hpp"
#include "bench_process.hpp"
#include "bench_settings.hpp"
#include "graph/search_run.hpp"

namespace {

using namespace vorn;
using bench::ProcessCost;

std::string term() {
  const char* v = std::getenv("VORN_BENCH_TERM");
  return v && *v ? v : "worktree stash";
}

// One whole search in this (new) process; its match count written to `out`.
bool first_search(int out) {
  const std::string repo = bench::history().string();
  graph::GraphCache cache;
  cache.first_upkeep(repo);  // the history has its commit-graph file
  const auto generation = graph::search::begin(cache, repo);
  graph::search::SearchSink sink{generation.counter.get(), generation.own, [](std::string_view) { return true; },
                                 [](std::span<const std::uint8_t>) { return true; }};
  auto summary = graph::search::run(cache, repo, {{graph::search::Field::message, {term()}}}, {}, sink);
  if (!summary || !summary->complete) return false;
  const std::uint32_t total = summary->total;
  return ::write(out, &total, sizeof total) == sizeof total;
}

// The lines git printed: its match count.
std::size_t lines(const std::string& file) {
  std::FILE* in = std::fopen(file.c_str(), "r");
  if (!in) return 0;
  std::size_t count = 0;
  for (int c; (c = std::fgetc(in)) != EOF;) count += c == '\n';
  std::fclose(in);
  return count;
}

}  // namespace

int main() {
  const std::string repo = bench::history().string();
  if (!std::filesystem::exists(bench::history() / ".git/vorn-bench-done")) {
    std::printf("no history: run python3 bench/make_history.py first\n");
    return 1;
  }
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return 1;
  const std::string listing = std::filesystem::temp_directory_path() / ("vorn-search-start-" + std::to_string(::getpid()));
  std::uint32_t ours_total = 0;
  const auto ours = [&] {
    ProcessCost cost = bench::in_child([&] { return first_search(pipe_ends[1]); });
    if (cost.ok) cost.ok = ::read(pipe_ends[0], &ours_total, sizeof ours_total) == sizeof ours_total;
    return cost;
  };
  const auto theirs = [&] {
    return bench::program({"git", "-C", repo, "log", "--all", "-i", "--grep=" + term(), "--format=%H"}, {}, {},
                          listing);
  };
  const auto compared = bench::alternate(bench::setting("VORN_BENCH_RUNS", 5), ours, theirs);
  const std::size_t git_total = lines(listing);
  std::filesystem::remove(listing);
  std::printf("matches: ours %u, git %zu\n", ours_total, git_total);
  const bool ok = bench::print("first search in a process (goal <= 1.0x)", compared,
                               {&ProcessCost::wall_ms, &ProcessCost::cpu_ms, &ProcessCost::peak_mib});
  return ok && ours_total == git_total ? 0 : 1;
}
