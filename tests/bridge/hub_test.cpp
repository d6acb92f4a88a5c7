// Channels, events and pages of the bridge hub.

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "app/app.hpp"
#include "bridge/channel.hpp"
#include "bridge/hub.hpp"
#include "bridge/protocol.hpp"
#include "bridge/windows.hpp"
#include "support/bridge_recorder.hpp"
#include "support/test_commands.hpp"

using namespace vorn;
using nlohmann::json;

namespace {

// The key is looked for first because operator[] on a const json must not be used with a missing
// key, and answers and events have no channel.
bool is_channel(const json& m, int channel) { return m.contains("channel") && m["channel"] == channel; }

TEST(Channels, TenThousandMessagesArriveInOrderThenTheEndMarker) {
  App app(commands::dispatcher(test::test_table()));
  auto page = std::make_shared<test::RecordingSink>();
  auto port = app.hub().attach("main", page);
  app.hub().receive(port, test::call_text(1, "stream_count", {{"count", 10000}, {"onItem", "__CHANNEL__:7"}}));
  EXPECT_EQ(page->answer(1), (json{{"id", 1}, {"ok", 10000}}));

  auto messages = page->messages();
  std::vector<json> channel;
  for (const auto& m : messages) {
    if (is_channel(m, 7)) channel.push_back(m);
  }
  // 10000 payloads and one end marker.
  ASSERT_EQ(channel.size(), 10001u);
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(channel[i], (json{{"channel", 7}, {"index", i}, {"payload", i}})) << i;
  }
  EXPECT_EQ(channel.back(), (json{{"channel", 7}, {"index", 10000}, {"end", true}}));
  // The wrapper lets go of the channel before it answers.
  EXPECT_TRUE(is_channel(messages[messages.size() - 2], 7));
  EXPECT_EQ(messages.back()["id"], 1);
}

TEST(Channels, SendsFromSeveralThreadsKeepIndexOrder) {
  auto page = std::make_shared<test::RecordingSink>();
  auto port = std::make_shared<bridge::Port>("main", page);
  {
    // The inner block ends the channel's life: the end marker is expected once no copy is left, so
    // the messages are read only after the block.
    bridge::Channel channel(port, 3);
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
      // Each thread holds its own copy of the channel, yet all copies draw from one index
      // sequence: 4 threads with 500 sends each fill 0 to 1999.
      senders.emplace_back([channel, t] {
        for (int i = 0; i < 500; ++i) channel.send(json{{"thread", t}, {"n", i}});
      });
    }
    for (auto& s : senders) s.join();
  }
  auto messages = page->messages();
  ASSERT_EQ(messages.size(), 2001u);
  // next[t] is the n expected next from thread t. The threads may interleave freely, but a
  // message's index must equal its place in the recording.
  std::vector<int> next(4, 0);
  for (std::size_t i = 0; i < 2000; ++i) {
    EXPECT_EQ(messages[i]["index"], i);
    int t = messages[i]["payload"]["thread"];
    EXPECT_EQ(messages[i]["payload"]["n"], next[t]++);  // each sender's own order is kept too
  }
  EXPECT_EQ(messages[2000], (json{{"channel", 3}, {"index", 2000}, {"end", true}}));
}

TEST(Channels, ByteMessagesAndAGonePage) {
  auto page = std::make_shared<test::RecordingSink>();
  auto port = std::make_shared<bridge::Port>("main", page);
  bridge::Channel channel(port, 1);
  // In base64 the bytes 00 01 ff split into the six-bit values 0, 0, 7 and 63, which is "AAH/".
  const std::uint8_t bytes[] = {0, 1, 255};
  EXPECT_TRUE(channel.send_bytes(bytes));
  // An empty message is still a message and uses up index 1.
  EXPECT_TRUE(channel.send_bytes({}));
  port->close();
  // After the close a send reports false and leaves no trace, so the page holds just the two byte
  // messages.
  EXPECT_FALSE(channel.send(json(1)));
  EXPECT_EQ(page->messages(), (std::vector<json>{{{"channel", 1}, {"index", 0}, {"bytes", "AAH/"}},
                                                 {{"channel", 1}, {"index", 1}, {"bytes", ""}}}));
  // A default-made channel has no port to send to and reports false as well.
  EXPECT_FALSE(bridge::Channel().send(json(1)));
}

