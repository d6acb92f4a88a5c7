// list_remote_tags' body against git's own "git ls-remote --tags --refs origin", both
// listing a local bare remote with VORN_BENCH_REMOTE_TAGS tags (default 10,000),
// interleaved, as the ratio of medians (body / git, lower is better; the goal is at
// most 1.1). The body also sorts and cuts the names to the first 1000.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_tree.hpp"

#include "git/run/cli.hpp"
#include "git/net/context.hpp"
#include "git/store/repo.hpp"
#include "git/sync/remote_tags.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path g_root;

std::string git(const fs::path& folder, const vorn::git::cli::Args& args) {
  auto run = vorn::git::cli::collect({.folder = folder, .args = args, .input = "", .accepted = {.any = true}});
  if (!run || run->status != 0) std::abort();
  return run->out;
}

// repo: a work tree whose origin is the bare "remote", which holds the tags in its
// packed refs (written directly: the tags need no objects of their own).
bool make_repos(int tags) {
  std::string tmpl = (fs::temp_directory_path() / "vorn-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return false;
  g_root = tmpl;
  const fs::path repo = g_root / "repo";
  fs::create_directories(repo);
  git(repo, {"init", "-q", "-b", "main"});
  git(repo, {"-c", "user.name=Bench", "-c", "user.email=bench@example.com", "commit", "-q", "--allow-empty", "-m",
             "base"});
  git(g_root, {"clone", "-q", "--bare", repo.string(), (g_root / "remote").string()});
  git(repo, {"remote", "add", "origin", (g_root / "remote").string()});
  const std::string id = git(repo, {"rev-parse", "HEAD"}).substr(0, 40);
  std::FILE* packed = std::fopen((g_root / "remote" / "packed-refs").string().c_str(), "w");
  if (!packed) return false;
  for (int i = 0; i < tags; ++i) std::fprintf(packed, "%s refs/tags/release-%d\n", id.c_str(), i);
  std::fclose(packed);
  return true;
}


double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_ListRemoteTagsAgainstGit(benchmark::State& state) {
  vorn::git::NetOps net;
  const fs::path repo = g_root / "repo";
  std::vector<double> body_ms, git_ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto handle = vorn::git::repo::open(repo);  // the command wrapper's part of the call
    if (!handle) {
      state.SkipWithError(handle.error().message().c_str());
      return;
    }
    auto listed = vorn::git::remotes::list_remote_tags(vorn::git::net::NetContext(net), repo.string(),
                                                       std::move(*handle), "origin");
    auto t1 = Clock::now();
    if (!listed || listed->names.tags.empty()) {
      state.SkipWithError(listed ? "no tags listed" : listed.error().message().c_str());
      return;
    }
    auto t2 = Clock::now();
    git(repo, {"ls-remote", "--tags", "--refs", "origin"});
    auto t3 = Clock::now();
    body_ms.push_back(ms(t1 - t0));
    git_ms.push_back(ms(t3 - t2));
  }
  vorn::bench::report_ratio(state, body_ms, git_ms);
}
BENCHMARK(BM_ListRemoteTagsAgainstGit)->Iterations(21)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* tags = std::getenv("VORN_BENCH_REMOTE_TAGS");
  if (!make_repos(tags && *tags ? std::atoi(tags) : 10'000)) return 1;
  return vorn::bench::run_benchmarks(argc, argv, g_root);
}
