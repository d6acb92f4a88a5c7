// The graph's start as the first request of a process makes it (the repository
// opened, the refs listed, the walk started and the first page of 300 rows laid
// out), on the shared large history (bench/make_history.py), against git's own
// topological start on the same repository, in alternating runs of whole processes:
//
//   with the commit-graph file: wall time against `git log --all --topo-order -n 300`;
//     goal at most 0.15x;
//   without it (core.commitGraph off for both sides): wall and processor time against
//     the same git run; goals at most 1.0x the wall and 1.5x the processor time.
//
//   python3 bench/make_history.py && build/bench/graph_start_bench
//
// $VORN_BENCH_HISTORY names the repository (default: the generator's default for
// $VORN_BENCH_COMMITS, 1,000,000 commits); $VORN_BENCH_RUNS the runs of each side
// (default 5).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_history.hpp"
#include "bench_process.hpp"
#include "graph/cache.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorn;
using bench::ProcessCost;

bool first_page(const std::string& repo) {
  auto cache = std::make_shared<graph::GraphCache>();
  cache->first_upkeep(repo);  // the history has its file: no upkeep
  auto text = graph::cache::graph_page(cache, repo, 0, 300, {});
  if (!text) std::fprintf(stderr, "graph page failed: %s\n", text.error().text().c_str());
  return text && text->size() > 100;
}

}  // namespace

int main() {
  const fs::path repo = bench::history();
  if (!fs::exists(repo / ".git/vorn-bench-done")) {
    std::printf("no history at %s: run python3 bench/make_history.py first\n", repo.c_str());
    return 1;
  }
  const char* runs_text = std::getenv("VORN_BENCH_RUNS");
  const int runs = runs_text ? std::atoi(runs_text) : 5;
  const std::vector<std::string> git_log{"git", "-C", repo.string(), "log", "--all", "--topo-order", "-n", "300"};

  auto with_graph = bench::alternate(runs, [&] { return bench::in_child([&] { return first_page(repo.string()); }); },
                                     [&] { return bench::program(git_log); });
  bool ok = bench::print("start with a commit-graph (goal <= 0.15x)", with_graph, {&ProcessCost::wall_ms});

  // A global configuration that turns the commit-graph off, for both sides.
  const fs::path home = fs::temp_directory_path() / ("vorn-graph-start-" + std::to_string(::getpid()));
  fs::create_directories(home);
  std::ofstream(home / ".gitconfig") << "[core]\n\tcommitGraph = false\n";
  const std::vector<std::string> env{"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "xdg").string()};
  auto without = bench::alternate(
      runs,
      [&] {
        return bench::in_child([&] {
          ::setenv("HOME", home.c_str(), 1);
          ::setenv("XDG_CONFIG_HOME", (home / "xdg").c_str(), 1);
          return first_page(repo.string());
        });
      },
      [&] { return bench::program(git_log, env); });
  ok = bench::print("start without a commit-graph (goals <= 1.0x wall, 1.5x cpu)", without,
                    {&ProcessCost::wall_ms, &ProcessCost::cpu_ms, &ProcessCost::peak_mib}) && ok;
  fs::remove_all(home);
  return ok ? 0 : 1;
}
