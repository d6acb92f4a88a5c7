// The heap over a long session: the repository commands the user interface calls every
// few seconds, each a thousand times in one process through the program's own command
// table, leave the heap where it stood after their first hundred. The user's
// global configuration holds forty entries, as a real one does: a reader that keeps
// something per configuration entry grows many times faster with them.

#include <git2.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "base/locks.hpp"
#include "bridge/hub.hpp"
#include "commands/dispatch.hpp"
#include "commands/table.hpp"
#include "git/run/net_ops.hpp"
#include "git/store/library.hpp"
#include "graph/cache.hpp"
#include "library/mod.hpp"
#include "settings/store.hpp"
#include "support/bridge_recorder.hpp"
#include "support/fixtures.hpp"
#include "support/heap_soak.hpp"

namespace vorn::test {
namespace {

using nlohmann::json;

class HeapSoak;

// One round of a command: `calls` calls, one of each command soaked, that leave the
// repository as they found it.
struct Soak {
  const char* name;
  int calls;
  void (*round)(HeapSoak& soak);
};
void PrintTo(const Soak& soak, std::ostream* out) { *out << soak.name; }

class HeapSoak : public ::testing::TestWithParam<Soak> {
 protected:
  IsolatedHome home;
  GitRepo repo;
  std::string path;
  // One worker and few blocking threads: fewer thread caches of the allocator to blur the figure.
  App app{commands::dispatcher(commands::product_table()), {.workers = 1, .max_blocking = 4}};
  std::shared_ptr<LastAnswer> page = std::make_shared<LastAnswer>();
  std::shared_ptr<bridge::Port> port;
  int next_id = 0;

 public:
  HeapSoak() {
    const fs::path global = home.home() / ".gitconfig";
    // With the fixture's own five, the global configuration holds forty entries.
    write_file(global, read_file(global) + everyday_entries());
    // The library finds the home folder once, when it starts: in a run of several tests
    // that may have been another test's.
    git::init_library();
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, home.home().c_str());
    repo.commit("first", {{"a.txt", "one\ntwo\nthree\n"}, {"b.txt", "b\n"}});
    repo.commit("second", {{"a.txt", "one\n2\nthree\n"}});
    repo.add_bare_remote();
    repo.git({"fetch", "-q", "origin"});
    repo.git({"branch", "-q", "--set-upstream-to=origin/main"});
    repo.branch("topic");
    repo.tag("v1", "first release");
    write_file(repo.path() / "a.txt", "one\n2\n3\n");
    path = repo.path().string();

    fs::create_directories(home.config());
    app.manage(std::make_shared<settings::Store>(home.config(), false));
    app.manage(std::make_shared<library::LibraryState>(home.config(), library::LibraryData{}));
    app.manage(std::make_shared<RepoLocks>());
    app.manage(std::make_shared<git::NetOps>());
    app.manage(std::make_shared<vorn::graph::GraphCache>());
    port = app.hub().attach("main", page);
  }

  // A call that must succeed.
  void ok(const std::string& cmd, json args) {
    args["path"] = path;
    const int id = ++next_id;
    app.hub().receive(port, call_text(id, cmd, args));
    const json answer = page->wait(id);
    ASSERT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump();
  }

  // The heap's growth per call over rounds 101 to 1,000.
  double growth_per_call(const Soak& soak) {
    constexpr int warm = 100, rounds = 1000;
    for (int i = 0; i < warm && !HasFailure(); ++i) soak.round(*this);
    const std::size_t before = heap_in_use();
    for (int i = warm; i < rounds && !HasFailure(); ++i) soak.round(*this);
    const std::size_t after = heap_in_use();
    return (double(after) - double(before)) / ((rounds - warm) * soak.calls);
  }
};

const json graph_page = {{"offset", 0}, {"limit", 300}, {"options", {{"wip", true}, {"stashes", true}}}};
const json one_file = json::array({"a.txt"});

const Soak soaks[] = {
    {"get_status", 1, [](HeapSoak& s) { s.ok("get_status", json::object()); }},
    {"list_refs", 1, [](HeapSoak& s) { s.ok("list_refs", json::object()); }},
    {"get_graph", 1, [](HeapSoak& s) { s.ok("get_graph", graph_page); }},
    {"get_diff", 1,
     [](HeapSoak& s) {
       s.ok("get_diff", {{"req", {{"path", "a.txt"}, {"side", {{"kind", "unstaged"}}}, {"ignoreWhitespace", false}}}});
     }},
    {"stage_files_and_unstage_files", 2,
     [](HeapSoak& s) {
       s.ok("stage_files", {{"paths", one_file}});
       s.ok("unstage_files", {{"paths", one_file}});
     }},
    // An amend keeps the history two commits long, so the graph's new snapshot after it
    // has as many rows each time; the message alternates so that each amend is a new commit.
    {"commit_and_its_graph_page", 2,
     [](HeapSoak& s) {
       static int n = 0;
       const json req = {{"message", "second " + std::to_string(++n % 2)}, {"amend", true}, {"skipHooks", false}};
       s.ok("commit", {{"req", req}, {"onHook", "__CHANNEL__:1"}});
       s.ok("get_graph", graph_page);
     }},
    {"fetch", 1, [](HeapSoak& s) { s.ok("fetch", {{"remote", "origin"}, {"background", false}}); }},
};

// Allocator noise and the bounded caches stay far below this (a few hundred bytes at
// most); a reader that leaked per configuration entry left 480 KiB to 3.7 MiB a call.
constexpr double allowed_per_call = 2048;

TEST_P(HeapSoak, ThousandCallsLeaveTheHeapWhereItWas) {
  const double per_call = growth_per_call(GetParam());
  ASSERT_FALSE(HasFailure());
  std::printf("%s: %+.0f bytes per call\n", GetParam().name, per_call);
  EXPECT_LT(per_call, allowed_per_call);
}

INSTANTIATE_TEST_SUITE_P(Commands, HeapSoak, ::testing::ValuesIn(soaks),
                         [](const ::testing::TestParamInfo<Soak>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::test
