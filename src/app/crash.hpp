#pragma once
// Crash records: a panic writes "crash.json" and starts a fresh copy of the
// program; a run that ends any other abnormal way leaves "vorn.running" behind,
// which the next start records as an unclean end.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/panic.hpp"

namespace vorn::crash {

enum class CrashKind { panic, unclean };

struct CrashRecord {
  std::uint32_t version = 1;
  CrashKind kind = CrashKind::panic;
  std::uint64_t atMs = 0;
  std::string vorn;
  bool relaunched = false;
  std::optional<std::string> thread;
  std::optional<std::string> location;
  std::optional<std::string> message;
  std::vector<std::string> backtrace;
  bool operator==(const CrashRecord&) const = default;
};

// The record as written: compact JSON with its nine keys in order.
std::string to_json_text(const CrashRecord& record);
// Reads "crash.json"; every problem (missing, malformed, version not 1) gives nothing.
std::optional<CrashRecord> read_record(const std::filesystem::path& folder);
std::error_code write_record(const std::filesystem::path& folder, const CrashRecord& record);

void check_previous_run(const std::filesystem::path& folder, std::uint64_t now_ms);
void write_running_marker(const std::filesystem::path& folder, std::uint64_t ms);
// True when a marker was removed, false when there was none.
std::expected<bool, std::error_code> remove_running_marker(const std::filesystem::path& folder);
bool log_marker_removal(const std::filesystem::path& folder);

// The log folder, set once by set-up; nothing here touches a file before that.
void set_folder(std::filesystem::path folder);
std::optional<std::filesystem::path> folder();

extern std::atomic<bool> hook_ran;
extern std::atomic<bool> exiting;
extern std::atomic<bool> installing_update;
extern std::mutex marker_lock;

std::uint64_t now_ms();

// The panic hook: writes the crash record, removes the running marker, starts a
// fresh copy unless that risks a crash loop, logs the panic line and reports it.
void panic_hook(const panic::Info& info);
// Makes panic_hook the panic hook and routes uncaught exceptions to it.
void install_panic_hook();

// Helpers of the hook, exposed for tests.
std::string relative_location_file(std::string_view file);
std::string thread_name_for_record();
std::vector<std::string> capture_backtrace();
bool should_relaunch(const std::optional<CrashRecord>& previous, std::uint64_t now_ms);
// Starts the program as the fresh copy after a panic (the hook passes the program's
// own executable): no arguments, in a new session with default signal dispositions,
// an empty signal mask and only the three standard descriptors, all on the null
// device, and this environment with VORN_AFTER_CRASH=<this process> (VORN_CRASH_TEST
// and an older VORN_AFTER_CRASH removed). The child's id; nothing when it did not start.
std::optional<pid_t> start_fresh_copy(const std::filesystem::path& program);

}  // namespace vorn::crash
