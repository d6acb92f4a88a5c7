#pragma once
// The program's one diagnostic log: a level, a fixed message, typed fields, and the
// target of the module that writes the line. Modules are declared below by name, so
// a file can move without changing the target of its lines.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"
#include "base/io.hpp"

namespace vorn::logging {

enum class LogLevel : std::uint8_t { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };
std::string_view level_name(LogLevel level);  // "ERROR", "WARN", ...

// The category of an operating-system or file failure, in its fixed numeric order.
enum class IoErrorKind : std::uint8_t {
  NotFound, PermissionDenied, ConnectionRefused, ConnectionReset, HostUnreachable, NetworkUnreachable,
  ConnectionAborted, NotConnected, AddrInUse, AddrNotAvailable, NetworkDown, BrokenPipe, AlreadyExists,
  WouldBlock, NotADirectory, IsADirectory, DirectoryNotEmpty, ReadOnlyFilesystem, FilesystemLoop,
  StaleNetworkFileHandle, InvalidInput, InvalidData, TimedOut, WriteZero, StorageFull, NotSeekable,
  QuotaExceeded, FileTooLarge, ResourceBusy, ExecutableFileBusy, Deadlock, CrossesDevices, TooManyLinks,
  InvalidFilename, ArgumentListTooLong, Interrupted, Unsupported, UnexpectedEof, OutOfMemory, InProgress,
  TooManyOpenFiles, InputOutputError, Other, Uncategorized,
};
std::string_view io_error_name(IoErrorKind kind);
IoErrorKind io_error_kind(int errno_value);
IoErrorKind io_error_kind(const std::error_code& ec);

// One typed value of a log line. Text fields borrow their text for the call.
struct LogField {
  enum class Type : std::uint8_t { Kind, Io, Status, Text, Millis, Count };
  Type type;
  std::uint64_t number = 0;
  std::string_view text;

  static LogField kind(VornErrorKind k) { return {Type::Kind, k.byte(), {}}; }
  static LogField kind(const CommandError& e) { return kind(e.kind()); }
  static LogField io(IoErrorKind k) { return {Type::Io, std::uint64_t(k), {}}; }
  static LogField io(const std::error_code& ec) { return io(io_error_kind(ec)); }
  static LogField status(std::uint16_t code) { return {Type::Status, code, {}}; }
  static LogField text_of(std::string_view t) { return {Type::Text, 0, t}; }
  static LogField millis(std::uint64_t ms) { return {Type::Millis, ms, {}}; }
  static LogField count(std::uint32_t n) { return {Type::Count, n, {}}; }
};

// Appends a field as a log line prints it.
void format_value(const LogField& field, std::string& line);

// The module path a source file logs under ("src/git/net.cpp" -> "vorn_lib::git::net").
std::string target_for_source(std::string_view source_file);

// A module of the program as its log lines name it, by its source path without
// extension ("src/git/net"); its target comes from that name (target_for_source).
class Module {
 public:
  explicit constexpr Module(std::string_view source) : source_(source) {}
  constexpr std::string_view source() const { return source_; }
  std::string target() const { return target_for_source(source_); }

