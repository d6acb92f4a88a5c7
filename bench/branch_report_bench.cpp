// branch_report's body against git counting the same ahead/behind figures, interleaved,
// as the ratio of medians (body / git, lower is better; the goal is at most 2.0): 500
// branches of up to 300 commits each, forked over the last 2,000 commits of a
// 100,000-commit main. The yardstick is "git for-each-ref --format=%(ahead-behind:main)"
// of git 2.47 as scripts/git-2.47 builds it (or the git that VORN_BENCH_GIT names);
// before timing, the body's figures are checked against git's.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_tree.hpp"

#include "git/report/branch_report.hpp"
#include "git/run/cli.hpp"
#include "git/store/repo.hpp"
#include "process/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The report as the command builds it: the user's addresses, then the open repository.
vorn::Result<vorn::git::branch_report::BranchReport> report_of(const fs::path& folder) {
  auto mine = vorn::git::branch_report::mine_for(folder, {});
  if (!mine) return std::unexpected(std::move(mine.error()));
  auto repo = vorn::git::repo::open(folder);
  if (!repo) return std::unexpected(std::move(repo.error()));
  return vorn::git::branch_report::build_report(repo->get(), std::nullopt, *mine);
}

// Mark i is the i-th commit of main, so a branch can name its fork point by number alone; branch
// marks start after this value.
constexpr int main_commits = 100'000;
constexpr int branches = 500;

fs::path g_root;

// Runs through the program's own runner with `input` as standard input. Any exit status is
// accepted there so that it can be tested here, where a nonzero one aborts the benchmark.
std::string git(const fs::path& folder, const vorn::git::cli::Args& args, std::string_view input = {}) {
  auto run =
      vorn::git::cli::collect({.folder = folder, .args = args, .input = std::string(input), .accepted = {.any = true}});
  if (!run || run->status != 0) std::abort();
  return run->out;
}

std::string commit(const std::string& ref, int mark, long time, const std::string& from) {
  std::string s = "commit " + ref + "\nmark :" + std::to_string(mark) + "\nauthor A <a" +
                  std::to_string(mark % 7) + "@example.com> " + std::to_string(time) +
                  " +0000\ncommitter A <a@example.com> " + std::to_string(time) + " +0000\ndata 2\nc\n";
  if (!from.empty()) s += "from " + from + "\n";
  return s + "\n";
}

// False means the temporary folder could not be made; a git failure aborts instead. `g_root` must
// be set before the benchmark reads it.
bool make_repo() {
  std::string tmpl = (fs::temp_directory_path() / "vorn-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return false;
  g_root = tmpl;
  const fs::path repo = g_root / "repo";
  fs::create_directories(repo);
  git(repo, {"init", "-q", "-b", "main"});
  std::string stream;
  for (int i = 1; i <= main_commits; ++i) stream += commit("refs/heads/main", i, 1600000000L + i * 60L, "");
  int mark = main_commits;
  for (int b = 0; b < branches; ++b) {
    // b * 4 stays below 2000 for 500 branches, so each forks at a different commit, from 100000
    // down to 98004. Branch 10 forks at 99960 and gets 1 + 370 % 300 = 71 commits: 71 ahead, 40
    // behind.
    const int fork = main_commits - (b * 4) % 2000;
    const int length = 1 + (b * 37) % 300;
    const std::string ref = "refs/heads/topic/b" + std::to_string(b);
    for (int c = 0; c < length; ++c) {
      ++mark;
      // Only a branch's first commit names its parent; the later ones follow the ref's tip. They
      // are one second apart where main's are sixty, so a long branch overlaps in time the main
      // commits after its fork.
      stream += commit(ref, mark, 1600000000L + fork * 60L + c + 1, c == 0 ? ":" + std::to_string(fork) : "");
    }
  }
  git(repo, {"fast-import", "--quiet"}, stream);
  // Puts the refs in one packed file, so neither side is timed reading hundreds of loose ones.
  git(repo, {"pack-refs", "--all"});
  return true;
}


double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string g_git;

// git 2.47: the cache folder scripts/git-2.47 builds into, unless VORN_BENCH_GIT names one.
std::string newer_git() {
  // A variable that is set but empty counts as unset, here and for the cache folder below.
  if (const char* named = std::getenv("VORN_BENCH_GIT"); named && *named) return named;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const fs::path root = cache && *cache ? fs::path(cache) : fs::path(std::getenv("HOME")) / ".cache";
  return (root / "vorn-git-2.47" / "bin" / "git").string();
}

// "<refname> <ahead> <behind>" per branch.
std::string run_yardstick(const fs::path& repo) {
  // Prints full ref names, the form same_counts looks up by `row.refName`.
  vorn::process::Command cmd(g_git);
  cmd.args({"-C", repo.string(), "for-each-ref", "--format=%(refname) %(ahead-behind:main)", "refs/heads/"});
  auto run = vorn::process::run(std::move(cmd), std::nullopt, 600);
  if (!run || !*run) std::abort();
  return vorn::git::cli::to_text(**run);
}

// Whether the body counts every branch as git does.
bool same_counts(const fs::path& repo) {
  auto report = report_of(repo);
  if (!report) return false;
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> git_counts;
  std::istringstream lines(run_yardstick(repo));
  std::string name;
  std::uint32_t ahead = 0, behind = 0;
  while (lines >> name >> ahead >> behind) git_counts[name] = {ahead, behind};
  // Only the report's rows are walked, so a branch it left out shows up in this count alone. Git's
  // list also holds main itself, which needs no row.
  std::size_t compared = 0;
  for (const auto& row : report->rows) {
    auto found = git_counts.find(row.refName);
    if (found == git_counts.end() || found->second != std::pair{row.ahead, row.behind}) {
      std::cerr << row.refName << ": " << row.ahead << " " << row.behind << " where git counts "
                << (found == git_counts.end() ? std::string("nothing")
                                              : std::to_string(found->second.first) + " " +
                                                    std::to_string(found->second.second))
                << "\n";
      return false;
    }
    ++compared;
  }
  return compared == branches;
}

void BM_BranchReportAgainstGit(benchmark::State& state) {
  const fs::path repo = g_root / "repo";
  std::vector<double> body_ms, git_ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto report = report_of(repo);
    auto t1 = Clock::now();
    if (!report || report->rows.size() != branches) {
      state.SkipWithError(report ? "wrong row count" : report.error().message().c_str());
      return;
    }
    // A fresh start time keeps the row check out of git's figure.
    auto t2 = Clock::now();
    run_yardstick(repo);
    auto t3 = Clock::now();
    body_ms.push_back(ms(t1 - t0));
    git_ms.push_back(ms(t3 - t2));
  }
  vorn::bench::report_ratio(state, body_ms, git_ms);
}
// Five rounds give each side five samples, and the median is the third smallest.
BENCHMARK(BM_BranchReportAgainstGit)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Set before same_counts, which already runs this git; testing the path first avoids generating
  // the repository for nothing.
  g_git = newer_git();
  if (!fs::exists(g_git)) {
    std::cerr << g_git << " is missing: build it with scripts/git-2.47\n";
    return 1;
  }
  if (!make_repo()) return 1;
  if (!same_counts(g_root / "repo")) {
    std::cerr << "the report's counts differ from git's\n";
    return 1;
  }
  // Passes the private folder rather than its "repo" subfolder, so the removal at the end takes
  // both.
  return vorn::bench::run_benchmarks(argc, argv, g_root);
}
