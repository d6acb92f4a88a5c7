/*
 * Gives the user interface the stored crash record in brief, deletes it on request, and can cause
 * a panic on purpose. The record functions take the folder as an argument and keep no state. For
 * the crash test, start_crash_test reads the environment and starts a thread for the two panic
 * modes only; that thread sleeps, then panics itself or posts the panic to the event loop. The
 * variants in the testing namespace take the delay as a parameter, and the plain ones pass the
 * fixed 20 seconds.
 */
#include "app/crash_commands.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/logging.hpp"
#include "base/panic.hpp"
#include "base/threads.hpp"

namespace vorn::crash {
namespace {

constexpr std::chrono::seconds crash_test_delay{20};

// A path shaped like a token file in someone's home folder. The panic's message is
// composed from it, so it reaches neither the record nor the log.
constexpr std::string_view fake_token_path = "/home/u/ghp_x7Q2kLm";
static_assert(fake_token_path.size() == 19);

[[noreturn]] void crash_test_panic() {
  std::string message = "crash test " + std::string(fake_token_path);
  panic::raise_exception(std::make_exception_ptr(std::runtime_error(message)));
}

}  // namespace

nlohmann::ordered_json notice_json(const CrashNotice& notice) {
  nlohmann::ordered_json o;
  o["kind"] = notice.kind == CrashKind::panic ? "panic" : "unclean";
  o["relaunched"] = notice.relaunched;
  return o;
}

std::optional<CrashNotice> crash_notice(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return std::nullopt;
  auto record = read_record(*folder);
  if (!record) return std::nullopt;
  // Only these two fields leave the file; message, location and backtrace are not passed on.
  return CrashNotice{record->kind, record->relaunched};
}

Status dismiss_crash(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return {};
  // unlink, not remove: a folder in the record's place is a failure, not a record.
  if (::unlink((*folder / "crash.json").c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(CommandError::from_errno(errno));
}

// These names differ from the environment's spelling: "panic-main" selects the mode that is named
// "panicMain" here, so the result cannot be fed back to crash_test_mode_of.
std::string_view mode_name(CrashTestMode mode) {
  switch (mode) {
    case CrashTestMode::panicMain: return "panicMain";
    case CrashTestMode::panicThread: return "panicThread";
    case CrashTestMode::renderApp: return "renderApp";
    case CrashTestMode::renderGraph: return "renderGraph";
  }
  // Reached only for a value outside the enumeration.
  return "";
}

std::optional<CrashTestMode> crash_test_mode_of(std::string_view value) {
  if (value == "panic-main") return CrashTestMode::panicMain;
  if (value == "panic-thread") return CrashTestMode::panicThread;
  if (value == "render-app") return CrashTestMode::renderApp;
  if (value == "render-graph") return CrashTestMode::renderGraph;
  return std::nullopt;
}

std::optional<CrashTestMode> crash_test_mode() {
  const char* value = std::getenv("VORN_CRASH_TEST");
  if (!value) return std::nullopt;
  // A variable that is set but empty matches no mode and gives nothing, like an unset one.
  return crash_test_mode_of(value);
}

namespace testing {

void crash_test_thread(const App::LoopPoster& post, bool on_main, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  // crash_test_panic does not return, so the post below is reached only for the main-thread mode.
  if (!on_main) crash_test_panic();
  // A loop that has ended takes no work; the test then simply does not happen.
  (void)post([] { crash_test_panic(); });
}

}  // namespace testing

void crash_test_thread(const App::LoopPoster& post, bool on_main) {
  testing::crash_test_thread(post, on_main, crash_test_delay);
}

namespace testing {

void start_crash_test(App& app, std::chrono::milliseconds delay) {
  auto mode = crash_test_mode();
  // An empty optional differs from both values, so an unset or unknown mode also returns here.
  if (mode != CrashTestMode::panicMain && mode != CrashTestMode::panicThread) return;
  bool on_main = mode == CrashTestMode::panicMain;
  try {
    // The detached thread may outlive this call, so it owns its copy of the poster and does not
    // refer to app.
    threads::spawn("crash-test", [post = app.loop_poster(), on_main, delay] {
      testing::crash_test_thread(post, on_main, delay);
    }).detach();
  } catch (const std::system_error& e) {
    logging::LogField field = logging::LogField::io(e.code());
    logging::log(logging::modules::crash, logging::LogLevel::warn, "crash test not started", {&field, 1});
  }
}

}  // namespace testing

void start_crash_test(App& app) { testing::start_crash_test(app, crash_test_delay); }

}  // namespace vorn::crash
