// The invoke handler and the wrapper contract, driven through the hub with a
// table of commands that exist only in this test binary.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "app/app.hpp"
#include "bridge/hub.hpp"
#include "support/bridge_recorder.hpp"
#include "support/test_commands.hpp"

using namespace vorn;
using nlohmann::json;

namespace {

// Members are built in the order they are declared: the command table needs `gate`, and `port`
// needs both `app` and `page`, so it must stay last. Each test gets a fresh set, so ids and
// managed state do not carry over from one test to the next.
struct Handler : ::testing::Test {
  std::shared_ptr<test::Gate> gate = std::make_shared<test::Gate>();
  App app{commands::dispatcher(test::test_table(gate))};
  std::shared_ptr<test::RecordingSink> page = std::make_shared<test::RecordingSink>();
  std::shared_ptr<bridge::Port> port = app.hub().attach("main", page);

  // Sends one call and waits for the answer with the same id, so every call within a test needs an
  // id of its own. Tests that check the moment or the number of answers use `receive` directly.
  json call(int id, const std::string& cmd, const json& args = json::object()) {
    app.hub().receive(port, test::call_text(id, cmd, args));
    return page->answer(id);
  }
};

// `text` is the whole reject text, compared word for word.
struct Rejection {
  std::string cmd;
  json args;
  std::string text;
};

TEST_F(Handler, RejectsWithThePlainTexts) {
  // Names match exactly: another case, a trailing space, a mere beginning or an empty name are all
  // not found. The two spaces in some texts come from the name itself, which ends in a space or is
  // empty. Arguments given as an array count as having no keys, even when the array holds the
  // key's name.
  const std::vector<Rejection> cases = {
      {"Greet_name", {{"name", "a"}}, "Command Greet_name not found"},
      {"greet_name ", {{"name", "a"}}, "Command greet_name  not found"},
      {"GREET_NAME", {{"name", "a"}}, "Command GREET_NAME not found"},
      {"gre", {}, "Command gre not found"},
      {"greet_name_greet_name_greet", {}, "Command greet_name_greet_name_greet not found"},
      {"", {}, "Command  not found"},
      {"greet_name", json::object(),
       "invalid args `name` for command `greet_name`: command greet_name missing required key name"},
      {"greet_name", json::array({"name"}),
       "invalid args `name` for command `greet_name`: command greet_name missing required key name"},
      {"set_flag", {{"on", 1}},
       "invalid args `on` for command `set_flag`: [json.exception.type_error.302] type must be boolean, but is number"},
      {"greet_name", {{"name", 5}},
       "invalid args `name` for command `greet_name`: [json.exception.type_error.302] type must be string, but is number"},
      {"read_missing", {{"path", "/r"}},
       "state not managed for field `thing` on command `read_missing`. You must call `.manage()` before using this "
       "command"},
      // Parameters are read in order: the missing key comes before the missing state.
      {"read_missing", json::object(),
       "invalid args `path` for command `read_missing`: command read_missing missing required key path"},
      {"small_number", {{"n", 256}}, "invalid args `n` for command `small_number`: invalid value: 256 is out of range"},
      {"small_number", {{"n", -1}}, "invalid args `n` for command `small_number`: invalid value: -1 is out of range"},
      {"small_number", {{"n", 1.5}}, "invalid args `n` for command `small_number`: invalid value: 1.5 is not an integer"},
      {"stream_count", {{"count", 1}, {"onItem", "__CHANNEL__:x"}},
       "invalid args `onItem` for command `stream_count`: invalid channel value \"__CHANNEL__:x\", expected a string "
       "\"__CHANNEL__:\" followed by a number"},
      {"bad_utf8", json::object(), "[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF"},
  };
  int id = 0;
  for (const auto& c : cases) {
    json answer = call(++id, c.cmd, c.args);
    // The whole answer is compared, so an extra key beside `id` and `reject` fails too. The
    // parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(answer, (json{{"id", id}, {"reject", c.text}})) << c.cmd << " " << c.args.dump();
  }
}

TEST_F(Handler, AnswersValues) {
  // `read_store` needs this state, and it must be managed before the call: a command whose state
  // is absent is rejected, as `read_missing` is above.
  app.manage(std::make_shared<test::FakeStore>());
  struct Case {
    std::string cmd;
    json args;
    json ok;
  };
  // Keys that a command does not read are ignored, and a command without a result answers null.
  // 255 is the largest number `small_number` takes; 256 is among the rejections above.
  const std::vector<Case> cases = {
      {"greet_name", {{"name", "Ann"}, {"extra", 1}, {"name2", false}}, "hello Ann"},
      {"nothing_back", {{"unused", "x"}}, nullptr},
      {"read_store", json::object(), 42},
      {"maybe_text", {{"text", nullptr}}, nullptr},
      {"maybe_text", json::object(), nullptr},  // an optional argument may be left out
      {"maybe_text", {{"text", "t"}}, "t"},
      {"small_number", {{"n", 255}}, 255},
      {"set_flag", {{"on", true}}, true},
  };
  int id = 100;
  for (const auto& c : cases) {
    json answer = call(++id, c.cmd, c.args);
    EXPECT_EQ(answer, (json{{"id", id}, {"ok", c.ok}})) << c.cmd;
  }
}

TEST_F(Handler, ACommandErrorAnswersTheErrorObject) {
  json answer = call(1, "refuse_it");
  ASSERT_TRUE(answer.contains("err")) << answer.dump();
  // Checked against the program's own conversion and then against the literal kind, so that a
  // changed spelling of the kind is noticed even though both sides of the first check would change
  // together.
  EXPECT_EQ(answer["err"], CommandError::refused(ErrorCode::noSuchBranch).to_json());
  EXPECT_EQ(answer["err"]["kind"], "noSuchBranch");
}

TEST_F(Handler, ArgumentsMayBeLeftOutWhenACommandTakesNone) {
  app.hub().receive(port, R"({"id":9,"cmd":"quick_ping"})");
  EXPECT_EQ(page->answer(9), (json{{"id", 9}, {"ok", "pong"}}));
}

TEST_F(Handler, ASynchronousCommandIsAnsweredBeforeTheHandlerReturns) {
  // Sent with `receive` and not `call`, because `call` waits for the answer and would hide one
  // that came late.
  app.hub().receive(port, test::call_text(1, "sync_where", {{"value", {1, 2}}}));
  auto messages = page->messages();  // no waiting: it must be there already
  ASSERT_EQ(messages.size(), 1u);
  // The window is the name given to `attach`, and the value comes back as it was sent.
  EXPECT_EQ(messages[0], (json{{"id", 1}, {"ok", {{"window", "main"}, {"value", {1, 2}}}}}));
}

TEST_F(Handler, TheCallingWindowComesFromTheCarrier) {
  auto splash_page = std::make_shared<test::RecordingSink>();
  auto splash = app.hub().attach("splash", splash_page);
  // A "window" key in the message changes nothing.
  app.hub().receive(splash, R"({"id":3,"cmd":"sync_where","window":"main","args":{"value":0,"window":"main"}})");
  EXPECT_EQ(splash_page->answer(3)["ok"]["window"], "splash");
  // The answer goes only to the sink of the port that sent the call.
  EXPECT_TRUE(page->messages().empty());
}

TEST_F(Handler, BodiesRunWhereTheirModeSays) {
  EXPECT_EQ(call(1, "thread_of")["ok"], "vorn-blocking");
  EXPECT_EQ(call(2, "quick_thread_of")["ok"], "vorn-worker");
}

TEST_F(Handler, EachCallIsAnsweredOnce) {
  // All fifty calls are sent before the first answer is awaited, so that they can overlap.
  for (int id = 1; id <= 50; ++id) app.hub().receive(port, test::call_text(id, "greet_name", {{"name", "x"}}));
  for (int id = 1; id <= 50; ++id) EXPECT_EQ(page->answer(id)["ok"], "hello x");
  // Without this wait, a second answer to some call could still be on its way when the messages
  // are counted.
  app.hub().wait_idle();
  EXPECT_EQ(page->messages().size(), 50u);
  EXPECT_EQ(app.hub().outstanding(), 0u);
}

TEST_F(Handler, MalformedMessagesAreRejectedByTheirIdOrDropped) {
  // Only the call whose id can be read is answered, so its caller does not wait for ever.
  for (std::string bad : {"not json", "[]", R"({"cmd":"quick_ping"})", R"({"id":1,"cmd":5})",
                          R"({"id":1.5,"cmd":"quick_ping"})", R"({"id":{},"cmd":"quick_ping"})"}) {
    app.hub().receive(port, bad);
  }
  // A good call after the bad ones shows that the port still works, and its answer marks the point
  // at which the messages are counted.
  app.hub().receive(port, test::call_text(77, "quick_ping"));
  page->answer(77);
  auto messages = page->messages();
  // Of the six bad messages only the one with id 1 and a number as its command is answered; a
  // missing id, a fraction or an object cannot be echoed. With the answer to 77 that makes two.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["id"], 1);
  EXPECT_EQ(messages[0]["reject"], "malformed message");
  EXPECT_EQ(messages[1]["id"], 77);
}

TEST_F(Handler, StringIdsAreEchoed) {
  app.hub().receive(port, R"({"id":"a-1","cmd":"quick_ping","args":{}})");
  // The id is a string, so the answer is found by a predicate. `contains` has to come first, since
  // `[]` on a const object must not be given a key that is absent.
  auto m = page->wait_for([](const json& j) { return j.contains("id") && j["id"] == "a-1"; });
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["ok"], "pong");
}

