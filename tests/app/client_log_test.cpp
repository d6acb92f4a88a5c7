/*
 * Follows a page's report from JSON to the log: it is read into a `ClientLog`, `line_for` gives it
 * a level and a text, and `ClientLogger::report` writes that text within a limit per time window.
 * Values that don't have the expected form are replaced or left out on the way, so free text from
 * the page doesn't reach the log. The limiter tests drive time through `FakeClock`, and `take`
 * empties the recorder, so each check sees only the lines since the one before. The last tests
 * cover the switch for detailed logs and the opening of the log folder, with a stub in place of
 * the opener program.
 */
#include "app/client_log.hpp"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/logging.hpp"
#include "platform/opener.hpp"
#include "support/fixtures.hpp"
#include "support/log_lines.hpp"
#include "support/processes.hpp"

namespace vorn::client_log {
namespace {

using namespace std::chrono_literals;
using logging::LogLevel;
using nlohmann::json;
namespace fs = std::filesystem;

using Lines = test::LogLines;
using test::DetailedLogs;
using test::LogUnavailable;

// Throws `std::invalid_argument` when the JSON is malformed, which the test of refused entries
// relies on.
ClientLog entry(const json& j) { return j.get<ClientLog>(); }

json failure(std::string what, std::string kind, bool debug = false) {
  return {{"source", "failure"}, {"what", what}, {"kind", kind}, {"debug", debug}};
}
// `at` is taken as JSON and not as a string, so that a case can pass null for an unknown location.
json uncaught(std::string name, json at, bool rejection) {
  return {{"source", "uncaught"}, {"name", name}, {"at", at}, {"rejection", rejection}};
}
json render(std::string name, json at, std::string area) {
  return {{"source", "render"}, {"name", name}, {"at", at}, {"area", area}};
}

// The limits show in pairs of cases: a stem of 80 bytes passes and 81 fails, a number of 7 digits
// passes and 8 fails. The whole text must fit, so a folder, a scheme in front or a space at the
// end is refused too.
TEST(ScriptLocation, AcceptsOnlyABareScriptFileLineAndColumn) {
  const std::string longest_stem(80, 'a');
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"a.js:1:1", true},
      {"app-1a2b.js:10:5", true},
      {"index.min_2.js:1234567:7654321", true},
      {longest_stem + ".js:1:1", true},
      {std::string(81, 'a') + ".js:1:1", false},  // 81 bytes before ".js"
      {"a.js:12345678:1", false},                  // line of 8 digits
      {"a.js:1:12345678", false},
      {"a.ts:1:1", false},
      {".js:1:1", false},
      {"a:b.js:1:1", false},
      {"x/a.js:1:1", false},
      {"http://127.0.0.1:5173/a.js:1:1", false},
      {"a.js:1", false},
      {"a.js::1", false},
      {"a.js:1:", false},
      {"a.js:-1:1", false},
      {"a.js:1:1 ", false},
      {"a b.js:1:1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto got = logging::script_location(c.text);
    EXPECT_EQ(got.has_value(), c.accepted) << c.text;
    if (got) {
      // An accepted location comes back unchanged; nothing is trimmed or rewritten.
      EXPECT_EQ(*got, c.text);
    }
  }
  // 96 bytes pass; 97 do not, although every part is well-formed.
  std::string exactly_96 = std::string(77, 'c') + ".js:1234567:1234567";
  // 77 for the stem, 3 for ".js" and twice 8 for a colon with 7 digits make 96. One more byte
  // gives a stem of 78, still below its own limit of 80, so only the limit on the whole text can
  // refuse it.
  ASSERT_EQ(exactly_96.size(), 96u);
  EXPECT_TRUE(logging::script_location(exactly_96));
  EXPECT_FALSE(logging::script_location("c" + exactly_96));
}

TEST(ClientLine, TextsAndLevels) {
  const std::string what_48(48, 'w');
  struct Case {
    json entry;
    LogLevel level;
    std::string text;
  };
  // A bad part is replaced on its own and the line is still written. A command name with a digit
  // or braces, an empty one or one of 49 bytes becomes "unnamed", an unlisted kind becomes
  // "unknown", an unfit error name becomes "Error", and a bad location is dropped together with
  // its " at ". So `render("{}", "{}", "diff")` gives "render error Error in diff".
  const std::vector<Case> cases = {
      {failure("get_status", "repoBusy"), LogLevel::warn, "get_status failed (repoBusy)"},
      {failure("get_status", "noSuchBranch"), LogLevel::warn, "get_status failed (noSuchBranch)"},
      {failure("get_status", "RepoBusy"), LogLevel::warn, "get_status failed (unknown)"},
      {failure("get_status", ""), LogLevel::warn, "get_status failed (unknown)"},
      {failure("get_status", "local"), LogLevel::warn, "get_status failed (local)"},
      {failure("get_status", "io", true), LogLevel::debug, "get_status failed (io)"},
      {failure("get_status2", "io"), LogLevel::warn, "unnamed failed (io)"},
      {failure(what_48 + "w", "io"), LogLevel::warn, "unnamed failed (io)"},
      {failure(what_48, "io"), LogLevel::warn, what_48 + " failed (io)"},
      {failure("", "io"), LogLevel::warn, "unnamed failed (io)"},
      {failure("a{}b", "io"), LogLevel::warn, "unnamed failed (io)"},
      {uncaught("TypeError", "app-1a2b.js:10:5", false), LogLevel::error, "uncaught TypeError at app-1a2b.js:10:5"},
      {uncaught("TypeError", nullptr, true), LogLevel::error, "unhandled rejection TypeError"},
      {uncaught("TypeError", "app.js:1:2", true), LogLevel::error, "unhandled rejection TypeError at app.js:1:2"},
      {uncaught("TypeError", nullptr, false), LogLevel::error, "uncaught TypeError"},
      {uncaught("TypeError", "app.ts:1:2", false), LogLevel::error, "uncaught TypeError"},
      {uncaught("Type2Error", nullptr, false), LogLevel::error, "uncaught Error"},
      {uncaught("", nullptr, false), LogLevel::error, "uncaught Error"},
      {uncaught(std::string(33, 'E'), nullptr, false), LogLevel::error, "uncaught Error"},
      {uncaught("Dom Exception_x", nullptr, false), LogLevel::error, "uncaught Dom Exception_x"},
      {render("Error", "main.js:1:1", "graph"), LogLevel::error, "render error Error in graph at main.js:1:1"},
      {render("Error", nullptr, "terminal"), LogLevel::error, "render error Error in terminal"},
      {render("{}", "{}", "diff"), LogLevel::error, "render error Error in diff"},
  };
  for (const auto& c : cases) {
    ClientLine line = line_for(entry(c.entry));
    EXPECT_EQ(line.text, c.text) << c.entry.dump();
    // Only a failure's level varies, by its `debug` flag; the uncaught and render cases are errors
    // throughout.
    EXPECT_EQ(line.level, c.level) << c.entry.dump();
  }
  // "at" may be left out altogether; unknown keys are ignored.
  json bare = {{"source", "render"}, {"name", "Error"}, {"area", "app"}, {"extra", 1}};
  EXPECT_EQ(line_for(entry(bare)).text, "render error Error in app");
}

TEST(ClientLogEntry, MalformedEntriesAreRefusedWithTheReadersMessage) {
  struct Case {
    json entry;
    std::string message;
  };
  // The texts are compared whole, so their wording is part of the contract. `source` decides which
  // fields are needed. `at` may be null or missing but not a number: the entry without it gets as
  // far as the complaint about `rejection`.
  const std::vector<Case> cases = {
      {json::array(), "invalid type: sequence, expected internally tagged enum ClientLog"},
      {json::object(), "missing field `source`"},
      {{{"source", "crash"}}, "unknown variant `crash`, expected one of `failure`, `uncaught`, `render`"},
      {{{"source", "Failure"}, {"what", "x"}, {"kind", "io"}, {"debug", false}},
       "unknown variant `Failure`, expected one of `failure`, `uncaught`, `render`"},
      {{{"source", "failure"}, {"what", "x"}, {"kind", "io"}}, "missing field `debug`"},
      {{{"source", "failure"}, {"what", 5}, {"kind", "io"}, {"debug", false}},
       "invalid type: integer `5`, expected a string"},
      {{{"source", "uncaught"}, {"name", "E"}, {"at", 3}, {"rejection", false}},
       "invalid type: integer `3`, expected a string"},
      {{{"source", "uncaught"}, {"name", "E"}, {"rejection", "no"}}, "invalid type: string \"no\", expected a boolean"},
      {{{"source", "render"}, {"name", "E"}, {"at", nullptr}}, "missing field `area`"},
      {{{"source", "render"}, {"name", "E"}, {"area", "sidebar"}},
       "unknown variant `sidebar`, expected one of `app`, `graph`, `diff`, `terminal`"},
  };
  for (const auto& c : cases) {
    // Only `std::invalid_argument` is caught. The JSON library's own exceptions are not of that
    // type and would fail the test if one came through instead.
    try {
      (void)entry(c.entry);
      ADD_FAILURE() << "accepted " << c.entry.dump();
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.entry.dump();
    }
  }
}

// A clock the test moves by hand.
struct FakeClock {
  // Starts an hour after the clock's zero, so a test can step back ten minutes without reaching a
  // negative time.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
  ClientLogger::Clock clock() {
    // The callback holds a pointer to this object and reads `now` at each call. The `FakeClock`
    // must therefore outlive the logger and stay where it is.
    return [this] { return now; };
  }
};

TEST(ClientLogger, SixtyReportsAMinuteAndTheDroppedCountWithTheNextWindow) {
  FakeClock clock;
  ClientLogger logger(clock.clock());
  Lines lines;
  auto report = entry(failure("get_status", "repoBusy"));
  // One report more than the window allows: 60 are written and the last is only counted as
  // dropped.
  for (int i = 0; i < 61; ++i) logger.report(report);
  auto first = lines.take();
  ASSERT_EQ(first.size(), 60u);
  for (const auto& l : first)
    EXPECT_EQ(l, (Lines::Line{LogLevel::warn, "vorn_lib::client", "get_status failed (repoBusy)"}));

  clock.now += 59'999ms;  // the same window still
  logger.report(report);
  EXPECT_TRUE(lines.take().empty());

  // Now exactly 60 s have passed, and that already opens a new window. Two reports were dropped in
  // the old one, the 61st and the one at 59.999 s. The notice about them comes first, then the
  // report that opened the window.
  clock.now += 1ms;  // 60 s after the window's start
  logger.report(report);
  // The literal is split before the digit because a hex escape takes in every hex digit that
  // follows: "\x1f2" would be read as one character, too large for a char.
  EXPECT_EQ(lines.take(), (std::vector<Lines::Line>{
                              {LogLevel::warn, "vorn_lib::logging", "page lines dropped\x1f" "2"},
                              {LogLevel::warn, "vorn_lib::client", "get_status failed (repoBusy)"},
                          }));
  // A window with nothing dropped ends without a notice.
  clock.now += 61s;
  // The window now closing held a single report, so only the new line is written.
  logger.report(report);
  EXPECT_EQ(lines.take().size(), 1u);
}

TEST(ClientLogger, AClockThatGoesBackKeepsTheWindow) {
  FakeClock clock;
  ClientLogger logger(clock.clock());
  Lines lines;
  auto report = entry(uncaught("TypeError", nullptr, false));
  for (int i = 0; i < 60; ++i) logger.report(report);
  // A time before the window's start must not count as a new window, or a clock set back would
  // allow another 60 lines. The report after it is dropped, so the total stays at 60.
  clock.now -= 10min;
  logger.report(report);
  auto got = lines.take();
  EXPECT_EQ(got.size(), 60u);
  EXPECT_EQ(got.back(), (Lines::Line{LogLevel::error, "vorn_lib::client", "uncaught TypeError"}));
}

TEST(ClientLogger, DebugReportsHaveTheirOwnLimiterAndAreDroppedWhileTheSwitchIsOff) {
  FakeClock clock;
  ClientLogger logger(clock.clock());
  Lines lines;
  auto debug = entry(failure("get_status", "io", true));
  auto ordinary = entry(failure("get_status", "io", false));
  {
    // In its own block, so that this setting has ended before the one that turns the switch on
    // begins.
    DetailedLogs off(false);
    for (int i = 0; i < 100; ++i) logger.report(debug);
    EXPECT_TRUE(lines.take().empty());
  }
  DetailedLogs on(true);
  for (int i = 0; i < 60; ++i) logger.report(ordinary);
  // All 60 ordinary reports were written just before, yet 60 debug reports still pass: the two
  // kinds share no allowance.
  for (int i = 0; i < 61; ++i) logger.report(debug);  // the switched-off reports used none of its 60
  auto got = lines.take();
  ASSERT_EQ(got.size(), 120u);
  EXPECT_EQ(got.back(), (Lines::Line{LogLevel::debug, "vorn_lib::client", "get_status failed (io)"}));
  clock.now += 60s;
  logger.report(debug);
  // The notice says 1 and not 101: the 100 reports made while the switch was off were not counted
  // as dropped. It is a warning, although the lines it speaks of are debug lines.
  EXPECT_EQ(lines.take(), (std::vector<Lines::Line>{
                              {LogLevel::warn, "vorn_lib::logging", "page debug lines dropped\x1f" "1"},
                              {LogLevel::debug, "vorn_lib::client", "get_status failed (io)"},
                          }));
  logger.report(ordinary);  // the ordinary window ran out too, with nothing dropped
  EXPECT_EQ(lines.take().size(), 1u);
}

TEST(ClientLogger, ConcurrentReportsNeverPassTheLimit) {
  FakeClock clock;
  ClientLogger logger(clock.clock());
  Lines lines;
  auto report = entry(render("Error", nullptr, "app"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) logger.report(report);
    });
  for (auto& t : threads) t.join();
  // The figures must be exact under contention: 8 threads with 50 reports each make 400, of which
  // 60 are written and 340 appear in the next notice. Checking the limit and counting a report
  // therefore have to be one step for all threads.
  EXPECT_EQ(lines.take().size(), 60u);
  clock.now += 60s;
  logger.report(report);
  EXPECT_EQ(lines.take().front().text, "page lines dropped\x1f" "340");
}

