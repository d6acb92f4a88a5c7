// get_diff of one file as the page asks for it: a vorn-harness answers the unstaged
// diff of a.txt, a file of 20,000 lines changed in 20 places, in a large tree, timed
// from the call's line to its answer, against a whole `git diff -- a.txt` process.
// Two figures: the first call after the harness started (a new harness each round,
// timed once it has answered a call that touches no repository), and later calls in
// one harness. Each side's rounds alternate, after a warm-up round of each; goals: at
// most 1.15x first and 1.1x warm.
//
//   build/bench/diff_start_bench
//
// $VORN_BENCH_DIFF_TREES lists the trees' tracked files besides a.txt (default
// "29999,100000"), $VORN_BENCH_RUNS the rounds (default 15). $VORN_BENCH_BASELINE names
// another vorn-harness (an older build) that answers in turn, for before and after from
// one run. Before each round the file is written again with a new line, untimed, so
// that no side answers from what an earlier one saw.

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

constexpr int kLines = 20000;
constexpr int kChanges = 20;

// a.txt's lines; every 1000th one changed from round `round` on (none for the commit).
std::string a_text(std::optional<int> round) {
  std::string text;
  for (int i = 0; i < kLines; ++i) {
    if (round && i % (kLines / kChanges) == 500) text += "changed line " + std::to_string(i) + " in round " + std::to_string(*round) + "\n";
    else text += "line " + std::to_string(i) + " of a.txt, which stays as it was committed\n";
  }
  return text;
}

using Side = std::function<Harness::Answer()>;

Harness::Answer git_diff(const fs::path& repo) {
  const auto started = Clock::now();
  auto run = vorn::git::cli::collect({.folder = repo, .args = {"diff", "--", "a.txt"}, .accepted = {.any = true}});
  Harness::Answer answer;
  answer.ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  answer.ok = run && run->status == 0 && run->out.find("@@") != std::string::npos;
  return answer;
}

bool print(const char* what, std::size_t files, const std::vector<std::string>& names,
           const std::vector<std::vector<double>>& ms, int runs) {
  const double against = median(ms.back());
  for (std::size_t s = 0; s + 1 < names.size(); ++s)
    std::printf("get_diff %-5s %6zu files: %-10s %7.1f ms  git diff %7.1f ms  ratio %.2fx  (median of %d alternating runs)\n",
                what, files, names[s].c_str(), median(ms[s]), against, against > 0 ? median(ms[s]) / against : 0.0, runs);
  return true;
}

bool measure(std::size_t files, int runs) {
  const fs::path repo = make_tree(files, "vorn-diff-start-bench");
  if (repo.empty()) return false;
  const fs::path root = repo.parent_path();
  write_text(repo / "a.txt", a_text(std::nullopt));
  run_git(repo, {"add", "a.txt"});
  commit_all(repo, "a.txt");
  int round = 0;
  const auto change = [&] { write_text(repo / "a.txt", a_text(++round)); };
  const std::string args = "{\"path\":" + json_text(repo.string()) +
                           ",\"req\":{\"path\":\"a.txt\",\"side\":{\"kind\":\"unstaged\"},\"ignoreWhitespace\":false}}";
  const auto answered = [](Harness::Answer answer) {
    answer.ok = answer.ok && answer.line.find("\"hunks\":[{") != std::string::npos;
    return answer;
  };

  std::vector<std::pair<std::string, fs::path>> programs = {{"this build", harness_program()}};
  const char* baseline = std::getenv("VORN_BENCH_BASELINE");
  if (baseline && *baseline) programs.emplace_back("baseline", baseline);
  std::vector<std::string> names;
  for (const auto& [name, program] : programs) names.push_back(name);
  names.push_back("git diff");

  bool ok = true;
  // The first call: a new harness each round, its loop up once it answered app_info.
  {
    std::vector<Side> sides;
    for (std::size_t p = 0; p < programs.size(); ++p)
      sides.push_back([&, p] {
        change();
        Harness harness(programs[p].second, private_home(root / ("home-" + std::to_string(p))));
        if (!harness.call("app_info", "{}").ok) return Harness::Answer{};
        return answered(harness.call("get_diff", args));
      });
    sides.push_back([&] {
      change();
      return git_diff(repo);
    });
    // The warm-up round is also each home's first start.
    const auto ms = alternate_calls(sides, runs);
    ok = ms.has_value();
    if (ok) print("first", files, names, *ms, runs);
  }
  // Later calls, one harness of each program for the whole series.
  if (ok) {
    std::vector<std::unique_ptr<Harness>> running;
    std::vector<Side> sides;
    for (std::size_t p = 0; p < programs.size(); ++p) {
      running.push_back(std::make_unique<Harness>(programs[p].second, private_home(root / ("home-" + std::to_string(p)))));
      sides.push_back([&, p] {
        change();
        return answered(running[p]->call("get_diff", args));
      });
    }
    sides.push_back([&] {
      change();
      return git_diff(repo);
    });
    const auto ms = alternate_calls(sides, runs);
    ok = ms.has_value();
    if (ok) print("warm", files, names, *ms, runs);
  }
  if (!ok) std::printf("get_diff, %zu files: a run failed\n", files);
  std::error_code ec;
  fs::remove_all(root, ec);
  return ok;
}

}  // namespace

int main() {
  bool ok = true;
  for (std::size_t files : size_list("VORN_BENCH_DIFF_TREES", "29999,100000")) ok = measure(files, setting("VORN_BENCH_RUNS", 15)) && ok;
  return ok ? 0 : 1;
}