TEST(Channels, ArgumentForm) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> id;
  };
  // The number must fit 32 bits: 4294967295 is the largest, and one more is refused instead of
  // wrapping to 0. Signs, spaces, hex digits and another spelling of the tag are refused too.
  const std::vector<Case> cases = {
      {"__CHANNEL__:0", 0u},          {"__CHANNEL__:42", 42u},      {"__CHANNEL__:4294967295", 4294967295u},
      {"__CHANNEL__:4294967296", {}}, {"__CHANNEL__:", {}},         {"__CHANNEL__:+1", {}},
      {"__CHANNEL__:-1", {}},         {"__CHANNEL__:1 ", {}},       {"__channel__:1", {}},
      {"__CHANNEL__1", {}},           {" __CHANNEL__:1", {}},       {"__CHANNEL__:0x10", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge::parse_channel_argument(c.text), c.id) << c.text;
}

// Two pages attached straight to the hub, without a server. The member order matters, since each
// port is made from the app and the sink above it.
struct Events : ::testing::Test {
  App app{commands::dispatcher(test::test_table())};
  std::shared_ptr<test::RecordingSink> main_page = std::make_shared<test::RecordingSink>();
  std::shared_ptr<test::RecordingSink> splash_page = std::make_shared<test::RecordingSink>();
  std::shared_ptr<bridge::Port> main = app.hub().attach("main", main_page);
  std::shared_ptr<bridge::Port> splash = app.hub().attach("splash", splash_page);

  // Leaves out the answers to calls, which land in the same recording.
  static std::vector<json> events(test::RecordingSink& page) {
    std::vector<json> out;
    for (auto& m : page.messages()) {
      if (m.contains("event")) out.push_back(m);
    }
    return out;
  }
};

TEST_F(Events, AnEventForOneWindowIsNotSeenByAnother) {
  app.hub().receive(main, test::call_text(1, "emit_event", {{"target", "splash"}}));
  ASSERT_FALSE(main_page->answer(1).is_null());
  // A null target addresses every window. Main makes both calls but must see only this second
  // event.
  app.hub().receive(main, test::call_text(2, "emit_event", {{"target", nullptr}}));
  ASSERT_FALSE(main_page->answer(2).is_null());

  EXPECT_EQ(events(*splash_page), (std::vector<json>{
                                      {{"event", "test-event"}, {"payload", "splash"}, {"target", "splash"}},
                                      {{"event", "test-event"}, {"payload", "all"}, {"target", nullptr}},
                                  }));
  EXPECT_EQ(events(*main_page),
            (std::vector<json>{{{"event", "test-event"}, {"payload", "all"}, {"target", nullptr}}}));
}

TEST_F(Events, AnEventForAWindowWithoutAPageIsDropped) {
  // Having no page to deliver to counts as success. The next line returns false because \xff is
  // not valid UTF-8 and cannot be written as JSON.
  EXPECT_TRUE(app.emit_to("nowhere", "test-event", json(1)));
  EXPECT_FALSE(app.emit("test-event", json(std::string("\xff"))));  // cannot be written
  EXPECT_TRUE(events(*main_page).empty());
  EXPECT_TRUE(events(*splash_page).empty());
}

TEST_F(Events, ANewPageReplacesTheWindowsPreviousOne) {
  auto reloaded = std::make_shared<test::RecordingSink>();
  auto gate = std::make_shared<test::Gate>();
  // A separate app, because the fixture's command table was built without this gate.
  App parked_app(commands::dispatcher(test::test_table(gate)));
  auto first = std::make_shared<test::RecordingSink>();
  auto first_port = parked_app.hub().attach("main", first);
  parked_app.hub().receive(first_port, test::call_text(1, "park_body"));
  // The call must already be inside its body when the page is replaced, or the test would not
  // cover an answer that comes too late.
  ASSERT_TRUE(gate->wait_entered(1));

  auto second_port = parked_app.hub().attach("main", reloaded);
  EXPECT_TRUE(first->closed());
  // Told why: its carrier can say so to the page.
  EXPECT_TRUE(first->was_replaced());
  EXPECT_FALSE(reloaded->closed());
  parked_app.emit("test-event", json(1));
  gate->open();
  // Waits for the released call to finish, so a wrongly delivered answer would already be in one
  // of the recordings checked below.
  parked_app.hub().wait_idle();
  // The old page's call is not answered to the new page, and events go to the new page only.
  EXPECT_EQ(reloaded->messages(), (std::vector<json>{{{"event", "test-event"}, {"payload", 1}, {"target", nullptr}}}));
  EXPECT_TRUE(first->messages().empty());
}

