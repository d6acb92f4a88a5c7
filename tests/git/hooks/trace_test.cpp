/*
 * Checks the reader of git's trace2 lines, from the time text up to the start and exit events of
 * hooks. Lines go to read_lines in chunks, and a TraceState carries the session id and the open
 * hooks from one call to the next. The helpers build start and exit lines that a test can vary in
 * one place.
 */
#include "git/hooks/trace.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vorn::git::hooks::trace;
using vorn::git::hooks::Ticks;

// A tick is 100 nanoseconds, so a fraction of a second has seven digits that count.
constexpr Ticks second = 10'000'000;
constexpr Ticks base = 1714558830LL * second;  // 2024-05-01T10:20:30Z

std::string start(const std::string& sid, int child, const std::string& time = "2024-05-01T10:20:30Z",
                  const std::string& hook = "pre-commit") {
  return R"({"event":"child_start","sid":")" + sid + R"(","time":")" + time + R"(","child_id":)" +
         std::to_string(child) + R"(,"child_class":"hook","hook_name":")" + hook + "\"}\n";
}
// extra goes in just before the closing brace and brings its own leading comma; an empty one gives
// an exit line without a code.
std::string exit_line(const std::string& sid, int child, const std::string& extra = R"(,"code":1)") {
  return R"({"event":"child_exit","sid":")" + sid + R"(","time":"2024-05-01T10:20:31Z","child_id":)" +
         std::to_string(child) + extra + "}\n";
}

TEST(TraceReader, TimeStamps) {
  struct Case {
    const char* text;
    std::optional<Ticks> ticks;
  };
  // A fraction may have up to nine digits, and those after the seventh are dropped: .123456789
  // gives 1234567 ticks. Ten digits, a missing Z, a day that does not exist and a time before 1970
  // are refused. Second 60 runs on into the next minute, 30 seconds after base.
  const Case cases[] = {
      {"2024-05-01T10:20:30.123456Z", base + 1234560},
      {"2024-05-01T10:20:30Z", base},
      {"2024-05-01T10:20:30.Z", base},
      {"2024-05-01T10:20:30.", std::nullopt},
      {"2024-05-01T10:20:30.1234567891Z", std::nullopt},
      {"2024-05-01T10:20:30.123456789Z", base + 1234567},
      {"2024-05-01T10:20:30.5Z", base + second / 2},
      {"2024-05-01T10:20:30.12a4Z", std::nullopt},
      {"2024-02-30T00:00:00Z", std::nullopt},
      {"2024-02-29T00:00:00Z", 1709164800LL * second},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"2024-05-01T10:20:60Z", base + 30 * second},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_time(c.text), c.ticks) << c.text;
}

TEST(TraceReader, FirstLineFixesTheSidAndOthersArePassedOver) {
  TraceState state;
  // This line yields no event, but its sid "A" decides which later lines count.
  std::string chunk = R"({"event":"version","sid":"A"})" "\n";
  chunk += start("A/B", 7);  // a nested git of the hook: skipped before parsing
  // The line belongs to "C"; the text inside its note looks like the wanted sid and must not be
  // taken for it.
  chunk += R"({"event":"child_start","sid":"C","note":"\"sid\":\"A\"","time":"2024-05-01T10:20:30Z","child_id":8,"child_class":"hook","hook_name":"x"})" "\n";
  chunk += start("A", 1);
  chunk += "not json\n";
  chunk += "\xff\xfe\n";
  chunk += exit_line("A", 1, "");  // no code: -1
  auto events = read_lines(state, chunk);
  ASSERT_EQ(state.sid, "A");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], TraceEvent(HookStart{"pre-commit", 1, base}));
  EXPECT_EQ(events[1], TraceEvent(HookExit{1, -1, base + second}));
  EXPECT_TRUE(state.open_hooks.empty());
}

TEST(TraceReader, StartsThatAreNotHooksLeaveNoTrace) {
  struct Case {
    std::string start_line;
  };
  const std::string s = R"({"event":"child_start","sid":"A","time":"2024-05-01T10:20:30Z","child_id":3,)";
  const Case cases[] = {
      {s + R"("child_class":"hook"})" "\n"},                                  // no hook name
      {s + R"("child_class":"Hook","hook_name":"pre-commit"})" "\n"},         // letter case
      {s + R"("child_class":"hook ","hook_name":"pre-commit"})" "\n"},        // trailing space
      {R"({"event":"child_start","sid":"A","child_id":3,"child_class":"hook","hook_name":"pre-commit"})" "\n"},  // no time
      {s + R"("child_class":"hook","hook_name":"pre-commit","child_id":3})" "\n"},  // a member twice
      {s + R"("child_class":"hook","hook_name":"pre-commit"} x)" "\n"},              // text after the object
      {R"({"event":"child_start","sid":"A","time":"2024-05-01T10:20:30Z","child_id":3.0,"child_class":"hook","hook_name":"p"})" "\n"},
      {R"({"event":"child_start","sid":"A","time":"2024-05-01T10:20:30Z","child_id":-3,"child_class":"hook","hook_name":"p"})" "\n"},
      {R"({"event":"child_start","sid":"A","time":"2024-05-01T10:20:30Z","child_id":4294967296,"child_class":"hook","hook_name":"p"})" "\n"},
  };
  for (const auto& c : cases) {
    TraceState state;
    // The exit of child 3 follows each refused start. No event for it either shows that the start
    // was not kept as an open hook.
    auto events = read_lines(state, c.start_line + exit_line("A", 3));
    EXPECT_TRUE(events.empty()) << c.start_line;
  }
  // A code outside 32 bits makes the exit line unreadable; the hook stays open.
  TraceState state;
  // 2147483648 is one more than the largest signed 32-bit number.
  auto events = read_lines(state, start("A", 5) + exit_line("A", 5, R"(,"code":2147483648)"));
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(state.open_hooks.count(5), 1u);
  // The last line without a line feed is still read.
  events = read_lines(state, exit_line("A", 5).substr(0, exit_line("A", 5).size() - 1));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<HookExit>(events[0]).code, 1);
}

}  // namespace
