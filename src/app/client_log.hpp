#pragma once
// Reports of the user interface written into the back end's log: a command that
// failed, an uncaught script error or unhandled rejection, a view that failed to
// render. Nothing in a report is trusted: each text must fit a narrow shape or is
// replaced by a fixed word, and a per-minute limit keeps a page from flooding the log.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/logging.hpp"

namespace vorn::client_log {

enum class ClientLogArea { app, graph, diff, terminal };
std::string_view area_name(ClientLogArea area);

struct FailureReport {
  std::string what;
  std::string kind;
  bool debug = false;
};
struct UncaughtReport {
  std::string name;
  std::optional<std::string> at;
  bool rejection = false;
};
struct RenderReport {
  std::string name;
  std::optional<std::string> at;
  ClientLogArea area = ClientLogArea::app;
};

// The `entry` argument of log_client, tagged by "source" ("failure", "uncaught",
// "render"). Reading throws std::invalid_argument with the reader's message.
struct ClientLog {
  std::variant<FailureReport, UncaughtReport, RenderReport> report;
};
void from_json(const nlohmann::json& value, ClientLog& entry);

// The line a report becomes, with its texts made safe.
struct ClientLine {
  logging::LogLevel level;
  std::string text;
  bool debug = false;  // a debug failure report: written only while detailed logs are on
};
ClientLine line_for(const ClientLog& entry);

// The two limiters (ordinary and debug reports) behind one mutex, which is held
// for the whole report, the write included, so lines keep the order of the calls.
class ClientLogger {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::uint32_t per_window = 60;
  static constexpr std::chrono::seconds window{60};

  explicit ClientLogger(Clock now = [] { return std::chrono::steady_clock::now(); });
  void report(const ClientLog& entry);

 private:
  struct Limiter {
    std::optional<std::chrono::steady_clock::time_point> start;
    std::uint32_t written = 0;
    std::uint32_t dropped = 0;
  };
  // True when the report is to be written; logs the dropped count of a window
  // that has run out first.
  bool admit(Limiter& limiter, std::chrono::steady_clock::time_point now, std::string_view dropped_message);

  Clock now_;
  std::mutex mutex_;
  Limiter ordinary_;
  Limiter debug_;
};

// The process-wide logger of log_client.
ClientLogger& process_logger();

// set_debug_logs: replaces the detailed-logs switch and logs only a change.
void set_detailed_logs(bool on);

// show_logs: opens the log folder (made when missing) with the desktop's opener;
// logsFailed when the log is unavailable or any step fails.
Status show_logs(const std::filesystem::path& log_folder);

}  // namespace vorn::client_log
