// fetch and push bodies against git's own commands, interleaved, as ratios of medians
// (body / git, lower is better; the goal is at most 1.1 each):
// - the fetch of VORN_BENCH_SYNC_COMMITS new commits (default 10,000) from a local
//   bare remote into a repository that has only their base, against
//   "git fetch --prune origin";
// - the push of those commits into a bare remote that has only their base, against
//   "git push origin HEAD:refs/heads/main".
// The fetching repository and the pushed-to remote are copied afresh before each run,
// untimed, so every run moves all the commits.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_tree.hpp"

#include "git/run/cli.hpp"
#include "git/sync/fetch.hpp"
#include "git/net/context.hpp"
#include "git/sync/push.hpp"
#include "git/store/repo.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path g_root;

std::string git(const fs::path& folder, const vorn::git::cli::Args& args, std::string_view input = {}) {
  auto run =
      vorn::git::cli::collect({.folder = folder, .args = args, .input = std::string(input), .accepted = {.any = true}});
  if (!run || run->status != 0) std::abort();
  return run->out;
}

void copy_fresh(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

// seed: a work tree with the base commit, tracking origin; bare-base: the remote with
// only the base; bare-full and full: the remote and a work tree with all the commits.
bool make_repos(int commits) {
  std::string tmpl = (fs::temp_directory_path() / "vorn-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return false;
  g_root = tmpl;
  const fs::path seed = g_root / "seed";
  fs::create_directories(seed);
  git(seed, {"init", "-q", "-b", "main"});
  git(seed, {"config", "user.name", "Bench"});
  git(seed, {"config", "user.email", "bench@example.com"});
  git(seed, {"commit", "-q", "--allow-empty", "-m", "base"});
  const std::string base = git(seed, {"rev-parse", "HEAD"}).substr(0, 40);
  git(g_root, {"clone", "-q", "--bare", seed.string(), (g_root / "bare-base").string()});
  git(seed, {"remote", "add", "origin", (g_root / "remote").string()});

  copy_fresh(g_root / "bare-base", g_root / "bare-full");
  std::string stream;
  for (int i = 1; i <= commits; ++i) {
    const std::string content = "content " + std::to_string(i) + "\n";
    stream += "commit refs/heads/main\ncommitter B <b@example.com> " + std::to_string(1700000000 + i) +
              " +0000\ndata 2\nc\n" + (i == 1 ? "from " + base + "\n" : std::string()) + "M 100644 inline f" +
              std::to_string(i % 100) + ".txt\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
  }
  git(g_root / "bare-full", {"fast-import", "--quiet"}, stream);
  git(g_root, {"clone", "-q", (g_root / "bare-full").string(), (g_root / "full").string()});
  git(g_root / "full", {"remote", "set-url", "origin", (g_root / "remote").string()});
  return true;
}


double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_FetchAgainstGit(benchmark::State& state) {
  vorn::git::NetOps net;
  const fs::path repo = g_root / "fetching";
  copy_fresh(g_root / "bare-full", g_root / "remote");
  std::vector<double> body_ms, git_ms;
  for (auto _ : state) {
    copy_fresh(g_root / "seed", repo);
    auto t0 = Clock::now();
    auto handle = vorn::git::repo::open(repo);  // the command wrapper's part of the call
    if (!handle) {
      state.SkipWithError(handle.error().message().c_str());
      return;
    }
    auto fetched =
        vorn::git::fetch::fetch({repo.string(), "origin", true}, std::move(*handle), vorn::git::net::NetContext(net));
    auto t1 = Clock::now();
    if (!fetched || fetched->new_commits != 100) {
      state.SkipWithError(fetched ? "too few new commits" : fetched.error().message().c_str());
      return;
    }
    copy_fresh(g_root / "seed", repo);
    auto t2 = Clock::now();
    git(repo, {"fetch", "--prune", "origin"});
    auto t3 = Clock::now();
    body_ms.push_back(ms(t1 - t0));
    git_ms.push_back(ms(t3 - t2));
  }
  vorn::bench::report_ratio(state, body_ms, git_ms);
}
BENCHMARK(BM_FetchAgainstGit)->Iterations(7)->Unit(benchmark::kMillisecond);

void BM_PushAgainstGit(benchmark::State& state) {
  vorn::git::NetOps net;
  const fs::path repo = g_root / "full";
  const vorn::git::push::PushRequest request{"origin", std::nullopt, std::nullopt, false};
  std::vector<double> body_ms, git_ms;
  for (auto _ : state) {
    copy_fresh(g_root / "bare-base", g_root / "remote");
    auto t0 = Clock::now();
    auto handle = vorn::git::repo::open(repo);  // the command wrapper's part of the call
    if (!handle) {
      state.SkipWithError(handle.error().message().c_str());
      return;
    }
    auto pushed = vorn::git::push::push(vorn::git::net::NetContext(net), repo.string(), std::move(*handle), request, {});
    auto t1 = Clock::now();
    if (!pushed) {
      state.SkipWithError(pushed.error().message().c_str());
      return;
    }
    copy_fresh(g_root / "bare-base", g_root / "remote");
    auto t2 = Clock::now();
    git(repo, {"push", "origin", "HEAD:refs/heads/main"});
    auto t3 = Clock::now();
    body_ms.push_back(ms(t1 - t0));
    git_ms.push_back(ms(t3 - t2));
  }
  vorn::bench::report_ratio(state, body_ms, git_ms);
}
BENCHMARK(BM_PushAgainstGit)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* commits = std::getenv("VORN_BENCH_SYNC_COMMITS");
  if (!make_repos(commits && *commits ? std::atoi(commits) : 10'000)) return 1;
  return vorn::bench::run_benchmarks(argc, argv, g_root);
}
