// branch_report's body against git counting the same ahead/behind figures, interleaved,
// as the ratio of medians (body / git, lower is better; the goal is at most 2.0): 500
// branches of up to 300 commits each, forked over the last 2,000 commits of a
// 100,000-commit main. The yardstick is "git for-each-ref --format=%(ahead-behind:main)"
// of the git named by VORN_BENCH_GIT (2.41 or later), else one
// "git rev-list --left-right --count" per branch with the system's git.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_tree.hpp"

#include "git/branch_report.hpp"
#include "git/cli.hpp"
#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int main_commits = 100'000;
constexpr int branches = 500;

fs::path g_root;

std::string git(const fs::path& folder, const vorn::git::cli::Args& args, std::string_view input = {}) {
  auto run = vorn::git::cli::run_with_stdin(folder, args, {}, input);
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
    const int fork = main_commits - (b * 4) % 2000;
    const int length = 1 + (b * 37) % 300;
    const std::string ref = "refs/heads/topic/b" + std::to_string(b);
    for (int c = 0; c < length; ++c) {
      ++mark;
      stream += commit(ref, mark, 1600000000L + fork * 60L + c + 1, c == 0 ? ":" + std::to_string(fork) : "");
    }
  }
  git(repo, {"fast-import", "--quiet"}, stream);
  git(repo, {"pack-refs", "--all"});
  return true;
}


double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void run_yardstick(const fs::path& repo) {
  const char* newer = std::getenv("VORN_BENCH_GIT");
  if (newer && *newer) {
    vorn::process::Command cmd(newer);
    cmd.args({"-C", repo.string(), "for-each-ref", "--format=%(refname) %(ahead-behind:main)", "refs/heads/"});
    if (!vorn::git::cli::capture(std::move(cmd))) std::abort();
    return;
  }
  for (int b = 0; b < branches; ++b)
    git(repo, {"rev-list", "--left-right", "--count", "main...topic/b" + std::to_string(b)});
}

void BM_BranchReportAgainstGit(benchmark::State& state) {
  const fs::path repo = g_root / "repo";
  std::vector<double> body_ms, git_ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto report = vorn::git::branch_report::build_report(repo, std::nullopt, {});
    auto t1 = Clock::now();
    if (!report || report->rows.size() != branches) {
      state.SkipWithError(report ? "wrong row count" : report.error().message().c_str());
      return;
    }
    auto t2 = Clock::now();
    run_yardstick(repo);
    auto t3 = Clock::now();
    body_ms.push_back(ms(t1 - t0));
    git_ms.push_back(ms(t3 - t2));
  }
  vorn::bench::report_ratio(state, body_ms, git_ms);
}
BENCHMARK(BM_BranchReportAgainstGit)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!make_repo()) return 1;
  return vorn::bench::run_benchmarks(argc, argv, g_root);
}