TEST(DetailedLogs, OnlyAChangeIsLogged) {
  // Gives the switch a known state, so that the first call is a real change. The recorder comes
  // after it and holds nothing from this setup.
  DetailedLogs start(false);
  Lines lines;
  set_detailed_logs(true);
  set_detailed_logs(true);
  EXPECT_TRUE(logging::detailed_logs.load());
  set_detailed_logs(false);
  set_detailed_logs(false);
  EXPECT_FALSE(logging::detailed_logs.load());
  EXPECT_EQ(lines.take(), (std::vector<Lines::Line>{{LogLevel::info, "vorn_lib::commands", "detailed logs on"},
                                                     {LogLevel::info, "vorn_lib::commands", "detailed logs off"}}));
}

TEST(ShowLogs, OpensTheLogFolderMakingItFirst) {
  test::TempDir dir;
  // Stands in for the desktop's opener, so no file manager is started and the path it was given
  // can be checked.
  test::StubPrograms opener({"xdg-open"});
  LogUnavailable available(false);
  fs::path logs = dir / "state/logs";
  ASSERT_TRUE(show_logs(logs));
  EXPECT_TRUE(fs::is_directory(logs));
  EXPECT_EQ(opener.calls(1), std::vector<std::string>{"xdg-open " + logs.string()});
}

