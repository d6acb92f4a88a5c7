// The heap's growth per call of the repository commands the user interface calls every
// few seconds, each through the program's own command table in this process, as the
// counter "heap_bytes_per_call" (the goal is 0: only noise of the allocator, a few
// dozen bytes either way). Each command first runs VORN_BENCH_HEAP_WARM times
// (default 100), then the heap is measured around VORN_BENCH_HEAP_CALLS more calls
// (default 900). The user's global configuration holds forty entries, and the
// repository has a bare remote on disk.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "bench_tree.hpp"

#include "app/app.hpp"
#include "base/locks.hpp"
#include "bridge/hub.hpp"
#include "commands/dispatch.hpp"
#include "commands/table.hpp"
#include "git/run/net_ops.hpp"
#include "graph/cache.hpp"
#include "library/mod.hpp"
#include "settings/store.hpp"
#include "support/heap_soak.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vorn::bench::run_git;
using vorn::bench::write_text;

fs::path g_scratch;
fs::path g_repo;

std::size_t setting(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::size_t(std::strtoull(v, nullptr, 10)) : fallback;
}

// The user's home with forty global entries, a repository on "main" with two commits, a
// change in the work tree, a branch, a tag and "origin", a bare repository beside it.
bool prepare() {
  g_repo = vorn::bench::new_repo_folder("vorn-heap-bench");
  if (g_repo.empty()) return false;
  g_scratch = g_repo.parent_path();
  const fs::path home = g_scratch / "home";
  fs::create_directories(home / ".config");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::unsetenv("GIT_CONFIG_GLOBAL");
  const std::string identity =
      "[user]\n\tname = Bench\n\temail = bench@example.com\n[init]\n\tdefaultBranch = main\n"
      "[commit]\n\tgpgsign = false\n[protocol \"file\"]\n\tallow = always\n";
  write_text(home / ".gitconfig", identity + vorn::test::everyday_entries());
  run_git(g_repo, {"init", "-q", "-b", "main"});
  write_text(g_repo / "a.txt", "one\ntwo\nthree\n");
  write_text(g_repo / "b.txt", "b\n");
  run_git(g_repo, {"add", "-A"});
  run_git(g_repo, {"commit", "-q", "-m", "first"});
  write_text(g_repo / "a.txt", "one\n2\nthree\n");
  run_git(g_repo, {"commit", "-q", "-am", "second"});
  const fs::path remote = g_scratch / "remote.git";
  run_git(g_scratch, {"init", "-q", "--bare", remote.string()});
  run_git(g_repo, {"remote", "add", "origin", remote.string()});
  run_git(g_repo, {"push", "-q", "-u", "origin", "main"});
  run_git(g_repo, {"branch", "topic"});
  run_git(g_repo, {"tag", "-a", "v1", "-m", "first release"});
  write_text(g_repo / "a.txt", "one\n2\n3\n");
  return true;
}

// The program's commands in this process with the state they take.
struct Session {
  vorn::App app{vorn::commands::dispatcher(vorn::commands::product_table()), {.workers = 1, .max_blocking = 4}};
  std::shared_ptr<vorn::test::LastAnswer> page = std::make_shared<vorn::test::LastAnswer>();
  std::shared_ptr<vorn::bridge::Port> port;
  int next_id = 0;

  Session() {
    const fs::path config = g_scratch / "config";
    fs::create_directories(config);
    app.manage(std::make_shared<vorn::settings::Store>(config, false));
    app.manage(std::make_shared<vorn::library::LibraryState>(config, vorn::library::LibraryData{}));
    app.manage(std::make_shared<vorn::RepoLocks>());
    app.manage(std::make_shared<vorn::git::NetOps>());
    app.manage(std::make_shared<vorn::graph::GraphCache>());
    port = app.hub().attach("main", page);
  }

  // False when the call did not succeed.
  bool call(const std::string& cmd, json args) {
    args["path"] = g_repo.string();
    const int id = ++next_id;
    app.hub().receive(port, json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    return page->wait(id).contains("ok");
  }
};

const json graph_page = {{"offset", 0}, {"limit", 300}, {"options", {{"wip", true}, {"stashes", true}}}};
const json one_file = json::array({"a.txt"});
int g_amends = 0;

// One round of a command: the calls it makes (one of each command it soaks), and false
// on a failed call. Every round leaves the repository as it found it.
struct Round {
  const char* name;
  int calls;
  bool (*run)(Session& session);
};

const Round rounds[] = {
    {"get_status", 1, [](Session& s) { return s.call("get_status", json::object()); }},
    {"list_refs", 1, [](Session& s) { return s.call("list_refs", json::object()); }},
    {"get_graph", 1, [](Session& s) { return s.call("get_graph", graph_page); }},
    {"get_diff", 1,
     [](Session& s) {
       const json req = {{"path", "a.txt"}, {"side", {{"kind", "unstaged"}}}, {"ignoreWhitespace", false}};
       return s.call("get_diff", {{"req", req}});
     }},
    {"stage_files_and_unstage_files", 2,
     [](Session& s) {
       return s.call("stage_files", {{"paths", one_file}}) && s.call("unstage_files", {{"paths", one_file}});
     }},
    // An amend keeps the history two commits long; the graph page after it reads a new snapshot.
    {"commit_and_its_graph_page", 2,
     [](Session& s) {
       const json req = {
           {"message", "second " + std::to_string(++g_amends % 2)}, {"amend", true}, {"skipHooks", false}};
       return s.call("commit", {{"req", req}, {"onHook", "__CHANNEL__:1"}}) && s.call("get_graph", graph_page);
     }},
    {"fetch", 1, [](Session& s) { return s.call("fetch", {{"remote", "origin"}, {"background", false}}); }},
};

void BM_HeapGrowth(benchmark::State& state, const Round& round) {
  Session session;
  const std::size_t warm = setting("VORN_BENCH_HEAP_WARM", 100);
  for (std::size_t i = 0; i < warm; ++i) {
    if (!round.run(session)) {
      state.SkipWithError("a warm-up call failed");
      return;
    }
  }
  const std::size_t before = vorn::test::heap_in_use();
  for (auto _ : state) {
    if (!round.run(session)) {
      state.SkipWithError("a call failed");
      return;
    }
  }
  const std::size_t after = vorn::test::heap_in_use();
  const double calls = double(state.iterations()) * round.calls;
  state.counters["heap_bytes_per_call"] = (double(after) - double(before)) / calls;
}

}  // namespace

int main(int argc, char** argv) {
  if (!prepare()) return 1;
  const auto calls = benchmark::IterationCount(setting("VORN_BENCH_HEAP_CALLS", 900));
  for (const Round& round : rounds)
    benchmark::RegisterBenchmark(round.name, BM_HeapGrowth, round)->Iterations(calls)->Unit(benchmark::kMillisecond);
  return vorn::bench::run_benchmarks(argc, argv, g_scratch);
}
