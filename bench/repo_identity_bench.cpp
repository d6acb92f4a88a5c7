// Two measures of the repository identity features, each a ratio of medians (lower is
// better):
// - repo_identity with 16 listed profiles (their cache warm) against the one listing
//   it is built on, "git config -z --list --show-origin --show-scope", in the same
//   repository (goal: at most 2.5; the command runs git twice against once);
// - the profile-sync worker giving a group's profile to 200 repositories (from the
//   hand-over to the last configuration written) against a shell loop that writes the
//   same two keys with "git config" per repository (goal: at most 4).
// HOME and the settings live in the bench's private folder.

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_tree.hpp"

#include "git/run/cli.hpp"
#include "profile_sync/worker.hpp"
#include "profiles/repo_identity_commands.hpp"
#include "settings/store.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vorn::bench::run_git;
using vorn::bench::write_text;

fs::path g_scratch;
fs::path g_repo;
std::vector<std::string> g_members;
std::unique_ptr<vorn::settings::Store> g_store;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void set_groups(const std::string& profile) {
  auto saved = g_store->update([&](vorn::settings::Settings& s) -> vorn::Status {
    s.groups = {{"g", "Team", vorn::settings::GroupColor::of_hue(10), {}, g_members, profile}};
    return {};
  });
  if (!saved) std::abort();
}

bool prepare() {
  g_repo = vorn::bench::new_repo_folder("vorn-identity-bench");
  if (g_repo.empty()) return false;
  g_scratch = g_repo.parent_path();
  const fs::path home = g_scratch / "home";
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  write_text(home / ".gitconfig", "[user]\n\tname = Bench\n");
  std::vector<std::string> files;
  for (int i = 0; i < 16; ++i) {
    const fs::path file = home / (".gitconfig-p" + std::to_string(i));
    write_text(file, "[vorn]\n\tname = P" + std::to_string(i) + "\n[user]\n\temail = p" + std::to_string(i) + "@x\n");
    files.push_back("~/.gitconfig-p" + std::to_string(i));
  }
  g_store = std::make_unique<vorn::settings::Store>(g_scratch / "config", false);
  if (!g_store->update([&](vorn::settings::Settings& s) -> vorn::Status {
        s.profileFiles = files;
        return {};
      }))
    return false;
  run_git(g_repo, {"init", "-q", "-b", "main"});
  run_git(g_repo, {"config", "include.path", "~/.gitconfig-p3"});
  for (int i = 0; i < 200; ++i) {
    const fs::path member = g_scratch / "members" / std::to_string(i);
    fs::create_directories(member);
    run_git(member, {"init", "-q", "-b", "main"});
    g_members.push_back(member.string());
  }
  return true;
}

void BM_RepoIdentityAgainstListing(benchmark::State& state) {
  vorn::RepoLocks locks;
  std::vector<double> body_ms, git_ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto identity = vorn::profiles::repo_identity(*g_store, locks, g_repo.string());
    if (!identity) {
      state.SkipWithError(identity.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(*identity);
    body_ms.push_back(ms_since(t0));
    t0 = Clock::now();
    auto listing = vorn::git::cli::collect({.folder = g_repo,
                                            .args = {"config", "-z", "--list", "--show-origin", "--show-scope"},
                                            .failure = vorn::git::cli::exit_failure});
    benchmark::DoNotOptimize(listing);
    git_ms.push_back(ms_since(t0));
  }
  vorn::bench::report_ratio(state, body_ms, git_ms);
}
BENCHMARK(BM_RepoIdentityAgainstListing)->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_WorkerAgainstShellLoop(benchmark::State& state) {
  vorn::ProfileSync sync;
  vorn::RepoLocks locks;
  vorn::git::NetOps net;
  vorn::profile_sync::WorkerHooks hooks;
  std::mutex mutex;
  std::condition_variable stepped;
  int steps = 0;
  hooks.after_step = [&] {
    std::lock_guard lock(mutex);
    ++steps;
    stepped.notify_all();
  };
  std::thread worker([&] { vorn::profile_sync::run_until(sync, *g_store, locks, net, hooks); });
  auto wait_steps = [&](int n) {
    std::unique_lock lock(mutex);
    stepped.wait(lock, [&] { return steps >= n; });
  };
  wait_steps(1);

  std::string loop_script = "for r in";
  for (const auto& m : g_members) loop_script += " '" + m + "'";
  std::vector<double> body_ms, loop_ms;
  int round = 0;
  for (auto _ : state) {
    // Each round gives every member another profile, so each one is written.
    const std::string profile = "~/.gitconfig-p" + std::to_string(round++ % 2);
    set_groups(profile);
    int before;
    {
      std::lock_guard lock(mutex);
      before = steps;
    }
    auto t0 = Clock::now();
    vorn::profile_sync::submit(sync, g_members);
    wait_steps(before + 1);
    body_ms.push_back(ms_since(t0));

    const std::string script = loop_script + "; do git -C \"$r\" config include.path '" + profile +
                               "' && git -C \"$r\" config vorn.scope group || exit 1; done";
    const fs::path file = g_scratch / "loop.sh";
    write_text(file, script + "\n");
    t0 = Clock::now();
    if (std::system(("/bin/sh '" + file.string() + "'").c_str()) != 0) std::abort();
    loop_ms.push_back(ms_since(t0));
  }
  {
    auto queue = sync.queue();
    hooks.stop = true;
  }
  sync.wake();
  worker.join();
  vorn::bench::report_ratio(state, body_ms, loop_ms);
}
BENCHMARK(BM_WorkerAgainstShellLoop)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!prepare()) return 1;
  return vorn::bench::run_benchmarks(argc, argv, g_scratch);
}
