// vorn-harness: lines in, one line per message out.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "app/app.hpp"
#include "carriers/harness.hpp"
#include "bridge/hub.hpp"
#include "bridge/protocol.hpp"
#include "support/fixtures.hpp"
#include "support/test_commands.hpp"

using namespace vorn;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Parsing throws on a line that is not JSON, an empty one included, so stray output fails the test
// instead of being skipped. The order of the lines is kept.
std::vector<json> lines_of(const std::string& text) {
  std::vector<json> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(json::parse(line));
  return out;
}

// Runs the harness in this process on the given input, fed through a pipe.
struct InProcess {
  // Declared before the app because the command table built for the app takes it. The test keeps
  // its own share so that it can release a parked command.
  std::shared_ptr<test::Gate> gate = std::make_shared<test::Gate>();
  App app{commands::dispatcher(test::test_table(gate))};
  std::ostringstream out;
  int fds[2] = {-1, -1};
  std::thread runner;
  int code = -1;

  InProcess() {
    // With close-on-exec, a program started meanwhile cannot inherit the write end and keep the
    // harness from seeing the end of its input.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Started in the constructor's body, when every member already has its initial value. The
    // thread writes code and out without a lock, so read them only after joining it.
    runner = std::thread([this] { code = bridge::run_harness(app, fds[0], out); });
  }
  // Also cleans up when a failed assertion leaves a test early. The write end must close before
  // the join, since the harness may be waiting for the end of its input; the read end stays open
  // until the thread is done with it.
  ~InProcess() {
    if (fds[1] >= 0) ::close(fds[1]);
    if (runner.joinable()) runner.join();
    ::close(fds[0]);
  }
  // Blocks when the text is larger than the pipe holds, until the harness has read enough of it. A
  // failed assertion here leaves only this method, not the calling test.
  void write(const std::string& text) { ASSERT_EQ(::write(fds[1], text.data(), text.size()), ssize_t(text.size())); }
  std::vector<json> finish() {
    ::close(fds[1]);
    // Marks the end as closed, so the destructor does not close a number that may since belong to
    // another descriptor.
    fds[1] = -1;
    runner.join();
    return lines_of(out.str());
  }
};

TEST(Harness, AnswersEventsAndChannelsAsLinesTaggedWithTheWindow) {
  InProcess h;
  h.write(R"({"id":1,"cmd":"sync_where","args":{"value":"x"},"window":"splash"})"
          "\n\n"
          R"({"id":2,"cmd":"stream_count","args":{"count":2,"onItem":"__CHANNEL__:5"}})"
          "\n"
          R"({"id":3,"cmd":"emit_event","args":{"target":"splash"},"window":"main"})"
          "\n"
          R"({"id":4,"cmd":"No_such"})"
          "\nnot json\n"
          R"({"id":5,"cmd":"quick_ping","args":{}})");  // the last line may lack its newline
  auto lines = h.finish();
  EXPECT_EQ(h.code, 0);

  // Looks anywhere in the output, so this test does not fix the order of the lines.
  auto has = [&](const json& expected) { return std::find(lines.begin(), lines.end(), expected) != lines.end(); };
  EXPECT_TRUE(has({{"window", "splash"}, {"id", 1}, {"ok", {{"window", "splash"}, {"value", "x"}}}}));
  EXPECT_TRUE(has({{"window", "main"}, {"channel", 5}, {"index", 0}, {"payload", 0}}));
  EXPECT_TRUE(has({{"window", "main"}, {"channel", 5}, {"index", 1}, {"payload", 1}}));
  // The end takes the next index after the items: two items use 0 and 1, so it carries 2.
  EXPECT_TRUE(has({{"window", "main"}, {"channel", 5}, {"index", 2}, {"end", true}}));
  EXPECT_TRUE(has({{"window", "main"}, {"id", 2}, {"ok", 2}}));
  EXPECT_TRUE(has({{"window", "splash"}, {"event", "test-event"}, {"payload", "splash"}, {"target", "splash"}}));
  EXPECT_TRUE(has({{"window", "main"}, {"id", 3}, {"ok", nullptr}}));
  EXPECT_TRUE(has({{"window", "main"}, {"id", 4}, {"reject", "Command No_such not found"}}));
  EXPECT_TRUE(has({{"malformed", "not json"}}));
  EXPECT_TRUE(has({{"window", "main"}, {"id", 5}, {"ok", "pong"}}));
  // One line for call 1, four for call 2 (two items, the end, the answer), two for call 3, and one
  // each for call 4, the malformed line and call 5. The blank input line yields nothing.
  EXPECT_EQ(lines.size(), 10u);
  // "window" comes first on every message line.
  std::istringstream raw(h.out.str());
  for (std::string line; std::getline(raw, line);) {
    if (line.find("malformed") == std::string::npos) {
      // Matches only at position 0. The raw text is needed because a parsed object sorts its keys
      // and loses their written order.
      EXPECT_EQ(line.rfind("{\"window\":", 0), 0u) << line;
    }
  }
}

