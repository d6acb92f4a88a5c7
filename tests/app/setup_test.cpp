#include "app/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <typeindex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/explain_cache.hpp"
#include "ai/tools.hpp"
#include "app/app.hpp"
#include "askpass/server.hpp"
#include "app/appearance.hpp"
#include "avatar/state.hpp"
#include "app/cli/launch_paths.hpp"
#include "commands/table.hpp"
#include "git/run/net_run.hpp"
#include "graph/cache.hpp"
#include "app/launch.hpp"
#include "program/lib.hpp"
#include "library/mod.hpp"
#include "library/scan.hpp"
#include "base/locks.hpp"
#include "profile_sync/changes.hpp"
#include "profile_sync/profile_sync.hpp"
#include "app/quit/mod.hpp"
#include "settings/store.hpp"
#include "github/cache.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/processes.hpp"
#include "terminal/registry.hpp"
#include "update/state.hpp"
#include "watch/mod.hpp"

using namespace vorn;
using vorn::test::IsolatedHome;
using vorn::test::read_file;
namespace fs = std::filesystem;

TEST(Setup, RegistersTheStateInItsOrder) {
  IsolatedHome home;
  auto registered_in_order = [] {
    App app;
    assemble(app, {});
    const std::vector<std::type_index> expected{
        typeid(cli::LaunchPaths), typeid(library::LibraryState), typeid(appearance::Look),
        typeid(launch::LaunchState), typeid(settings::Store), typeid(avatar::AvatarsState), typeid(graph::GraphCache), typeid(watch::Watchers), typeid(RepoLocks),
        typeid(askpass::AskpassServer), typeid(git::NetOps), typeid(ProfileSync), typeid(ai::Bins),
        typeid(ai::ExplainCache), typeid(github::cache::GithubCache), typeid(quit::QuitState),
        typeid(terminal::Terminals), typeid(library::WatchRegistry), typeid(update::Updates),
    };
    return app.state().order() == expected;
  };
  // In a child process: set-up fills process-wide values once. The child ends as the
  // program does, without static destructors: set-up's detached threads may still run.
  EXPECT_EXIT(std::_Exit(registered_in_order() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(Setup, FirstStartLeavesItsFilesAndAnEmptyLibrary) {
  IsolatedHome home;
  vorn::test::write_file(home.home() / ".cache/com.tamsk.vorn/no-hooks/left-over/file", "x");
  {
    vorn::test::HarnessProcess h;
    nlohmann::json lib = h.answer(h.call("load_library"));
    ASSERT_TRUE(lib.contains("ok")) << lib.dump();
    EXPECT_TRUE(fs::exists(home.log() / "vorn.running"));
    // git's version is logged by a thread of its own, while the program runs.
    EXPECT_TRUE(vorn::test::eventually(
        [&] { return read_file(home.log() / "vorn.log").find("[vorn_lib::app] git ") != std::string::npos; },
        std::chrono::seconds(10)));
  }
  EXPECT_FALSE(fs::exists(home.log() / "vorn.running"));  // the run ended in order
  std::string log = read_file(home.log() / "vorn.log");
  EXPECT_NE(log.find("[INFO][vorn_lib::app] run started (Vorn 1.0.0, "), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO][vorn_lib::app] git "), std::string::npos) << log;
  EXPECT_EQ(read_file(home.config() / "library.json"), "{\n  \"version\": 1,\n  \"entries\": [],\n  \"hintHidden\": false\n}");
  fs::path hooks = home.home() / ".cache/com.tamsk.vorn/no-hooks";
  ASSERT_TRUE(fs::is_directory(hooks));
  EXPECT_TRUE(fs::is_empty(hooks));
  // The explanation cache's folder is made by its first write, not at start.
  EXPECT_FALSE(fs::exists(home.home() / ".cache/com.tamsk.vorn/explain"));
  EXPECT_FALSE(fs::exists(home.log() / "crash.json"));  // a first start records no crash
}

TEST(Setup, StartsWithoutGitAndSaysSoOnce) {
  IsolatedHome home;
  vorn::test::TempDir empty;
  {
    vorn::test::HarnessProcess h({{"PATH", empty.path().string()}});
    EXPECT_TRUE(h.answer(h.call("load_library")).contains("ok"));
    EXPECT_TRUE(vorn::test::eventually(
        [&] { return read_file(home.log() / "vorn.log").find("git unknown") != std::string::npos; },
        std::chrono::seconds(10)));
  }
  std::string log = read_file(home.log() / "vorn.log");
  std::size_t first = log.find("[vorn_lib::app] git unknown");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("[vorn_lib::app] git unknown", first + 1), std::string::npos);
}

TEST(Setup, SystemDescriptionNamesTheKernel) {
  std::string d = system_description();
  EXPECT_NE(d.find("(kernel "), std::string::npos) << d;
}

// The repository the interface reopens first has its first graph page laid out by
// set-up, before any page asks; the other is left alone.
struct FirstPageCase {
  std::vector<int> tabs;
  int last;  // -1: none
  int expected;
};

bool lays_out_only(const FirstPageCase& c) {
  IsolatedHome home;
  vorn::test::GitRepo repos[2];
  for (auto& r : repos) r.commit("one", {{"a.txt", "1"}});
  nlohmann::json doc{{"openTabs", nlohmann::json::array()}};
  for (int t : c.tabs) doc["openTabs"].push_back(repos[t].path().string());
  if (c.last >= 0) doc["lastOpenRepo"] = repos[c.last].path().string();
  vorn::test::write_file(home.config() / "settings.json", doc.dump());
  App app;
  assemble(app, {});
  auto& graphs = *app.try_state<graph::GraphCache>();
  auto laid_out = [&](int n) {
    auto entry = graphs.peek(repos[n].path().string());
    if (!entry) return false;
    auto guard = entry->lock.lock();
    return guard && !entry->state.layout.rows.empty();
  };
  bool ready = vorn::test::eventually([&] { return laid_out(c.expected); }, std::chrono::seconds(60));
  return ready && !graphs.peek(repos[1 - c.expected].path().string());
}

TEST(Setup, LaysOutTheFirstPageOfTheRepositoryReopenedFirst) {
  const FirstPageCase cases[] = {{{0, 1}, 1, 1}, {{0}, 1, 0}, {{}, 0, 0}, {{1, 0}, -1, 1}};
  for (const auto& c : cases) {
    // In a child process: set-up fills process-wide values once; it ends without static
    // destructors, which set-up's detached threads could still meet.
    EXPECT_EXIT(std::_Exit(lays_out_only(c) ? 0 : 1), ::testing::ExitedWithCode(0), "")
        << "tabs " << c.tabs.size() << ", last " << c.last;
  }
}

// A run ends with what it wrote to the standard streams out, but runs no exit handler
// and destroys no static object: threads detached at set-up may still use them.
TEST(EndProcess, FlushesTheStreamsAndRunsNoExitHandler) {
  EXPECT_EXIT(
      {
        static char buffer[256];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
        std::atexit([] { std::fputs(" and an exit handler", stderr); });
        std::fputs("written", stderr);
        end_process(7);
      },
      ::testing::ExitedWithCode(7), "^written$");
}
