// list_refs against git's own listing of the same fields, interleaved, as the ratio of
// medians (body / git, lower is better; the goal is at most 1.0): a repository with
// VORN_BENCH_REF_BRANCHES branches (default 10,000) and a fifth as many tags (every
// other one annotated) over 1,000 commits, its refs packed, against
// "git for-each-ref" printing each ref's name, object and peeled object, and HEAD's
// and the work trees' in a second run.
//
// And list_refs against "git remote" in repositories of 300, 1,000, 3,000 and 10,000
// remotes, as the same medians and the listing's time per remote (us_per_remote: flat
// when the listing grows linearly). Each remote has a url and a fetch line in the
// repository's configuration and one remote-tracking branch in its packed refs, both
// files written directly.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_tree.hpp"

#include "git/run/cli.hpp"
#include "git/refs/ref_list.hpp"
#include "git/store/repo.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path g_root;
std::size_t g_branches = 0;
std::map<int, fs::path> g_remote_repos;

std::string git(const fs::path& folder, const vorn::git::cli::Args& args, std::string_view input = {}) {
  auto run =
      vorn::git::cli::collect({.folder = folder, .args = args, .input = std::string(input), .accepted = {.any = true}});
  if (!run || run->status != 0) std::abort();
  return run->out;
}

bool make_repo(int branches) {
  std::string tmpl = (fs::temp_directory_path() / "vorn-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return false;
  g_root = tmpl;
  const fs::path repo = g_root / "repo";
  fs::create_directories(repo);
  git(repo, {"init", "-q", "-b", "main"});
  constexpr int commits = 1000;
  std::string stream;
  for (int i = 1; i <= commits; ++i) {
    stream += "commit refs/heads/main\nmark :" + std::to_string(i) + "\ncommitter B <b@example.com> " +
              std::to_string(1700000000 + i) + " +0000\ndata 2\nc\nM 100644 inline f.txt\ndata " +
              std::to_string(std::to_string(i).size() + 1) + "\n" + std::to_string(i) + "\n\n";
  }
  for (int b = 0; b < branches; ++b)
    stream += "reset refs/heads/topic/b" + std::to_string(b) + "\nfrom :" + std::to_string(1 + b % commits) + "\n\n";
  for (int t = 0; t < branches / 5; ++t) {
    const std::string from = ":" + std::to_string(1 + (t * 7) % commits);
    if (t % 2)
      stream += "tag v" + std::to_string(t) + "\nfrom " + from +
                "\ntagger B <b@example.com> 1700000000 +0000\ndata 2\nt\n\n";
    else
      stream += "reset refs/tags/v" + std::to_string(t) + "\nfrom " + from + "\n\n";
  }
  git(repo, {"fast-import", "--quiet"}, stream);
  git(repo, {"reset", "-q", "--hard", "main"});
  git(repo, {"pack-refs", "--all"});
  g_branches = static_cast<std::size_t>(branches) + 1;
  return true;
}


double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The listing as the command answers it (the open included), its time added to
// `body_ms`; none, with the benchmark stopped, when it fails.
std::optional<vorn::git::refs::RefList> timed_listing(benchmark::State& state, const fs::path& repo,
                                                       std::vector<double>& body_ms) {
  auto t0 = Clock::now();
  auto opened = vorn::git::repo::open(repo);  // the command wrapper's part of the call
  if (!opened) {
    state.SkipWithError(opened.error().message().c_str());
    return std::nullopt;
  }
  auto list = vorn::git::refs::list_refs(opened->get());
  body_ms.push_back(ms(Clock::now() - t0));
  if (!list) {
    state.SkipWithError(list.error().message().c_str());
    return std::nullopt;
  }
  return std::move(*list);
}

void BM_ListRefsAgainstForEachRef(benchmark::State& state) {
  const fs::path repo = g_root / "repo";
  std::vector<double> body_ms, git_ms;
  for (auto _ : state) {
    auto list = timed_listing(state, repo, body_ms);
    if (!list) return;
    if (list->local.size() != g_branches) return state.SkipWithError("wrong branch count");
    auto t0 = Clock::now();
    git(repo, {"for-each-ref", "--format=%(refname)%00%(objectname)%00%(*objectname)%00%(worktreepath)"});
    git(repo, {"worktree", "list", "--porcelain"});
    git_ms.push_back(ms(Clock::now() - t0));
  }
  vorn::bench::report_ratio(state, body_ms, git_ms);
}
BENCHMARK(BM_ListRefsAgainstForEachRef)->Iterations(15)->Unit(benchmark::kMillisecond);

void make_remotes_repo(int remotes) {
  const fs::path repo = g_root / ("remotes-" + std::to_string(remotes));
  fs::create_directories(repo);
  git(repo, {"init", "-q", "-b", "main"});
  git(repo, {"config", "gc.auto", "0"});
  git(repo, {"-c", "user.name=B", "-c", "user.email=b@example.com", "-c", "commit.gpgsign=false", "commit", "-q",
             "--allow-empty", "-m", "first"});
  git(repo, {"repack", "-adq"});  // objects packed, as in a repository that has fetched
  std::string head = git(repo, {"rev-parse", "HEAD"});
  head.pop_back();
  std::string config;
  std::string packed = "# pack-refs with: peeled fully-peeled \n";
  for (int i = 0; i < remotes; ++i) {
    const std::string name = "r" + std::to_string(i);
    config += "[remote \"" + name + "\"]\n\turl = https://host.example/team/" + name +
              ".git\n\tfetch = +refs/heads/*:refs/remotes/" + name + "/*\n";
    packed += head + " refs/remotes/" + name + "/main\n";
  }
  std::ofstream(repo / ".git/config", std::ios::app) << config;
  std::ofstream(repo / ".git/packed-refs", std::ios::trunc) << packed;
  g_remote_repos[remotes] = repo;
}

void BM_ListRefsAgainstGitRemote(benchmark::State& state) {
  const int remotes = static_cast<int>(state.range(0));
  const fs::path& repo = g_remote_repos.at(remotes);
  std::vector<double> body_ms, git_ms;
  for (auto _ : state) {
    auto list = timed_listing(state, repo, body_ms);
    if (!list) return;
    if (list->remotes.size() != std::size_t(remotes) || list->remote.size() != std::size_t(remotes))
      return state.SkipWithError("wrong remote count");
    auto t0 = Clock::now();
    git(repo, {"remote"});
    git_ms.push_back(ms(Clock::now() - t0));
  }
  vorn::bench::report_ratio(state, body_ms, git_ms);
  state.counters["us_per_remote"] = vorn::bench::median(body_ms) * 1000.0 / remotes;
}
BENCHMARK(BM_ListRefsAgainstGitRemote)
    ->Arg(300)
    ->Arg(1'000)
    ->Arg(3'000)
    ->Arg(10'000)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* branches = std::getenv("VORN_BENCH_REF_BRANCHES");
  if (!make_repo(branches && *branches ? std::atoi(branches) : 10'000)) return 1;
  for (int remotes : {300, 1'000, 3'000, 10'000}) make_remotes_repo(remotes);
  return vorn::bench::run_benchmarks(argc, argv, g_root);
}
