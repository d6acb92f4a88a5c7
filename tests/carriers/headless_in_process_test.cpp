// The `--headless` carrier in this process, with commands that exist only in the
// test binary: which window a secret names, order of messages, closed and replaced
// pages, the shell's own facilities.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "carriers/headless.hpp"
#include "bridge/windows.hpp"
#include "commands/dispatch.hpp"
#include "support/bridge_recorder.hpp"
#include "support/headless_client.hpp"
#include "support/test_commands.hpp"

using namespace vorn;
using nlohmann::json;
namespace websocket = bridge::websocket;
using Address = test::PageAddress;
using Client = test::PageClient;
using namespace std::chrono_literals;

namespace {

// The carrier in this process, with the test commands.
struct HeadlessInProcess : ::testing::Test {
  std::shared_ptr<test::Gate> gate = std::make_shared<test::Gate>();
  App app{commands::dispatcher(test::test_table(gate))};
  test::ServingThread serving{app};

  void SetUp() override { ASSERT_TRUE(serving.started()); }
  Address page(const std::string& label) { return serving.page(label); }
  void connect(Client& client, const std::string& label) { ASSERT_EQ(client.open_page(page(label)), std::nullopt); }
};

TEST_F(HeadlessInProcess, PostedWorkRunsOnTheServingThread) {
  std::promise<std::thread::id> ran;
  serving.server().post([&ran] { ran.set_value(std::this_thread::get_id()); });
  auto where = ran.get_future();
  ASSERT_EQ(where.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(where.get(), serving.thread_id());
}

TEST_F(HeadlessInProcess, EachSecretNamesItsWindow) {
  Client main_client, splash_client;
  connect(main_client, "main");
  connect(splash_client, "splash");
  main_client.send(test::call_text(1, "sync_where", {{"value", 1}}));
  splash_client.send(R"({"id":1,"cmd":"sync_where","window":"main","args":{"value":2}})");
  EXPECT_EQ(main_client.read().value(), (json{{"id", 1}, {"ok", {{"window", "main"}, {"value", 1}}}}));
  EXPECT_EQ(splash_client.read().value(), (json{{"id", 1}, {"ok", {{"window", "splash"}, {"value", 2}}}}));
}

TEST_F(HeadlessInProcess, EventsReachOnlyTheirWindowAndChannelsKeepOrder) {
  Client main_client, splash_client;
  connect(main_client, "main");
  connect(splash_client, "splash");
  // Both pages are attached once each has had an answer.
  main_client.send(test::call_text(1, "quick_ping"));
  splash_client.send(test::call_text(1, "quick_ping"));
  ASSERT_EQ(main_client.read().value()["ok"], "pong");
  ASSERT_EQ(splash_client.read().value()["ok"], "pong");

  main_client.send(test::call_text(2, "emit_event", {{"target", "splash"}}));
  EXPECT_EQ(splash_client.read().value(), (json{{"event", "test-event"}, {"payload", "splash"}, {"target", "splash"}}));
  EXPECT_EQ(main_client.read().value(), (json{{"id", 2}, {"ok", nullptr}}));  // no event before it

  main_client.send(test::call_text(3, "stream_count", {{"count", 2000}, {"onItem", "__CHANNEL__:9"}}));
  for (int i = 0; i < 2000; ++i) {
    auto m = main_client.read();
    ASSERT_TRUE(m) << i;
    ASSERT_EQ(*m, (json{{"channel", 9}, {"index", i}, {"payload", i}}));
  }
  EXPECT_EQ(main_client.read().value(), (json{{"channel", 9}, {"index", 2000}, {"end", true}}));
  EXPECT_EQ(main_client.read().value(), (json{{"id", 3}, {"ok", 2000}}));
}

// A message the serving thread hands over waits until its running handler ends; one that
// another thread hands over meanwhile still goes out after it, as the update state's
// "checking" (sent on the serving thread) must come before the check's end (sent by the
// task). Both run here inside one handler of the serving thread.
TEST_F(HeadlessInProcess, MessagesGoOutInTheOrderTheyWereHandedOverFromAnyThread) {
  Client client;
  connect(client, "main");
  client.send(test::call_text(1, "quick_ping"));
  ASSERT_EQ(client.read().value()["ok"], "pong");

  std::promise<void> done;
  serving.server().post([&] {
    app.hub().emit("test-event", json("first, from the serving thread"));
    std::thread([&] { app.hub().emit("test-event", json("second, from another thread")); }).join();
    done.set_value();
  });
  done.get_future().wait();
  EXPECT_EQ(client.read().value()["payload"], "first, from the serving thread");
  EXPECT_EQ(client.read().value()["payload"], "second, from another thread");
}

TEST_F(HeadlessInProcess, ByteMessagesComeAsBinaryFramesWithTheirBytesUnchanged) {
  Client client;
  connect(client, "main");
  client.send(test::call_text(1, "stream_bytes", {{"onBytes", "__CHANNEL__:4294967295"}}));
  for (std::size_t i = 0; i < test::byte_chunks.size(); ++i) {
    auto frame = client.frame();
    ASSERT_TRUE(frame) << i;
    ASSERT_EQ(frame->opcode, websocket::Opcode::binary) << i;
    // The channel, then the index, most significant byte first.
    const std::string header = std::string("\xff\xff\xff\xff\0\0\0\0\0\0\0", 11) + char(i);
    ASSERT_EQ(frame->payload.substr(0, 12), header) << i;
    EXPECT_EQ(frame->payload.substr(12), test::byte_chunks[i]) << i;
  }
  EXPECT_EQ(client.read().value(), (json{{"channel", 4294967295u}, {"index", test::byte_chunks.size()}, {"end", true}}));
  EXPECT_EQ(client.read().value(), (json{{"id", 1}, {"ok", test::byte_chunks.size()}}));
}

TEST_F(HeadlessInProcess, AClosedWindowLosesItsPageAndItsSecret) {
  Client splash_client;
  connect(splash_client, "splash");
  splash_client.send(test::call_text(1, "quick_ping"));
  ASSERT_TRUE(splash_client.read());
  app.close_window("splash");
  splash_client.expect_closed(websocket::close_code::normal);

  Client again;
  connect(again, "splash");
  again.send(test::call_text(2, "quick_ping"));
  again.expect_closed_without_answer();
}

TEST_F(HeadlessInProcess, ANewPageOfAWindowReplacesTheOldOne) {
  Client first, second;
  connect(first, "main");
  first.send(test::call_text(1, "quick_ping"));
  ASSERT_TRUE(first.read());
  connect(second, "main");
  second.send(test::call_text(2, "quick_ping"));
  EXPECT_EQ(second.read().value()["id"], 2);
  // The old page is told it was replaced, not merely closed.
  first.expect_closed(websocket::close_code::replaced);
}

TEST_F(HeadlessInProcess, ShellCallsAreAnsweredByTheShellWithTheSocketsWindow) {
  Client main_client, splash_client;
  connect(main_client, "main");
  connect(splash_client, "splash");
  main_client.send(test::call_text(1, "plugin:event|listen", {{"event", "launch"}, {"target", "main"}}));
  auto listened = main_client.read();
  ASSERT_TRUE(listened);
  EXPECT_EQ((*listened)["id"], 1);
  EXPECT_TRUE((*listened)["ok"].is_number_unsigned()) << listened->dump();

  // The page cannot name another window: the socket's secret decides.
  splash_client.send(R"({"id":2,"cmd":"plugin:dialog|open","window":"main","args":{"options":{"directory":true}}})");
  EXPECT_EQ(splash_client.read().value(),
            (json{{"id", 2}, {"reject", "plugin:dialog|open not allowed on window splash"}}));

  main_client.send(test::call_text(3, "plugin:window|close"));
  EXPECT_EQ(main_client.read().value(), (json{{"id", 3}, {"ok", nullptr}}));
  main_client.expect_closed(websocket::close_code::normal);
  EXPECT_FALSE(app.windows().is_open("main"));
}

}  // namespace
