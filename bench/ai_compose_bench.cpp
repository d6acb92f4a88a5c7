// ai_compose's body on a generated repository of VORN_BENCH_COMPOSE_FILES modified
// files (default 2,000) with three hunks each, with a stand-in for Claude Code that
// reads its input and answers at once, against `git diff-index -p -M --numstat -z
// HEAD` plus running the same stand-in on the same input, as a ratio of medians
// (goal: at most 1.5).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ai/compose.hpp"
#include "ai/tools.hpp"
#include "git/run/cli.hpp"
#include "git/store/library.hpp"
#include "process/process.hpp"
#include "settings/store.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vorn;

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string lines(int count, bool changed) {
  std::string out;
  for (int k = 0; k < count; ++k)
    out += "line " + std::to_string(k) + (changed && (k == 2 || k == 30 || k == 58) ? " changed" : "") + "\n";
  return out;
}

void BM_ComposeVersusGit(benchmark::State& state) {
  git::init_library();
  const char* count = std::getenv("VORN_BENCH_COMPOSE_FILES");
  const std::size_t files = count && *count ? std::strtoull(count, nullptr, 10) : 2000;
  const fs::path root = fs::temp_directory_path() / ("vorn-compose-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path repo = root / "repo", bin = root / "bin", config = root / "config";
  for (const char* key : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) ::setenv(key, "Bench", 1);
  for (const char* key : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) ::setenv(key, "bench@example.com", 1);
  git::cli::run_text(fs::temp_directory_path(), {"init", "-q", "-b", "main", repo.string()}, {});
  for (std::size_t k = 0; k < files; ++k) write(repo / ("d" + std::to_string(k % 50)) / ("f" + std::to_string(k) + ".txt"), lines(60, false));
  git::cli::run_text(repo, {"add", "-A"}, {});
  git::cli::run_text(repo, {"commit", "-q", "-m", "base"}, {});
  for (std::size_t k = 0; k < files; ++k) write(repo / ("d" + std::to_string(k % 50)) / ("f" + std::to_string(k) + ".txt"), lines(60, true));

  write(bin / "claude", "#!/bin/sh\ncat > /dev/null\nprintf '%s' '{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,"
                        "\"structured_output\":{\"commits\":[{\"summary\":\"s\",\"body\":\"\",\"units\":[\"u1\"]}]}}'\n");
  fs::permissions(bin / "claude", fs::perms::owner_all);
  ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  settings::Store store(config, false);
  store.update([&](settings::Settings& s) -> Status {
    s.aiRepos[fs::canonical(repo).string()] = {AiProvider::claude};
    return {};
  });
  RepoLocks locks;
  git::NetOps net;
  ai::Bins bins;

  std::vector<double> body, plain;
  for (auto _ : state) {
    auto start = Clock::now();
    auto plan = ai::compose::ai_compose(store, locks, net, bins, repo.string());
    if (!plan || plan->units.size() < files) std::abort();
    body.push_back(std::chrono::duration<double>(Clock::now() - start).count());

    start = Clock::now();
    auto diff = git::cli::run(repo, {"diff-index", "-p", "-M", "--numstat", "-z", "HEAD"}, {{"GIT_OPTIONAL_LOCKS", "0"}});
    if (!diff) std::abort();
    auto answered = process::run(process::Command((bin / "claude").string()), *diff, 60);
    benchmark::DoNotOptimize(answered);
    plain.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    state.SetIterationTime(body.back());
  }
  std::sort(body.begin(), body.end());
  std::sort(plain.begin(), plain.end());
  state.counters["ratio"] = body[body.size() / 2] / plain[plain.size() / 2];
  fs::remove_all(root);
}

BENCHMARK(BM_ComposeVersusGit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