TEST_F(Events, ClosingAWindowClosesItsPage) {
  // The fixture attached its pages without creating windows, so splash needs a record before it
  // can be closed.
  app.windows().create("splash", true);
  app.close_window("splash");
  EXPECT_TRUE(splash_page->closed());
  EXPECT_FALSE(splash_page->was_replaced());
  EXPECT_EQ(app.windows().state("splash"), bridge::WindowState::closed);
  app.emit("test-event", json(2));
  EXPECT_TRUE(events(*splash_page).empty());
  EXPECT_EQ(app.hub().labels(), std::vector<std::string>{"main"});
}

TEST(Windows, RecordsFollowCreateShowHideClose) {
  bridge::Windows windows;
  // A label that was never created has no state at all, which differs from closed.
  EXPECT_FALSE(windows.state("main"));
  EXPECT_TRUE(windows.create("main", false));
  // Creating a window that is already open fails and changes nothing: main stays hidden although
  // true was passed.
  EXPECT_FALSE(windows.create("main", true));
  EXPECT_EQ(windows.state("main"), bridge::WindowState::hidden);
  EXPECT_TRUE(windows.set_visible("main", true));
  EXPECT_TRUE(windows.is_visible("main"));
  EXPECT_TRUE(windows.create("splash", true));
  EXPECT_EQ(windows.open_labels(), (std::vector<std::string>{"main", "splash"}));
  EXPECT_TRUE(windows.close("splash"));
  // Closing twice and showing a closed window both fail, while the record stays and reads closed.
  EXPECT_FALSE(windows.close("splash"));
  EXPECT_FALSE(windows.set_visible("splash", true));
  EXPECT_EQ(windows.state("splash"), bridge::WindowState::closed);
  EXPECT_FALSE(windows.is_open("splash"));
  EXPECT_EQ(windows.open_labels(), std::vector<std::string>{"main"});
  EXPECT_TRUE(windows.create("splash", false));  // a closed window may open again
  EXPECT_EQ(windows.state("splash"), bridge::WindowState::hidden);
}

TEST(Protocol, MessageTexts) {
  // Ids and payloads are passed as finished JSON text and go in unchanged, so the id "x" brings
  // its own quotes. Reject texts and event names are plain strings that get quoted and escaped
  // here.
  EXPECT_EQ(bridge::answer_ok("1", "null"), R"({"id":1,"ok":null})");
  EXPECT_EQ(bridge::answer_err("\"x\"", "{}"), R"({"id":"x","err":{}})");
  EXPECT_EQ(bridge::answer_reject("2", "a \"b\"\n"), R"({"id":2,"reject":"a \"b\"\n"})");
  EXPECT_EQ(bridge::event_message("launch", "{}", "main"), R"({"event":"launch","payload":{},"target":"main"})");
  EXPECT_EQ(bridge::channel_message(4, 9, "[]"), R"({"channel":4,"index":9,"payload":[]})");
  EXPECT_EQ(bridge::channel_end(4, 10), R"({"channel":4,"index":10,"end":true})");
  const std::uint8_t bytes[] = {0, 0xff, 0xe2};
  // Four bytes of channel and eight of index, both with the high byte first, then the three raw
  // bytes: 15 in all. The length is given because the text holds zero bytes.
  EXPECT_EQ(bridge::channel_binary_message(0x01020304, 0x0000010203040506, bytes),
            std::string("\x01\x02\x03\x04\0\0\x01\x02\x03\x04\x05\x06\0\xff\xe2", 15));
}

