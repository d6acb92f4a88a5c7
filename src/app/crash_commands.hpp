#pragma once
// What the user interface learns of crash records ("crash.json", see crash.hpp),
// and the crash test: "VORN_CRASH_TEST" makes the back end panic 20 seconds after
// set-up, on the main thread or on a thread of its own, or asks the user interface
// to fail one of its views, so the whole crash path can be exercised on demand.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/app.hpp"
#include "app/crash.hpp"
#include "base/error.hpp"

namespace vorn::crash {

// crash_notice's answer: the record's kind and whether a fresh copy was started.
struct CrashNotice {
  CrashKind kind = CrashKind::panic;
  bool relaunched = false;
};
// {"kind": ..., "relaunched": ...} in that order.
nlohmann::ordered_json notice_json(const CrashNotice& notice);

// The record in the crash folder as a notice; nothing for no folder, no record, or
// a record that cannot be read.
std::optional<CrashNotice> crash_notice(const std::optional<std::filesystem::path>& folder);
// Deletes "crash.json" in the crash folder; a missing record (or no folder) is
// success, any other failure the io error with the system's text. The running
// marker and "crash.json.tmp" are left alone.
Status dismiss_crash(const std::optional<std::filesystem::path>& folder);

enum class CrashTestMode { panicMain, panicThread, renderApp, renderGraph };
std::string_view mode_name(CrashTestMode mode);
// The mode a value of "VORN_CRASH_TEST" selects: exact, case-sensitive, untrimmed.
std::optional<CrashTestMode> crash_test_mode_of(std::string_view value);
// The mode the environment asks for now.
std::optional<CrashTestMode> crash_test_mode();

// For panicMain and panicThread, starts the detached thread "crash-test" running
// crash_test_thread; logs "crash test not started" when it cannot start. The render
// modes are the user interface's own and start nothing. Set-up calls it once, after
// check_previous_run.
void start_crash_test(App& app);

// Sleeps 20 seconds, then panics on itself, or (on_main) posts a panic to the event
// loop; when the loop no longer takes work it ends quietly.
void crash_test_thread(const App::LoopPoster& post, bool on_main);

namespace testing {
void crash_test_thread(const App::LoopPoster& post, bool on_main, std::chrono::milliseconds delay);
// start_crash_test() with the thread's delay given.
void start_crash_test(App& app, std::chrono::milliseconds delay);
}

}  // namespace vorn::crash
