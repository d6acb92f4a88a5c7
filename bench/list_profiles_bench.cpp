// list_profiles with 16 listed profiles and ten global rules (the profile cache warm)
// against the one listing of the global configuration it builds on,
// "git config -f ~/.gitconfig -z --list", as a ratio of medians (goal: at most 2).
// HOME and the settings live in the bench's private folder.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_tree.hpp"

#include "git/run/cli.hpp"
#include "profiles/profile_commands.hpp"
#include "settings/store.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vorn::bench::write_text;

fs::path g_scratch;
fs::path g_home;
std::unique_ptr<vorn::settings::Store> g_store;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

bool prepare() {
  fs::path repo = vorn::bench::new_repo_folder("vorn-profiles-bench");
  if (repo.empty()) return false;
  g_scratch = repo.parent_path();
  g_home = g_scratch / "home";
  fs::create_directories(g_home);
  ::setenv("HOME", g_home.c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::unsetenv("GIT_CONFIG_GLOBAL");
  std::vector<std::string> files;
  std::string global = "[include]\n\tpath = ~/.gitconfig-p0\n[user]\n\tname = Bench\n";
  for (int i = 0; i < 16; ++i) {
    const std::string name = ".gitconfig-p" + std::to_string(i);
    write_text(g_home / name, "[vorn]\n\tname = P" + std::to_string(i) + "\n[user]\n\temail = p" + std::to_string(i) + "@x\n");
    files.push_back("~/" + name);
  }
  for (int i = 0; i < 10; ++i)
    global += "[includeIf \"gitdir:~/w" + std::to_string(i) + "/\"]\n\tpath = ~/.gitconfig-p" + std::to_string(i) + "\n";
  write_text(g_home / ".gitconfig", global);
  g_store = std::make_unique<vorn::settings::Store>(g_scratch / "config", false);
  return bool(g_store->update([&](vorn::settings::Settings& s) -> vorn::Status {
    s.profileFiles = files;
    return {};
  }));
}

void BM_ListProfilesAgainstListing(benchmark::State& state) {
  // The profile files were written moments ago; the cache keeps only settled files.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  (void)vorn::profiles::list_profiles(*g_store);
  std::vector<double> body_ms, git_ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto list = vorn::profiles::list_profiles(*g_store);
    if (!list) {
      state.SkipWithError(list.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(*list);
    body_ms.push_back(ms_since(t0));
    t0 = Clock::now();
    auto listing = vorn::git::cli::collect({.folder = g_home,
                                            .args = {"config", "-f", (g_home / ".gitconfig").string(), "-z", "--list"},
                                            .failure = vorn::git::cli::exit_failure});
    benchmark::DoNotOptimize(listing);
    git_ms.push_back(ms_since(t0));
  }
  vorn::bench::report_ratio(state, body_ms, git_ms);
}
BENCHMARK(BM_ListProfilesAgainstListing)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!prepare()) return 1;
  return vorn::bench::run_benchmarks(argc, argv, g_scratch);
}