// Wraps inner in the given number of arrays: nested(2, "{}") is [[{}]]. Levels inside inner come
// on top.
std::string nested(std::size_t levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(Protocol, AMessageNestedDeeperThanTheLimitIsRefusedBeforeItIsBuilt) {
  const std::size_t limit = bridge::max_message_depth;
  struct Case {
    std::string text;
    bool read;
  };
  // Objects count as levels too: limit - 1 arrays around {"a":1} just fit, while limit arrays
  // around {} are one level too deep.
  const Case cases[] = {
      {nested(limit), true},
      {nested(limit + 1), false},
      {nested(limit - 1, R"({"a":1})"), true},
      {nested(limit, "{}"), false},
      {nested(500000), false},
      {std::string(500000, '['), false},
      // Brackets inside strings do not nest, escaped quotes do not end them.
      {nested(limit - 1, R"(["[[[\"[[{{\\", "]]"])"), true},
      {"not json", false},
  };
  for (const auto& c : cases) {
    auto parsed = bridge::parse_message(c.text);
    EXPECT_EQ(parsed.has_value(), c.read) << c.text.substr(0, 40) << " (" << c.text.size() << " bytes)";
    if (parsed) {
      EXPECT_EQ(parsed->dump(), json::parse(c.text).dump());
    }
  }
}

// A message that cannot be decoded still names its caller when its id can be read:
// the caller gets a rejection instead of waiting for ever.
TEST(Protocol, AnUndecodableMessageIsRejectedWhenItsIdCanBeRead) {
  App app(commands::dispatcher(test::test_table()));
  auto page = std::make_shared<test::RecordingSink>();
  auto port = app.hub().attach("main", page);
  const std::string deep = nested(500000);
  struct Case {
    std::string text;
    std::optional<json> id;  // none: no answer can name the caller
  };
  // An id counts only at the top level, as an integer or as a string without escapes, wherever it
  // stands in the message. In the row with -6, the id 9 inside args and the brace inside a string
  // are passed over. An object, 1.5 and an escaped quote give no usable id.
  const Case cases[] = {
      {R"({"id":1,"cmd":"sync_where","args":{"value":)" + deep + "}}", 1},
      {R"({"cmd":"sync_where","args":)" + deep + R"(,"id":2})", 2},
      {R"({"id":"three","cmd":"sync_where","args":{"value":"\ud800"}})", "three"},
      {"{\"id\":4,\"cmd\":\"sync_where\",\"args\":{\"value\":\"\xff\xfe\"}}", 4},
      {R"({"id":5})", 5},
      {R"( { "args" : [1, "}\"", {"id":9}] , "id" : -6 , "cmd": 7})", -6},
      {deep, std::nullopt},
      {R"({"id":{"x":1},"cmd":"sync_where","args":)" + deep + "}", std::nullopt},
      {R"({"id":"a\"b","cmd":)" + deep + "}", std::nullopt},
      {R"({"id":1.5,"cmd":)" + deep + "}", std::nullopt},
      {"not json", std::nullopt},
  };
  std::size_t answers = 0;
  for (const Case& c : cases) {
    app.hub().receive(port, c.text);
    // Silence is checked as well: a stray answer would upset the count in the next row that has an
    // id, or the total after the loop.
    if (!c.id) continue;
    ++answers;
    // Checked straight after receive() without waiting, so the rejection must be sent before it
    // returns.
    ASSERT_EQ(page->messages().size(), answers) << c.text.substr(0, 60);
    EXPECT_EQ(page->messages().back(), (json{{"id", *c.id}, {"reject", "malformed message"}}))
        << c.text.substr(0, 60);
  }
  EXPECT_EQ(page->messages().size(), answers);
  // The port still serves ordinary calls after all the refused messages.
  app.hub().receive(port, test::call_text(20, "sync_where", {{"value", 2}}));
  EXPECT_EQ(page->answer(20), (json{{"id", 20}, {"ok", {{"window", "main"}, {"value", 2}}}}));
}

TEST(Reply, AnswersOnlyOnce) {
  auto page = std::make_shared<test::RecordingSink>();
  auto port = std::make_shared<bridge::Port>("main", page);
  auto counter = std::make_shared<bridge::CallCounter>();
  {
    bridge::Reply reply(port, "5", counter);
    // The count rises when the reply is made and falls with the first answer, not with
    // destruction. The two later answers must neither send anything nor lower it again.
    EXPECT_EQ(counter->outstanding(), 1u);
    reply.ok("1");
    reply.reject("again");
    reply.err(CommandError::io("x"));
    EXPECT_EQ(counter->outstanding(), 0u);
  }
  {
    bridge::Reply dropped(port, "6", counter);  // never answered: nothing is sent
    bridge::Reply moved = std::move(dropped);
    // Moving hands the open call over: it still counts once, and the emptied object must not lower
    // the count when both are destroyed.
    EXPECT_EQ(counter->outstanding(), 1u);
  }
  EXPECT_EQ(counter->outstanding(), 0u);
  // The only message comes from the first block: id text "5" with the first answer given.
  EXPECT_EQ(page->messages(), (std::vector<json>{{{"id", 5}, {"ok", 1}}}));
}

}  // namespace
