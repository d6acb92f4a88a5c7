// The commit command as the page calls it: a running vorn-harness commits a staged
// one-line change, timed from the call's line to its answer, against a whole
// `git commit -q -F -` process committing the same kind of change, in alternating
// rounds after one warm-up round of each, as a ratio of medians (goal: at most 1.1).
//
//   build/bench/commit_harness_bench
//
// $VORN_BENCH_COMMIT_TREES lists the trees' tracked files (default "4800,100000"),
// $VORN_BENCH_RUNS the rounds of each side (default 31: a single git commit's time
// varies by a few milliseconds from round to round, and fewer rounds leave the ratio
// of medians several hundredths apart from one run to the next). Each change is staged by
// `git add` before its side is timed, untimed. $VORN_BENCH_BASELINE names another
// vorn-harness (an older build) that commits in turn with both, for before and after
// from one run.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_harness.hpp"
#include "bench_settings.hpp"
#include "bench_tree.hpp"

namespace {

using namespace vorn::bench;
using Clock = std::chrono::steady_clock;

struct Tree {
  fs::path repo;
  std::size_t round = 0;

  // A new one-line change to one of the first thousand files, staged.
  void stage_change() {
    const fs::path file = tree_file(repo, (round * 7919) % 1000);
    write_text(file, "changed in round " + std::to_string(round++) + "\n");
    run_git(repo, {"add", "--", fs::relative(file, repo).string()});
  }
};

// One side's round: the change staged, then the commit timed.
using Side = std::function<Harness::Answer()>;

bool measure(std::size_t files, int runs) {
  Tree tree{make_tree(files, "vorn-commit-harness-bench")};
  if (tree.repo.empty()) return false;
  const fs::path root = tree.repo.parent_path();
  bool ok = true;
  {
    Harness harness(harness_program(), private_home(root / "home"));
    const char* baseline_program = std::getenv("VORN_BENCH_BASELINE");
    std::optional<Harness> baseline;
    if (baseline_program && *baseline_program) baseline.emplace(baseline_program, private_home(root / "baseline-home"));
    const auto through = [&](Harness& h) {
      return [&] {
        tree.stage_change();
        const std::string args = "{\"path\":" + json_text(tree.repo.string()) + ",\"req\":{\"message\":" +
                                 json_text("round " + std::to_string(tree.round)) +
                                 ",\"amend\":false,\"skipHooks\":false},\"onHook\":\"__CHANNEL__:1\"}";
        return h.call("commit", args);
      };
    };
    const Side git = [&] {
      tree.stage_change();
      const auto started = Clock::now();
      auto run = vorn::git::cli::collect({.folder = tree.repo,
                                          .args = {"commit", "-q", "-F", "-"},
                                          .input = "round " + std::to_string(tree.round),
                                          .accepted = {.any = true}});
      Harness::Answer answer;
      answer.ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      answer.ok = run && run->status == 0;
      return answer;
    };
    std::vector<const char*> names = {"this build"};
    std::vector<Side> sides = {through(harness)};
    if (baseline) {
      names.push_back("baseline");
      sides.push_back(through(*baseline));
    }
    sides.push_back(git);
    ok = harness.running() && (!baseline || baseline->running());
    const auto ms = ok ? alternate_calls(sides, runs) : std::nullopt;
    ok = ms.has_value();
    if (ok) {
      const double against = median(ms->back());
      for (std::size_t s = 0; s < names.size(); ++s)
        std::printf("commit, %6zu files: %-10s %8.1f ms  git commit -q %8.1f ms  ratio %.2fx  (median of %d alternating runs)\n",
                    files, names[s], median((*ms)[s]), against, against > 0 ? median((*ms)[s]) / against : 0.0,
                    runs);
    } else {
      std::printf("commit, %zu files: a run failed\n", files);
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return ok;
}

}  // namespace

int main() {
  bool ok = true;
  for (std::size_t files : size_list("VORN_BENCH_COMMIT_TREES", "4800,100000")) ok = measure(files, setting("VORN_BENCH_RUNS", 31)) && ok;
  return ok ? 0 : 1;
}
