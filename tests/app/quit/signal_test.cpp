// Termination signals under `--headless` are exit requests: the quit logic holds
// them while a clone runs, exactly as it holds the last window's close.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "app/app.hpp"
#include "carriers/headless.hpp"
#include "bridge/hub.hpp"
#include "bridge/windows.hpp"
#include "commands/table.hpp"
#include "git/run/net_run.hpp"
#include "app/quit/mod.hpp"
#include "app/run_events.hpp"
#include "support/bridge_recorder.hpp"

using namespace vorn;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

TEST(QuitOnSignals, EachTerminationSignalAsksWhileACloneRuns) {
  App app{commands::dispatcher(commands::product_table())};
  register_run_state(app);
  auto ops = std::make_shared<git::NetOps>();
  app.manage(ops);
  // The open operation is what makes a quit request ask first; it stays open until the test calls
  // end() on it, so the signals below meet a running clone.
  auto clone = ops->begin(git::OpKey::clone(3));
  ASSERT_TRUE(clone);
  app.windows().create("main", false);
  auto page = std::make_shared<test::RecordingSink>();
  auto port = app.hub().attach("main", page);

  auto server = bridge::HeadlessServer::start(app.hub(), app.windows());
  ASSERT_TRUE(server);
  bridge::HeadlessServer& s = **server;
  s.handle_termination_signals([&app] { app.request_exit(); });
  app.set_loop_exit([&s](int) { s.stop(); });
  std::atomic<bool> ended = false;
  // run() blocks until stop(), so it gets a thread of its own, and ended turns true only after it
  // has returned.
  std::thread loop([&] {
    s.run();
    ended = true;
  });

  auto asked = [&] { return int(page->events("quit-confirm").size()); };
  int n = 0;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    ASSERT_EQ(::kill(::getpid(), sig), 0);
    // Each signal must add exactly one event: 1 after SIGTERM, 2 after SIGINT, 3 after SIGHUP.
    ++n;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (asked() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(asked(), n) << sig;
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(ended.load());  // held: the loop still runs
  EXPECT_EQ(app.try_state<quit::QuitState>()->phase(), quit::QuitPhase::confirming);
  EXPECT_FALSE(clone->cancelled());

  // Confirmed: the clone is cancelled and ends, and the loop ends with it.
  app.hub().receive(port, test::call_text(1, "confirm_quit"));
  EXPECT_TRUE(clone->cancelled());
  // Cancelling only marks the operation; the test plays the clone's worker and ends it, which lets
  // the held exit go on.
  clone->end();
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!ended && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ended.load());
  // Without this, join() would block forever after a timeout.
  if (!ended) s.stop();
  loop.join();
  // The callback refers to the server, which is destroyed before app because it was declared
  // later, so it is cleared first.
  app.set_loop_exit({});
  app.try_state<quit::QuitState>()->join_stop_thread();
}

}  // namespace
