// The body of cherry_pick (checks, git's cherry-pick and the status read of its
// answer) for a one-file commit in a generated work tree, against git's cherry-pick
// followed by the status reader's git command, interleaved, as a ratio of medians
// (body / git, lower is better; the goal is at most 1.1). The branch is reset to the
// base before each run, untimed.
//
// The tree holds VORN_BENCH_PICK_FILES tracked files (default 100,000).

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_repo.hpp"

#include "base/locks.hpp"
#include "git/apply_commit.hpp"
#include "git/cli.hpp"

namespace {

namespace fs = std::filesystem;
using vorn::bench::median;
using vorn::bench::write_text;
using Clock = std::chrono::steady_clock;

fs::path g_repo;
std::string g_base, g_pick;

std::string git(const vorn::git::cli::Args& args, const vorn::git::cli::EnvVars& env = {}) {
  auto run = vorn::git::cli::run_with_stdin(g_repo, args, env, {});
  if (!run || run->status != 0) std::abort();
  return run->out;
}

std::string head_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}


bool make_repo(std::size_t files) {
  g_repo = vorn::bench::new_repo_folder();
  if (g_repo.empty()) return false;
  git({"init", "-q", "-b", "main"});
  for (std::size_t i = 0; i < files; ++i) {
    const fs::path file = g_repo / ("d" + std::to_string(i / 500)) / ("file" + std::to_string(i) + ".txt");
    if (i % 500 == 0) fs::create_directories(file.parent_path());
    write_text(file, "line one of file " + std::to_string(i) + "\nline two\n");
  }
  const vorn::git::cli::Args identity{"-c", "user.name=Bench", "-c", "user.email=bench@example.com", "-c",
                                      "commit.gpgsign=false"};
  auto with_identity = [&identity](vorn::git::cli::Args args) {
    args.insert(args.begin(), identity.begin(), identity.end());
    return args;
  };
  git({"add", "-A"});
  git(with_identity({"commit", "-q", "-m", "files"}));
  g_base = head_line(git({"rev-parse", "HEAD"}));
  git({"checkout", "-q", "-b", "side"});
  write_text(g_repo / "d0" / "file1.txt", "picked change\n");
  git(with_identity({"commit", "-q", "-am", "one file"}));
  g_pick = head_line(git({"rev-parse", "HEAD"}));
  git({"checkout", "-q", "main"});
  // Commits made by the runs below need an identity.
  git({"config", "user.name", "Bench"});
  git({"config", "user.email", "bench@example.com"});
  git({"config", "commit.gpgsign", "false"});
  return true;
}

void BM_CherryPickAgainstGit(benchmark::State& state) {
  vorn::RepoLocks locks;
  const vorn::git::cli::Args status_args{"status", "--porcelain=v2", "-z", "--branch", "--untracked-files=all",
                                         "--no-ahead-behind", "--find-renames"};
  std::vector<double> body_ms, git_ms;
  for (auto _ : state) {
    git({"reset", "-q", "--hard", g_base});
    auto t0 = Clock::now();
    auto result = vorn::git::ops::run_commit_op(locks, g_repo.string(), g_pick, false, "cherry-pick", {"cherry-pick"});
    auto t1 = Clock::now();
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    std::string body = vorn::git::ops::OpResult::serialize(std::move(*result));
    benchmark::DoNotOptimize(body);
    git({"reset", "-q", "--hard", g_base});
    auto t2 = Clock::now();
    git({"cherry-pick", "--", g_pick});
    std::string out = git(status_args, {{"GIT_OPTIONAL_LOCKS", "0"}});
    auto t3 = Clock::now();
    benchmark::DoNotOptimize(out);
    body_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    git_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  const double b = median(body_ms), g = median(git_ms);
  state.counters["body_ms"] = b;
  state.counters["git_ms"] = g;
  state.counters["ratio"] = g > 0 ? b / g : 0;
}
BENCHMARK(BM_CherryPickAgainstGit)->Iterations(11)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* files = std::getenv("VORN_BENCH_PICK_FILES");
  if (!make_repo(files && *files ? std::size_t(std::strtoull(files, nullptr, 10)) : 100'000)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_repo.parent_path(), ec);
  return 0;
}
