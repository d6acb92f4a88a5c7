// The start-up and application shell's commands through the invoke handler, with
// the program's own command table.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "app/app.hpp"
#include "bridge/hub.hpp"
#include "commands/table.hpp"
#include "app/crash.hpp"
#include "base/logging.hpp"
#include "settings/store.hpp"
#include "support/bridge_recorder.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/log_lines.hpp"
#include "support/processes.hpp"

using namespace vorn;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// A page that keeps the messages as sent, so key order can be checked.
class RawPage : public bridge::Sink {
 public:
  // Parsing into ordered_json keeps the keys as they were sent; plain json would sort them. The
  // lock lets a message arrive from another thread while a test waits in answer().
  void deliver(std::string message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(ordered_json::parse(message));
    changed_.notify_all();
  }
  // Searches the whole list on each wake, so an answer that came before the wait began is found
  // too. After 20 seconds without one it returns null, which call() reports as a failure.
  ordered_json answer(int id) {
    std::unique_lock lock(mutex_);
    ordered_json found;
    changed_.wait_for(lock, 20s, [&] {
      for (const auto& m : messages_)
        if (m.contains("id") && m["id"] == id) {
          found = m;
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ordered_json> messages_;
};

// The process's crash folder is set once; every test here shares this one.
const fs::path& shared_crash_folder() {
  // The second static runs set_folder through the comma expression on the first call only; later
  // calls just return the path. The folder lasts until the process ends.
  static test::TempDir dir;
  static bool set = (crash::set_folder(dir.path()), true);
  (void)set;
  return dir.path();
}

// The members are built in this order: the isolated home must stand before App starts, and the hub
// must exist before the page is attached to it. They are torn down in reverse.
struct AppCommands : ::testing::Test {
  test::IsolatedHome home;
  App app{commands::dispatcher(commands::product_table())};
  std::shared_ptr<RawPage> page = std::make_shared<RawPage>();
  std::shared_ptr<bridge::Port> port = app.hub().attach("main", page);
  int next_id = 0;

  // Sends one command as the page would and waits for its answer. Ids count up from 1 and are not
  // reused within a test, so an older message can't be taken for the new answer.
  ordered_json call(const std::string& cmd, const json& args = json::object()) {
    int id = ++next_id;
    app.hub().receive(port, test::call_text(id, cmd, args));
    ordered_json answer = page->answer(id);
    EXPECT_FALSE(answer.is_null()) << cmd << " was not answered";
    return answer;
  }
  // Without an "ok" the check fails and null is returned, so the test goes on and its later checks
  // fail as well.
  ordered_json ok(const std::string& cmd, const json& args = json::object()) {
    auto answer = call(cmd, args);
    EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump();
    return answer.contains("ok") ? answer["ok"] : ordered_json();
  }
};

std::vector<std::string> keys_of(const ordered_json& o) {
  std::vector<std::string> keys;
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST_F(AppCommands, AppInfoAnswersItsKeysInOrder) {
  // The store's second argument is what comes back as settingsExisted; the next test passes false.
  app.manage(std::make_shared<settings::Store>(home.config(), true));
  ordered_json info = ok("app_info");
  EXPECT_EQ(keys_of(info),
            (std::vector<std::string>{"version", "gitVersion", "platform", "homeDir", "settingsExisted"}));
  EXPECT_EQ(info["version"], VORN_VERSION);
  EXPECT_EQ(info["platform"], "linux");
  EXPECT_EQ(info["homeDir"], home.home().string());
  EXPECT_EQ(info["settingsExisted"], true);
  auto git = test::run({"git", "--version"});
  ASSERT_EQ(git.status, 0);
  // git prints "git version " before the number and a newline after it. Both are cut off, as the
  // command answers the bare version.
  std::string expected = git.out.substr(std::string("git version ").size());
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
  EXPECT_EQ(info["gitVersion"], expected);
}

TEST_F(AppCommands, AppInfoOnAFirstStartWithoutGit) {
  test::TempDir empty;
  // With an empty folder as the whole PATH no git can be found. The answer must still come, with
  // null for the version.
  test::ScopedEnv path("PATH", empty.path().string());
  app.manage(std::make_shared<settings::Store>(home.config(), false));
  ordered_json info = ok("app_info");
  EXPECT_TRUE(info["gitVersion"].is_null());
  EXPECT_EQ(info["settingsExisted"], false);
  EXPECT_EQ(info["platform"], "linux");
}

TEST_F(AppCommands, AppInfoGitThatFailsOrSaysSomethingElseIsNull) {
  app.manage(std::make_shared<settings::Store>(home.config(), true));
  // The scripts fail silently, succeed with other text, and print a proper version but exit with
  // 3. Each must give null, so the exit status counts as well as the text.
  for (std::string body : {"exit 1\n", "echo 'not git at all'\n", "echo 'git version 9.9'; exit 3\n"}) {
    test::TempDir bin;
    test::write_script(bin / "git", body);
    test::ScopedEnv path("PATH", bin.path().string());
    EXPECT_TRUE(ok("app_info")["gitVersion"].is_null()) << body;
  }
}

// The Git-missing screen's "Retry" asks again: a git put on the login shell's PATH
// while the program runs answers the next call, and one taken away is missed again.
TEST(AppInfoHarness, FindsAGitInstalledWhileTheProgramRuns) {
  test::IsolatedHome home;
  test::TempDir bin;
  // The expected version is read through git's full path, as the harness below gets a PATH that
  // has no git in it yet.
  const std::string real = test::real_git();
  auto version = test::run({real, "--version"});
  ASSERT_EQ(version.status, 0);
  std::string expected = version.out.substr(std::string("git version ").size());
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();

  test::HarnessProcess h({{"PATH", bin.path().string()}});
  EXPECT_TRUE(h.ok(h.call("app_info"))["gitVersion"].is_null());
  // Asking twice before git appears shows that a first miss doesn't settle the later answers.
  EXPECT_TRUE(h.ok(h.call("app_info"))["gitVersion"].is_null());
  fs::create_symlink(real, bin / "git");
  EXPECT_EQ(h.ok(h.call("app_info"))["gitVersion"], expected);
  // A version found once must not be remembered either: with the link gone the next call gives
  // null.
  fs::remove(bin / "git");
  EXPECT_TRUE(h.ok(h.call("app_info"))["gitVersion"].is_null());
  EXPECT_EQ(h.finish(), 0);
}

TEST_F(AppCommands, AppInfoHomeFolderAsText) {
  app.manage(std::make_shared<settings::Store>(home.config(), true));
  // The byte 0xff can't occur in UTF-8, and JSON text has to be UTF-8, so the answer carries the
  // three bytes of the replacement character in its place.
  test::ScopedEnv odd("HOME", "/srv/caf\xff/x");
  EXPECT_EQ(ok("app_info")["homeDir"], "/srv/caf\xef\xbf\xbd/x");  // U+FFFD
}

TEST_F(AppCommands, AppInfoNeedsTheStore) {
  // No store was given to the app in this test, so the command is rejected before it can answer
  // anything.
  EXPECT_EQ(call("app_info")["reject"],
            "state not managed for field `store` on command `app_info`. You must call `.manage()` before using this "
            "command");
}

TEST_F(AppCommands, CrashNoticeAndDismiss) {
  const fs::path& folder = shared_crash_folder();
  // The folder is shared by the whole process, so a record left by another test has to go first.
  // With none there, the notice is null and dismissing still succeeds.
  fs::remove(folder / "crash.json");
  EXPECT_TRUE(ok("crash_notice").is_null());
  EXPECT_TRUE(ok("dismiss_crash").is_null());

  crash::CrashRecord unclean;
  unclean.kind = crash::CrashKind::unclean;
  unclean.atMs = 12;
  unclean.vorn = "1.0.0";
  // write_record gives something true on failure, hence ASSERT_FALSE.
  ASSERT_FALSE(crash::write_record(folder, unclean));
  // The time and version set above are not part of the notice, and comparing the text fixes the
  // order of its keys.
  EXPECT_EQ(ok("crash_notice").dump(), R"({"kind":"unclean","relaunched":false})");
  EXPECT_EQ(ok("crash_notice").dump(), R"({"kind":"unclean","relaunched":false})");  // reading keeps it
  EXPECT_TRUE(ok("dismiss_crash").is_null());
  EXPECT_FALSE(fs::exists(folder / "crash.json"));
  EXPECT_TRUE(ok("crash_notice").is_null());

  // Writing crash.json/x turns crash.json into a folder, so removing it as a file fails and the
  // error reaches the page. It is cleared at the end for the other tests that share this place.
  test::write_file(folder / "crash.json/x", "a folder in the record's place");
  auto refused = call("dismiss_crash");
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_EQ(refused["err"]["kind"], "io");
  EXPECT_EQ(refused["err"]["message"], "I/O error: Is a directory");
  EXPECT_TRUE(fs::exists(folder / "crash.json/x"));
  fs::remove_all(folder / "crash.json");
}

TEST_F(AppCommands, CrashTestReadsTheVariableOnEveryCall) {
  // Names must match exactly: another case or a leading space gives null, as does an unset
  // variable. Each case changes the variable in the same running app, so a value read once at the
  // start would fail here.
  const std::vector<std::pair<std::optional<std::string>, json>> cases = {
      {"render-graph", "renderGraph"}, {"render-app", "renderApp"}, {"panic-main", "panicMain"},
      {"panic-thread", "panicThread"}, {"Panic-Main", nullptr},     {" panic-main", nullptr},
      {std::nullopt, nullptr},
  };
  for (const auto& [value, mode] : cases) {
    test::ScopedEnv env("VORN_CRASH_TEST", value);
    EXPECT_EQ(json(ok("crash_test")), mode) << value.value_or("(unset)");
  }
}

TEST_F(AppCommands, LogClientWritesUnderTheClientTarget) {
  test::LogLines log;
  json entry = {{"source", "failure"}, {"what", "get_status"}, {"kind", "repoBusy"}, {"debug", false}};
  EXPECT_TRUE(ok("log_client", {{"entry", entry}}).is_null());
  json uncaught = {{"source", "uncaught"}, {"name", "TypeError"}, {"at", "app-1a2b.js:10:5"}, {"rejection", false}};
  EXPECT_TRUE(ok("log_client", {{"entry", uncaught}}).is_null());

  // An entry without "debug" and one with an unknown source are rejected while being parsed.
  // Neither leaves a line, so the log below holds just the two good entries: a warning for the
  // failure and an error for the uncaught one.
  json malformed = {{"source", "failure"}, {"what", "get_status"}, {"kind", "repoBusy"}};
  EXPECT_EQ(call("log_client", {{"entry", malformed}})["reject"],
            "invalid args `entry` for command `log_client`: missing field `debug`");
  EXPECT_EQ(call("log_client", {{"entry", {{"source", "other"}}}})["reject"],
            "invalid args `entry` for command `log_client`: unknown variant `other`, expected one of `failure`, "
            "`uncaught`, `render`");
  EXPECT_EQ(log.lines(),
            (std::vector<test::LogLines::Line>{
                {logging::LogLevel::warn, "vorn_lib::client", "get_status failed (repoBusy)"},
                {logging::LogLevel::error, "vorn_lib::client", "uncaught TypeError at app-1a2b.js:10:5"}}));
}

TEST_F(AppCommands, SetDebugLogsTwiceLogsOnce) {
  // The detailed logs flag is global to the process, so the test sets a known start instead of
  // relying on what ran before.
  test::DetailedLogs start(false);
  test::LogLines log;
  EXPECT_TRUE(ok("set_debug_logs", {{"on", true}}).is_null());
  // Turning it on again changes nothing and writes no second line.
  EXPECT_TRUE(ok("set_debug_logs", {{"on", true}}).is_null());
  EXPECT_TRUE(logging::detailed_logs.load());
  EXPECT_TRUE(ok("set_debug_logs", {{"on", false}}).is_null());
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"detailed logs on", "detailed logs off"}));
  EXPECT_FALSE(logging::detailed_logs.load());
  EXPECT_EQ(call("set_debug_logs", {{"on", "yes"}})["reject"],
            "invalid args `on` for command `set_debug_logs`: [json.exception.type_error.302] type must be boolean, "
            "but is string");
}

TEST_F(AppCommands, ShowLogsOpensTheLogFolderThroughTheOpener) {
  test::StubPrograms opener({"xdg-open"});
  EXPECT_TRUE(ok("show_logs").is_null());
  const std::vector<std::string> opened{"xdg-open " + home.log().string()};
  EXPECT_EQ(opener.calls(1), opened);
  EXPECT_TRUE(fs::is_directory(home.log()));

  json failed;
  {
    test::LogUnavailable unavailable(true);
    failed = call("show_logs");
  }
  ASSERT_TRUE(failed.contains("err")) << failed.dump();
  EXPECT_EQ(failed["err"]["kind"], "logsFailed");
  EXPECT_EQ(failed["err"]["message"], "the log folder couldn't be opened");
  // A program that was not started can't be waited for, so a wrongly started opener gets a moment
  // to leave its line.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(opener.lines(), opened);  // opened nothing more
}

}  // namespace