TEST(Harness, ALineNestedTooDeeplyIsMalformedAndTheNextIsAnswered) {
  InProcess h;
  const std::size_t levels = 500000;
  const std::string deep = R"({"id":1,"cmd":"sync_where","args":{"value":)" + std::string(levels, '[') +
                           std::string(levels, ']') + "}}";
  // The largest depth allowed, inside the call and its arguments, is still a call.
  const std::size_t allowed = bridge::max_message_depth - 2;
  const std::string nested = std::string(allowed, '[') + std::string(allowed, ']');
  h.write(deep + "\n" + R"({"id":2,"cmd":"sync_where","args":{"value":)" + nested + "}}\n");
  auto lines = h.finish();
  EXPECT_EQ(h.code, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (json{{"malformed", deep}}));
  EXPECT_EQ(lines[1], (json{{"window", "main"}, {"id", 2}, {"ok", {{"window", "main"}, {"value", json::parse(nested)}}}}));
}

TEST(Harness, WaitsForEveryCallAtTheEndOfItsInput) {
  InProcess h;
  h.write(R"({"id":1,"cmd":"park_body"})"
          "\n");
  // Input ends only once the body is running, so the harness meets the end with a call in
  // progress.
  ASSERT_TRUE(h.gate->wait_entered(1));
  ::close(h.fds[1]);
  h.fds[1] = -1;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(h.app.hub().outstanding(), 1u);  // the harness is still waiting for the parked body
  // Must come before the join, which would otherwise wait forever for the parked body. For the
  // same reason finish() cannot be used here.
  h.gate->open();
  h.runner.join();
  EXPECT_EQ(lines_of(h.out.str()), (std::vector<json>{{{"window", "main"}, {"id", 1}, {"ok", nullptr}}}));
}

TEST(Harness, AnExitRequestMayBeHeldBackOrGoAhead) {
  InProcess h;
  h.app.set_exit_request_handler([asked = 0]() mutable { return asked++ == 0; });  // holds back the first
  h.write(R"({"control":"exit"})"
          "\n"
          R"({"id":1,"cmd":"sync_where","args":{"value":1}})"
          "\n"
          R"({"control":"exit"})"
          "\n"
          R"({"id":2,"cmd":"sync_where","args":{"value":2}})"
          "\n");
  h.runner.join();  // ends although its input is still open
  EXPECT_EQ(h.code, 0);
  // Call 2 follows the exit that went ahead, so it has no line here.
  EXPECT_EQ(lines_of(h.out.str()),
            (std::vector<json>{{{"control", "exit"}, {"prevented", true}},
                               {{"window", "main"}, {"id", 1}, {"ok", {{"window", "main"}, {"value", 1}}}},
                               {{"control", "exit"}, {"prevented", false}}}));
}

TEST(Harness, TheExecutableRunsTheProgramsSetUp) {
  test::IsolatedHome home;
  auto harness = test::vorn_executable().parent_path() / "vorn-harness";
  auto result = test::run({harness.string()}, {}, {},
                          R"({"id":1,"cmd":"no_such_either","args":{},"window":"main"})"
                          "\n"
                          R"({"id":"b","cmd":"x"})"
                          "\n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(lines_of(result.out), (std::vector<json>{
                                      {{"window", "main"}, {"id", 1}, {"reject", "Command no_such_either not found"}},
                                      {{"window", "main"}, {"id", "b"}, {"reject", "Command x not found"}},
                                  }));
  // The same set-up as vorn: the log file was started.
  EXPECT_NE(test::read_file(home.log() / "vorn.log").find("run started"), std::string::npos);
}

}  // namespace