 private:
  std::string_view source_;
};

// Every module that writes log lines. Several files may share one module: the
// set-up sequence logs as the application's root module, for example.
namespace modules {
inline constexpr Module app{"src/app"};          // start record, git's version, the panic line
inline constexpr Module lib{"src/lib"};          // set-up and the event loops
inline constexpr Module client{"src/client"};    // the user interface's own reports
inline constexpr Module logging{"src/logging"};  // the log's own lines
inline constexpr Module commands{"src/commands"};
inline constexpr Module launch{"src/launch"};
inline constexpr Module crash{"src/crash"};
inline constexpr Module appearance{"src/appearance"};
inline constexpr Module file_menu{"src/file_menu"};
inline constexpr Module settings{"src/settings"};
inline constexpr Module profile_sync{"src/profile_sync"};
inline constexpr Module profiles{"src/profiles"};
inline constexpr Module github_cache{"src/github/cache"};
inline constexpr Module avatar_disk{"src/avatar/disk"};
inline constexpr Module avatar_fetch{"src/avatar/fetch"};
inline constexpr Module library{"src/library/mod"};
inline constexpr Module library_ops{"src/library/ops"};
inline constexpr Module quit{"src/quit/mod"};
inline constexpr Module cli{"src/cli/mod"};
inline constexpr Module cli_launcher{"src/cli/launcher"};
inline constexpr Module git_net{"src/git/net"};
inline constexpr Module git_global_rules{"src/git/global_rules"};
inline constexpr Module git_ops{"src/git/ops"};
inline constexpr Module git_compose_commit{"src/git/compose_commit"};
inline constexpr Module graph_cache{"src/graph/cache"};
inline constexpr Module graph_commit_graph{"src/graph/commit_graph"};
inline constexpr Module git_hooks_tracer{"src/git/hooks/tracer"};
inline constexpr Module watch{"src/watch/mod"};
inline constexpr Module watch_debounce{"src/watch/debounce"};
inline constexpr Module askpass_server{"src/askpass/server"};
inline constexpr Module bridge{"src/bridge"};
inline constexpr Module shell{"src/shell"};
inline constexpr Module ai_explain_cache{"src/ai/explain_cache"};
}  // namespace modules

// Composes the line (message, then 0x1F and the fields joined by ", ") and hands
// it to the file logger under the given target.
void write_record(std::string_view target, LogLevel level, std::string_view message,
                  std::span<const LogField> fields = {});

// The one log call: the line under the module's target.
void log(const Module& module, LogLevel level, std::string_view message, std::span<const LogField> fields = {});
inline void log(const Module& module, LogLevel level, std::string_view message,
                std::initializer_list<LogField> fields) {
  log(module, level, message, std::span<const LogField>(fields.begin(), fields.size()));
}

inline void error(const Module& m, std::string_view message, std::initializer_list<LogField> f = {}) {
  log(m, LogLevel::error, message, f);
}
inline void warn(const Module& m, std::string_view message, std::initializer_list<LogField> f = {}) {
  log(m, LogLevel::warn, message, f);
}
inline void info(const Module& m, std::string_view message, std::initializer_list<LogField> f = {}) {
  log(m, LogLevel::info, message, f);
}
// Writes only while the detailed-logs switch is on.
inline void debug(const Module& m, std::string_view message, std::initializer_list<LogField> f = {});

// Opens "vorn.log" in the log folder and lets lines through from now on. On failure
// sets log_unavailable and prints a warning on standard error. Returns success.
bool install(const std::filesystem::path& log_folder);

// The text unchanged when it is a script location the page may report
// ("app-1a2b.js:10:5": a bare ".js" file name, a line and a column), else nothing.
std::optional<std::string_view> script_location(std::string_view text);

// The detailed-logs switch: callers skip their debug lines while it is off.
extern std::atomic<bool> detailed_logs;
// Set once when the file logger could not be registered.
extern std::atomic<bool> log_unavailable;
// True while this thread is inside the logger (the panic hook must not re-enter it).
bool in_logger();

inline void debug(const Module& m, std::string_view message, std::initializer_list<LogField> f) {
  if (detailed_logs.load(std::memory_order_relaxed)) log(m, LogLevel::debug, message, f);
}

// The size-limited file with dated rotation that install() uses; separate so it
// can be exercised on its own folder.
class RotatingFile {
 public:
  static constexpr std::uintmax_t default_limit = 1'000'000;
  static constexpr int kept_dated_files = 4;
  using Clock = std::function<std::tm()>;  // local time, for rotated names

  RotatingFile(std::filesystem::path folder, std::uintmax_t limit = default_limit, Clock clock = {});
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Creates the folder and the file (appending), rotating first when it is full.
  std::error_code open();
  // Writes one whole line, rotating first when it would pass the limit.
  std::error_code write(std::string_view text);
  std::filesystem::path current_path() const { return folder_ / "vorn.log"; }

 private:
  std::error_code rotate();
  void prune(int keep);
  std::filesystem::path folder_;
  std::uintmax_t limit_;
  Clock clock_;
  io::UniqueFd fd_;
  std::uintmax_t size_ = 0;
};

namespace testing {
// While alive, every line that passes the filters is also handed to the callback
// (after install() or without it), so tests can read what was logged.
class Capture {
 public:
  using Sink = std::function<void(LogLevel, std::string_view target, std::string_view line)>;
  explicit Capture(Sink sink);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
};
}  // namespace testing

}  // namespace vorn::logging