TEST(ShowLogs, FailsWithLogsFailedAndOpensNothing) {
  test::TempDir dir;
  // Serves two cases: as the parent of a folder to be made, and as the folder itself.
  test::write_file(dir / "file", "a file where the folder belongs");
  struct Case {
    std::string name;
    bool unavailable, opener;
    fs::path folder;
  };
  // Every case has one cause of failure of its own, with the rest in order. All end in the same
  // kind and message, so the caller can't tell them apart.
  const std::vector<Case> cases = {
      {"log unavailable", true, true, dir / "logs"},
      {"folder cannot be made", false, true, dir / "file/logs"},
      {"folder is a file", false, true, dir / "file"},
      {"no folder", false, true, fs::path()},
      {"no opener", false, false, dir / "other"},
  };
  for (const auto& c : cases) {
    test::StubPrograms opener(c.opener ? std::vector<std::string>{"xdg-open"} : std::vector<std::string>{});
    LogUnavailable flag(c.unavailable);
    auto r = show_logs(c.folder);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().is(ErrorKind::logsFailed)) << c.name;
    EXPECT_EQ(r.error().message(), "the log folder couldn't be opened") << c.name;
    if (!c.opener) continue;  // with no opener program nothing can have been started
    // A folder opened after the failed call: once it is recorded, an opener that the
    // failed call had wrongly started would be recorded too.
    ASSERT_TRUE(platform::opener::open_folder(dir.path()));
    // One recorded call, for the temporary folder, proves that the failed call started nothing.
    EXPECT_EQ(opener.calls(1), std::vector<std::string>{"xdg-open " + dir.path().string()}) << c.name;
  }
  // Only the first case uses this folder, so its absence shows that the flag is checked before
  // anything is made.
  EXPECT_FALSE(fs::exists(dir / "logs"));  // nothing made while the log is unavailable
}

}  // namespace
}  // namespace vorn::client_log
