// The runtime under load: a full blocking pool must not hold up quick and
// synchronous commands, and a blocking task cancelled before it ran answers the
// io error object.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "app/app.hpp"
#include "bridge/hub.hpp"
#include "app/runtime.hpp"
#include "support/bridge_recorder.hpp"
#include "support/processes.hpp"
#include "support/test_commands.hpp"

using namespace vorn;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

TEST(Runtime, HundredsOfParkedBodiesDoNotHoldUpQuickCommands) {
  constexpr int parked = 300;
  auto gate = std::make_shared<test::Gate>();
  App app(commands::dispatcher(test::test_table(gate)));
  auto page = std::make_shared<test::RecordingSink>();
  auto port = app.hub().attach("main", page);

  for (int id = 1; id <= parked; ++id) app.hub().receive(port, test::call_text(id, "park_body"));
  // Every body started: the pool grew instead of queueing them behind a few threads.
  ASSERT_TRUE(gate->wait_entered(parked)) << gate->entered();
  EXPECT_GE(app.runtime().blocking_threads(), std::size_t(parked));

  auto start = std::chrono::steady_clock::now();
  app.hub().receive(port, test::call_text(1001, "quick_ping"));
  EXPECT_EQ(page->answer(1001, 30s), (json{{"id", 1001}, {"ok", "pong"}}));
  app.hub().receive(port, test::call_text(1002, "sync_where", {{"value", 1}}));
  EXPECT_EQ(page->answer(1002, 0ms)["ok"]["value"], 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // the parked bodies never end on their own
  EXPECT_EQ(page->messages().size(), 2u);  // none of the parked calls has answered

  gate->open();
  for (int id = 1; id <= parked; ++id) EXPECT_EQ(page->answer(id), (json{{"id", id}, {"ok", nullptr}}));
}

TEST(Runtime, QuickCommandsAnswerWhileBlockingWorkWaitsForAThread) {
  auto gate = std::make_shared<test::Gate>();
  App app(commands::dispatcher(test::test_table(gate)), {.workers = 2, .max_blocking = 2});
  auto page = std::make_shared<test::RecordingSink>();
  auto port = app.hub().attach("main", page);
  for (int id = 1; id <= 5; ++id) app.hub().receive(port, test::call_text(id, "park_body"));
  ASSERT_TRUE(gate->wait_entered(2));
  app.hub().receive(port, test::call_text(10, "greet_name", {{"name", "queued"}}));
  app.hub().receive(port, test::call_text(11, "quick_ping"));
  EXPECT_EQ(page->answer(11)["ok"], "pong");
  EXPECT_TRUE(page->answer(10, 100ms).is_null());  // still waiting for a pool thread
  EXPECT_EQ(gate->entered(), 2u);
  gate->open();
  EXPECT_EQ(page->answer(10)["ok"], "hello queued");
}

TEST(Runtime, ACancelledBlockingTaskAnswersTheIoError) {
  auto gate = std::make_shared<test::Gate>();
  App app(commands::dispatcher(test::test_table(gate)), {.workers = 2, .max_blocking = 1});
  auto page = std::make_shared<test::RecordingSink>();
  auto port = app.hub().attach("main", page);
  app.hub().receive(port, test::call_text(1, "park_body"));
  ASSERT_TRUE(gate->wait_entered(1));
  app.hub().receive(port, test::call_text(2, "greet_name", {{"name", "never"}}));
  // Wait until the second call's wrapper has queued its body behind the parked one.
  ASSERT_TRUE(test::eventually([&] { return app.runtime().blocking_queued() != 0; }, 60s));
  ASSERT_EQ(app.runtime().blocking_queued(), 1u);

  std::thread stopper([&] { app.runtime().shutdown(); });
  json answer = page->answer(2);
  EXPECT_EQ(answer["err"], CommandError::io("background task failed").to_json()) << answer.dump();
  EXPECT_EQ(answer["err"]["kind"], "io");
  EXPECT_EQ(answer["err"]["message"], "I/O error: background task failed");
  // A body already running is not cancelled: shutdown waits for it.
  gate->open();
  stopper.join();
  EXPECT_EQ(page->answer(1), (json{{"id", 1}, {"ok", nullptr}}));

  // Work that arrives after the runtime stopped is cancelled at once.
  std::atomic<int> started{-1};
  app.runtime().spawn_blocking([&](Runtime::Start s) { started = int(s); });
  EXPECT_EQ(started, int(Runtime::Start::cancelled));
}

TEST(Runtime, IdleBlockingThreadsGoAway) {
  Runtime runtime({.workers = 2, .max_blocking = 8, .keep_alive = 50ms});
  std::atomic<int> done{0};
  std::atomic<bool> release{false};
  for (int i = 0; i < 4; ++i) {
    runtime.spawn_blocking([&](Runtime::Start) {
      while (!release) std::this_thread::sleep_for(1ms);
      ++done;
    });
  }
  ASSERT_TRUE(test::eventually([&] { return runtime.blocking_busy() >= 4; }, 60s));
  EXPECT_EQ(runtime.blocking_threads(), 4u);
  release = true;
  EXPECT_TRUE(test::eventually([&] { return runtime.blocking_threads() == 0; }, 60s));
  EXPECT_EQ(done, 4);
  // The pool grows again on demand.
  std::atomic<bool> ran{false};
  runtime.spawn_blocking([&](Runtime::Start s) { ran = s == Runtime::Start::run; });
  EXPECT_TRUE(test::eventually([&] { return ran.load(); }, 60s));
}

}  // namespace
