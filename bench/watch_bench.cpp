// Starting to watch a repository whose work tree holds 100,000 files in 10,100
// folders: the time watch_repo's body takes (opening, canonical folders, one
// inotify watch per folder, the debounce thread), the program's memory growth
// while the watch stands, and the number of watches the kernel holds for it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "watch/mod.hpp"

namespace {

namespace fs = std::filesystem;

fs::path g_root;

void make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) std::abort();
}

void make_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  (void)!::write(fd, "x\n", 2);
  ::close(fd);
}

// 100 folders of 100 folders, ten files in each of the 10,000 lower ones.
void build_tree() {
  char name[] = "/tmp/vorn-watch-bench-XXXXXX";
  if (!::mkdtemp(name)) std::abort();
  g_root = fs::path(name) / "repo";
  make_folder(g_root.string());
  if (std::system(("git init -q " + g_root.string()).c_str()) != 0) std::abort();
  for (int a = 0; a < 100; ++a) {
    std::string top = g_root.string() + "/d" + std::to_string(a);
    make_folder(top);
    for (int b = 0; b < 100; ++b) {
      std::string leaf = top + "/e" + std::to_string(b);
      make_folder(leaf);
      for (int f = 0; f < 10; ++f) make_file(leaf + "/f" + std::to_string(f) + ".txt");
    }
  }
}

long rss_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// The inotify watches this process holds, as the kernel lists them per descriptor.
long inotify_watches() {
  long count = 0;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fdinfo", ec)) {
    std::ifstream info(fd.path());
    std::string line;
    while (std::getline(info, line))
      if (line.starts_with("inotify wd:")) ++count;
  }
  return count;
}

void BM_WatchStart(benchmark::State& state) {
  if (g_root.empty()) build_tree();
  double rss_growth = 0, watches = 0;
  for (auto _ : state) {
    vorn::watch::Watchers watchers;
    long rss_before = rss_bytes();
    auto started = std::chrono::steady_clock::now();
    auto ok = watchers.watch(g_root.string(), [](const vorn::watch::RepoChanged&) {});
    auto took = std::chrono::steady_clock::now() - started;
    if (!ok) {
      state.SkipWithError("watch failed");
      break;
    }
    // The first start shows the growth; later ones reuse what the allocator kept.
    rss_growth = std::max(rss_growth, double(rss_bytes() - rss_before));
    watches = double(inotify_watches());
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    state.PauseTiming();
    (void)watchers.unwatch(g_root.string());
    state.ResumeTiming();
  }
  state.counters["rss_growth_MiB"] = rss_growth / (1024.0 * 1024.0);
  state.counters["watches"] = watches;
}
BENCHMARK(BM_WatchStart)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_root.empty()) fs::remove_all(g_root.parent_path());
  return 0;
}