TEST(HandlerPanic, ABodyThatThrowsEndsTheProcessThroughTheCrashPath) {
  // The app runs threads, and a plain fork copies only the calling one. This style starts the test
  // binary anew for the child process instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The body fails on another thread, so the statement waits up to 20 seconds for the process to
  // end; if it survives, the printed line shows up in the failure. Line and column are left open
  // in the pattern, so that edits to the header do not break it.
  EXPECT_DEATH(
      {
        App app(commands::dispatcher(test::test_table()));
        auto page = std::make_shared<test::RecordingSink>();
        auto port = app.hub().attach("main", page);
        app.hub().receive(port, test::call_text(1, "throw_inside"));
        page->answer(1, std::chrono::seconds(20));
        std::fprintf(stderr, "still alive\n");
      },
      "panicked at src/commands/command.hpp:[0-9]+:[0-9]+:\nbody failed");
}

// The message is printed by its length, since it need not end in a null character; `%.*s` takes
// that length as an int. The hook simply returns, and the process must end all the same.
void marking_hook(const panic::Info& info) {
  std::fprintf(stderr, "replaced hook saw: %.*s\n", int(info.message.size()), info.message.data());
}

TEST(HandlerPanic, TheCrashHookIsReplaceable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The hook is set inside the statement, so it exists only in the child process and the other
  // tests keep the usual one.
  EXPECT_DEATH(
      {
        panic::set_hook(&marking_hook);
        App app(commands::dispatcher(test::test_table()));
        auto page = std::make_shared<test::RecordingSink>();
        auto port = app.hub().attach("main", page);
        app.hub().receive(port, test::call_text(1, "throw_inside"));
        page->answer(1, std::chrono::seconds(20));
      },
      "replaced hook saw: body failed");
}

}  // namespace
