/*
 * Tests how a starting program chooses its mode, turns raw bytes into valid UTF-8 and, after a
 * crash, waits for the process it replaces. That wait takes the pid from VORN_AFTER_CRASH, removes
 * the variable and polls until the process has ended or a limit has passed. Real child processes
 * stand in for the predecessor where timing matters.
 */
#include "app/start_mode.hpp"

#include <chrono>
#include <cstdlib>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/processes.hpp"

using namespace vorn::start_mode;
using vorn::test::ScopedEnv;
using Clock = std::chrono::steady_clock;

namespace {

// A child process that sleeps for the given seconds.
pid_t sleeper(const char* seconds) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("sleep", "sleep", seconds, nullptr);
    ::_exit(127);
  }
  return pid;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

TEST(StartMode, UnusableCrashValuesSkipTheWaitAndAreRemoved) {
  // The accepted form is digits with an optional plus: 4294967296 is one past the largest 32-bit
  // value, and blanks, a minus sign or an exponent are refused, not skipped.
  for (const char* value : {"abc", "", "-5", "4294967296", " 12", "12 ", "1e3"}) {
    ScopedEnv env("VORN_AFTER_CRASH", value);
    auto start = Clock::now();
    EXPECT_FALSE(wait_after_crash().has_value()) << value;
    EXPECT_EQ(std::getenv("VORN_AFTER_CRASH"), nullptr) << value;
    EXPECT_LT(seconds_since(start), 2.5) << value;  // no wait: half the five-second limit is room enough for a loaded machine
  }
}

TEST(StartMode, PidParsing) {
  EXPECT_EQ(parse_pid("+123"), 123ul);
  EXPECT_EQ(parse_pid("4294967295"), 4294967295ul);
  EXPECT_EQ(parse_pid("0"), 0ul);
  EXPECT_FALSE(parse_pid("+"));
  EXPECT_FALSE(parse_pid("++1"));
  EXPECT_FALSE(parse_pid("4294967296"));
}

TEST(StartMode, WaitsForThePredecessorToEnd) {
  // The test reaps the child only at its end, so after one second the pid belongs to a zombie; the
  // wait has to count that as ended to return within 4.5 seconds.
  pid_t pid = sleeper("1");
  ScopedEnv env("VORN_AFTER_CRASH", "+" + std::to_string(pid));
  auto start = Clock::now();
  EXPECT_EQ(wait_after_crash(), static_cast<unsigned long>(pid));
  double waited = seconds_since(start);
  EXPECT_GT(waited, 0.8);
  EXPECT_LT(waited, 4.5);  // not the 5 s limit
  EXPECT_EQ(std::getenv("VORN_AFTER_CRASH"), nullptr);
  ::waitpid(pid, nullptr, 0);
}

TEST(StartMode, GivesUpOnAPredecessorThatKeepsRunning) {
  using namespace std::chrono_literals;
  pid_t pid = sleeper("30");
  auto start = Clock::now();
  wait_for_exit(static_cast<unsigned long>(pid), 20ms, 300ms);
  double waited = seconds_since(start);
  // Read before the kill, which would spoil the answer; the checks come after the clean-up, so a
  // failure leaves no child behind.
  bool still_running = !vorn::test::process_gone(pid);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(still_running);  // the limit ended the wait, not the predecessor
  EXPECT_GT(waited, 0.29);
  EXPECT_LT(waited, 15.0);  // not the predecessor's 30 s
}

TEST(StartMode, TheFreshCopyPollsEveryTwentyMillisecondsForAtMostFiveSeconds) {
  using namespace std::chrono_literals;
  struct Call {
    unsigned long pid;
    std::chrono::milliseconds poll, limit;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  ScopedEnv env("VORN_AFTER_CRASH", "+4242");
  // The injected function only records its arguments and returns at once, so pid 4242 need not
  // exist.
  auto waited_on = wait_after_crash([&](unsigned long pid, std::chrono::milliseconds poll,
                                        std::chrono::milliseconds limit) { calls.push_back({pid, poll, limit}); });
  EXPECT_EQ(waited_on, 4242ul);
  EXPECT_EQ(calls, (std::vector<Call>{{4242, 20ms, 5s}}));
  EXPECT_EQ(std::getenv("VORN_AFTER_CRASH"), nullptr);
}

TEST(StartMode, ChoosesTheModeFromTheArguments) {
  struct Case {
    std::vector<std::string> args;
    bool askpass_vars;
    Mode mode;
  };
  // The launcher modes need exactly two arguments in this exact case, with or without the askpass
  // variables; askpass needs the variables and a single argument.
  const Case cases[] = {
      {{"Username for 'https://x': "}, true, Mode::askpass},
      {{"Username for 'https://x': "}, false, Mode::application},
      {{"a", "b"}, true, Mode::application},
      {{"--cli-path", "add"}, true, Mode::launcher_add},
      {{"--cli-path", "remove"}, false, Mode::launcher_remove},
      {{"--cli-path", "ADD"}, false, Mode::application},
      {{"--cli-path"}, false, Mode::application},
      {{"--cli-path", "add", "x"}, false, Mode::application},
      {{"--CLI-PATH", "add"}, false, Mode::application},
      {{}, true, Mode::application},
  };
  for (const auto& c : cases) EXPECT_EQ(choose(c.args, c.askpass_vars), c.mode) << ::testing::PrintToString(c.args);
}

TEST(StartMode, InvalidUtf8BecomesTheReplacementCharacter) {
  EXPECT_EQ(to_text("plain"), "plain");
  EXPECT_EQ(to_text("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(to_text("a\xff" "b"), "a\xef\xbf\xbd" "b");
  // ED A0 80 would encode U+D800; no valid sequence starts with ED A0, so each byte is replaced on
  // its own, while E2 82 is the valid start of a three-byte character and yields one replacement.
  EXPECT_EQ(to_text("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // a surrogate is not text
  EXPECT_EQ(to_text("\xe2\x82"), "\xef\xbf\xbd");  // one truncated sequence
}

TEST(StartMode, AskpassModeExitsWithOneAndPrintsNothing) {
  vorn::test::IsolatedHome home;
  auto r = vorn::test::run({vorn::test::vorn_executable().string(), "Password for 'https://x': "}, {},
                           {{"VORN_ASKPASS_PORT", "1"}, {"VORN_ASKPASS_NONCE", ""}});
  // Git takes an askpass program's output as the answer, so a failure must show in the exit status
  // alone.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}
