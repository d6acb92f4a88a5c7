// The folder scan's speed in folders per second on a tree of about 100,000
// folders, against `find` reading the same folders: the same depth (listings of
// folders up to depth 4) and the same pruning (names beginning with '.' and
// "node_modules"), interleaved, as a ratio of medians (scan / find, higher is
// better for the scan).

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_stats.hpp"

#include "library/scan.hpp"

extern char** environ;

namespace {

using vorn::bench::median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path g_root;
std::uint32_t g_repos = 0;

// Fan-out per level: 1 + 20 + 400 + 6,000 + 96,000 = 102,421 folders walked.
constexpr int fanout[] = {20, 20, 15, 16};

void make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) std::abort();
}

void build(const std::string& folder, int depth, std::uint32_t& leaf) {
  if (depth == 4) {
    // Every 96th leaf is a repository: 1,000 of them.
    if (leaf++ % 96 == 0) {
      make_folder(folder + "/.git");
      ++g_repos;
    }
    return;
  }
  if (depth == 1) {
    // Pruned by both: a dot folder and node_modules, each with folders inside.
    for (const char* pruned : {"/.cache", "/node_modules"}) {
      make_folder(folder + pruned);
      for (int i = 0; i < 50; ++i) make_folder(folder + pruned + "/p" + std::to_string(i));
    }
  }
  for (int i = 0; i < fanout[depth]; ++i) {
    std::string child = folder + "/f" + std::to_string(i);
    make_folder(child);
    build(child, depth + 1, leaf);
  }
}

fs::path make_tree() {
  std::string tmpl = (fs::temp_directory_path() / "vorn-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return {};
  fs::path root = fs::path(tmpl) / "tree";
  make_folder(root.string());
  std::uint32_t leaf = 0;
  build(root.string(), 0, leaf);
  return root;
}

// find reading the listings of every folder up to depth 4, with the scan's pruning.
void run_find(const fs::path& root) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::string r = root.string();
  const char* argv[] = {"find", r.c_str(), "-maxdepth", "5", "(", "-name", ".*", "-o", "-name", "node_modules", ")",
                        "-prune", "-o", "-type", "d", "-print", nullptr};
  pid_t pid;
  if (::posix_spawnp(&pid, "find", &fa, nullptr, const_cast<char**>(argv), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

void BM_ScanAgainstFind(benchmark::State& state) {
  std::vector<double> scan_rate, find_rate;
  std::uint32_t folders = 0;
  for (auto _ : state) {
    std::atomic<bool> cancel{false};
    std::uint32_t found = 0;
    auto t0 = Clock::now();
    auto summary = vorn::library::walk(g_root.string(), cancel, [&](const vorn::library::ScanEvent& e) {
      if (e.kind == vorn::library::ScanEvent::Kind::found) ++found;
    });
    auto t1 = Clock::now();
    run_find(g_root);
    auto t2 = Clock::now();
    if (!summary || found != g_repos) {
      state.SkipWithError("the scan did not find every repository");
      return;
    }
    folders = summary->folders;
    scan_rate.push_back(folders / std::chrono::duration<double>(t1 - t0).count());
    find_rate.push_back(folders / std::chrono::duration<double>(t2 - t1).count());
  }
  double s = median(scan_rate), f = median(find_rate);
  state.counters["folders"] = folders;
  state.counters["repos"] = g_repos;
  state.counters["scan_folders_per_s"] = s;
  state.counters["find_folders_per_s"] = f;
  state.counters["ratio"] = f > 0 ? s / f : 0;
}
BENCHMARK(BM_ScanAgainstFind)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_root = make_tree();
  if (g_root.empty()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_root.parent_path(), ec);
  return 0;
}
