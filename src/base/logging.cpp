/*
 * Composes log lines, passes them through a level gate and a target check, then appends them to a
 * size-limited file and hands them to the registered test captures. The path is log, write_record,
 * hand_to_facility, and from there RotatingFile::write and the sinks. One process-wide Facility
 * holds the file, the captures and the gate; its mutex serialises output from different threads.
 * Until install succeeds the gate is closed, and only a live capture lets lines through.
 * RotatingFile must be opened before it is written to, and it renames the full file to a dated
 * one.
 */
#include "base/logging.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/app_dirs.hpp"
#include "base/io.hpp"

namespace vorn::logging {

std::atomic<bool> detailed_logs{false};
std::atomic<bool> log_unavailable{false};

namespace {

// Per thread, so a panic on one thread is not mistaken for one inside the logger because another
// thread happens to be logging.
thread_local bool in_logger_flag = false;

// Indexed by the numeric value of IoErrorKind, so both lists must keep the same order: NotFound is
// 0, TimedOut is 22, Uncategorized is 43.
constexpr std::array<std::string_view, 44> io_names{
    "NotFound", "PermissionDenied", "ConnectionRefused", "ConnectionReset", "HostUnreachable",
    "NetworkUnreachable", "ConnectionAborted", "NotConnected", "AddrInUse", "AddrNotAvailable", "NetworkDown",
    "BrokenPipe", "AlreadyExists", "WouldBlock", "NotADirectory", "IsADirectory", "DirectoryNotEmpty",
    "ReadOnlyFilesystem", "FilesystemLoop", "StaleNetworkFileHandle", "InvalidInput", "InvalidData", "TimedOut",
    "WriteZero", "StorageFull", "NotSeekable", "QuotaExceeded", "FileTooLarge", "ResourceBusy",
    "ExecutableFileBusy", "Deadlock", "CrossesDevices", "TooManyLinks", "InvalidFilename", "ArgumentListTooLong",
    "Interrupted", "Unsupported", "UnexpectedEof", "OutOfMemory", "InProgress", "TooManyOpenFiles",
    "InputOutputError", "Other", "Uncategorized"};

// The facility: the file (once installed) and the test captures. The level gate
// lets nothing through before install().
struct Facility {
  // Guards file and captures; the two atomics below are read without it.
  std::mutex mutex;
  std::unique_ptr<RotatingFile> file;
  // Pointers owned by the Capture objects' constructor and destructor, in order of creation.
  std::vector<testing::Capture::Sink*> captures;
  // Zero lies below LogLevel::error, which is 1, so even errors are stopped until install raises
  // it.
  std::atomic<int> max_level{0};
  std::atomic<int> capture_count{0};
};

Facility& facility() {
  static Facility* f = new Facility;  // never destroyed: threads may log during exit
  return *f;
}

// The "::" matters: "vorn_lib::git" passes, while a longer name such as "vorn_library" does not.
bool target_passes(std::string_view target) {
  return target == "vorn_lib" || target.starts_with("vorn_lib::");
}

// Pads to two digits, 7 becoming "07", which also makes rotated file names sort by time.
std::string two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// Uses localtime_r because several threads may ask for the time at once, and localtime shares one
// static buffer.
std::tm local_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Builds the whole text before taking the lock, then writes it in one call so that lines from
// different threads do not mix. The sinks get the bare line without the date, level and target
// prefix.
void hand_to_facility(LogLevel level, std::string_view target, std::string_view line) {
  Facility& f = facility();
  if (!target_passes(target)) return;
  std::tm tm = local_now();
  std::string out;
  out.reserve(line.size() + 64);
  out += '[' + std::to_string(tm.tm_year + 1900) + '-' + two(tm.tm_mon + 1) + '-' + two(tm.tm_mday) + "][";
  out += two(tm.tm_hour) + ':' + two(tm.tm_min) + ':' + two(tm.tm_sec) + "][";
  out += level_name(level);
  out += "][";
  out += target;
  out += "] ";
  out += line;
  out += '\n';
  std::lock_guard lock(f.mutex);
  if (f.file) (void)f.file->write(out);
  // Sinks run with the mutex held, so a sink must not log or create a Capture itself: the mutex is
  // not recursive.
  for (auto* sink : f.captures) (*sink)(level, target, line);
}

}  // namespace

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::error: return "ERROR";
    case LogLevel::warn: return "WARN";
    case LogLevel::info: return "INFO";
    case LogLevel::debug: return "DEBUG";
    case LogLevel::trace: return "TRACE";
  }
  return "TRACE";
}

std::string_view io_error_name(IoErrorKind kind) {
  auto i = std::size_t(kind);
  // A value outside the table falls back to the last name instead of reading past the end.
  return i < io_names.size() ? io_names[i] : "Uncategorized";
}

// Several errno values may share a kind, as EACCES and EPERM do; a value without a case becomes
// Uncategorized. On Linux EWOULDBLOCK equals EAGAIN, so a separate case for it would not compile.
IoErrorKind io_error_kind(int e) {
  using K = IoErrorKind;
  switch (e) {
    case ENOENT: return K::NotFound;
    case EACCES: case EPERM: return K::PermissionDenied;
    case ECONNREFUSED: return K::ConnectionRefused;
    case ECONNRESET: return K::ConnectionReset;
    case EHOSTUNREACH: return K::HostUnreachable;
    case ENETUNREACH: return K::NetworkUnreachable;
    case ECONNABORTED: return K::ConnectionAborted;
    case ENOTCONN: return K::NotConnected;
    case EADDRINUSE: return K::AddrInUse;
    case EADDRNOTAVAIL: return K::AddrNotAvailable;
    case ENETDOWN: return K::NetworkDown;
    case EPIPE: return K::BrokenPipe;
    case EEXIST: return K::AlreadyExists;
    case EAGAIN: return K::WouldBlock;
    case ENOTDIR: return K::NotADirectory;
    case EISDIR: return K::IsADirectory;
    case ENOTEMPTY: return K::DirectoryNotEmpty;
    case EROFS: return K::ReadOnlyFilesystem;
    case ELOOP: return K::FilesystemLoop;
    case ESTALE: return K::StaleNetworkFileHandle;
    case EINVAL: return K::InvalidInput;
    case ETIMEDOUT: return K::TimedOut;
    case ENOSPC: return K::StorageFull;
    case ESPIPE: return K::NotSeekable;
    case EDQUOT: return K::QuotaExceeded;
    case EFBIG: return K::FileTooLarge;
    case EBUSY: return K::ResourceBusy;
    case ETXTBSY: return K::ExecutableFileBusy;
    case EDEADLK: return K::Deadlock;
    case EXDEV: return K::CrossesDevices;
    case EMLINK: return K::TooManyLinks;
    case ENAMETOOLONG: return K::InvalidFilename;
    case E2BIG: return K::ArgumentListTooLong;
    case EINTR: return K::Interrupted;
    case ENOSYS: case EOPNOTSUPP: return K::Unsupported;
    case ENOMEM: return K::OutOfMemory;
    case EINPROGRESS: return K::InProgress;
    case EMFILE: case ENFILE: return K::TooManyOpenFiles;
    case EIO: return K::InputOutputError;
    default: return K::Uncategorized;
  }
}

IoErrorKind io_error_kind(const std::error_code& ec) {
  // Only these two categories carry errno values here; another category's numbers mean something
  // else and become Other.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return io_error_kind(ec.value());
  return IoErrorKind::Other;
}

void format_value(const LogField& field, std::string& line) {
  switch (field.type) {
    case LogField::Type::Kind: {
      std::string_view name = VornErrorKind::from_byte(std::uint8_t(field.number)).name();
      // A byte whose kind has no name still leaves a visible word in the line.
      line += name.empty() ? std::string_view("unknown") : name;
      break;
    }
    case LogField::Type::Io: line += io_error_name(IoErrorKind(field.number)); break;
    case LogField::Type::Status: line += "status " + std::to_string(field.number); break;
    case LogField::Type::Text: line += field.text; break;
    case LogField::Type::Millis: line += std::to_string(field.number) + " ms"; break;
    case LogField::Type::Count: line += std::to_string(field.number); break;
  }
}

// Turns the path into a module path by dropping everything up to the first "src" and joining the
// rest with "::". "src/git/net" gives "vorn_lib::git::net", "src/library/mod" gives
// "vorn_lib::library", and "src/lib" gives plain "vorn_lib". A path that does not fit falls back
// to "vorn_lib", so its lines still pass target_passes.
std::string target_for_source(std::string_view source_file) {
  std::string file(source_file);
  std::replace(file.begin(), file.end(), '\\', '/');
  // Absolute paths, by drive letter or leading slash, would put machine-specific folders into the
  // target.
  if ((file.size() > 1 && file[1] == ':') || (!file.empty() && file[0] == '/')) return "vorn_lib";
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = file.find('/', start);
    // At the last part slash is npos, and substr cuts the oversized count to the end of the
    // string.
    parts.push_back(file.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  auto src = std::find(parts.begin(), parts.end(), "src");
  if (src != parts.end()) {
    if (src + 1 == parts.end()) return "vorn_lib";
    parts.erase(parts.begin(), src + 1);
  }
  std::string& last = parts.back();
  if (last.ends_with(".cpp")) last.resize(last.size() - 4);
  // These names stand for their folder, so the last part is dropped; alone they mean the root
  // module.
  if (last == "main" || last == "mod" || last == "lib") {
    parts.pop_back();
    if (parts.empty()) return "vorn_lib";
  }
  std::string target = "vorn_lib";
  for (const auto& p : parts) {
    // An empty part, from a doubled slash for example, or a character outside lowercase letters,
    // digits and underscore rejects the whole path.
    if (p.empty() || !std::all_of(p.begin(), p.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        }))
      return "vorn_lib";
    target += "::" + p;
  }
  return target;
}

void write_record(std::string_view target, LogLevel level, std::string_view message,
                  std::span<const LogField> fields) {
  std::string line(message);
  if (!fields.empty()) {
    // The separator appears only when there are fields, so a reader can split the fixed message
    // from the values at the first 0x1F, provided the message holds none.
    line += '\x1f';
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i) line += ", ";
      format_value(fields[i], line);
    }
  }
  Facility& f = facility();
  bool captured = f.capture_count.load(std::memory_order_acquire) > 0;
  // A live capture opens the gate even before install; file is then null and only the sinks
  // receive the line.
  if (int(level) > f.max_level.load(std::memory_order_acquire) && !captured) return;
  // Trace lines are dropped even when a capture is alive.
  if (int(level) > int(LogLevel::debug)) return;
  // The earlier value is put back rather than false, so a nested call does not clear the flag
  // while the outer one is still logging.
  bool was = in_logger_flag;
  in_logger_flag = true;
  hand_to_facility(level, target, line);
  in_logger_flag = was;
}

void log(const Module& module, LogLevel level, std::string_view message, std::span<const LogField> fields) {
  write_record(module.target(), level, message, fields);
}

bool in_logger() { return in_logger_flag; }

// Splits from the right at the last two colons. For "app-1a2b.js:10:5" they stand at 14 and 11,
// giving name "app-1a2b.js", line "10" and column "5". The result is a view of the caller's text
// and lives no longer than it.
std::optional<std::string_view> script_location(std::string_view text) {
  if (text.size() > 96) return std::nullopt;
  auto last = text.rfind(':');
  // Rejecting a colon at position 0 also keeps last - 1 below from wrapping round.
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  auto middle = text.rfind(':', last - 1);
  if (middle == std::string_view::npos) return std::nullopt;
  std::string_view name = text.substr(0, middle);
  std::string_view line = text.substr(middle + 1, last - middle - 1);
  std::string_view column = text.substr(last + 1);
  auto digits = [](std::string_view part) {
    return !part.empty() && part.size() <= 7 &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(line) || !digits(column) || !name.ends_with(".js")) return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - 3);
  // The allowed characters include no slash, colon or space, so neither a folder path nor free
  // text can get into the log this way.
  bool stem_ok = !stem.empty() && stem.size() <= 80 && std::all_of(stem.begin(), stem.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
  if (!stem_ok) return std::nullopt;
  return text;
}

// Opens the file before touching the facility, so a failure leaves the gate and any earlier file
// as they were. An empty folder counts as a failure without trying to open anything.
bool install(const std::filesystem::path& log_folder) {
  Facility& f = facility();
  auto file = std::make_unique<RotatingFile>(log_folder);
  std::error_code ec = log_folder.empty() ? std::make_error_code(std::errc::no_such_file_or_directory) : file->open();
  if (ec) {
    log_unavailable.store(true);
    std::fputs("warning: log file unavailable\n", stderr);
    return false;
  }
  {
    std::lock_guard lock(f.mutex);
    f.file = std::move(file);
  }
  // Raised last, so that a line let through by the new level finds the file already in place.
  f.max_level.store(int(LogLevel::debug), std::memory_order_release);
  return true;
}

// --- RotatingFile ---------------------------------------------------------

RotatingFile::RotatingFile(std::filesystem::path folder, std::uintmax_t limit, Clock clock)
    : folder_(std::move(folder)), limit_(limit), clock_(clock ? std::move(clock) : Clock(local_now)) {}

// A file already at the limit is rotated, which also opens a fresh one; otherwise the file is
// opened for appending and size_ starts from its present length. When file_size fails, as for a
// missing file, the second branch creates it.
std::error_code RotatingFile::open() {
  // The lines name repositories: the folder and its files are the user's alone.
  if (std::error_code made = app_dirs::make_private_folder(folder_)) return made;
  std::error_code ec;
  std::uintmax_t existing = std::filesystem::file_size(current_path(), ec);
  if (!ec && existing >= limit_) {
    if (auto r = rotate()) return r;
  } else {
    // O_NOFOLLOW refuses a symbolic link in place of the log, and O_APPEND keeps earlier lines.
    fd_.reset(::open(current_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_) return io::last_error();
    struct stat st{};
    // Checked on the open descriptor rather than the path, so the answer concerns the very file
    // that will be written.
    if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      fd_.reset();
      return std::make_error_code(std::errc::is_a_directory);
    }
    // A file an earlier version made readable by others is tightened.
    if ((st.st_mode & 0777) != 0600) ::fchmod(fd_.get(), 0600);
    size_ = std::uintmax_t(st.st_size);
  }
  prune(kept_dated_files);
  return {};
}

std::error_code RotatingFile::write(std::string_view text) {
  if (!fd_) return std::make_error_code(std::errc::bad_file_descriptor);
  // With the default limit, 999,950 bytes plus a line of 100 rotates first. An empty file takes
  // even a line longer than the limit, since rotating would not make more room.
  if (size_ > 0 && size_ + text.size() > limit_) {
    if (auto ec = rotate()) return ec;
  }
  auto ec = io::write_all(fd_.get(), text);
  // Counted only after a complete write; size_ is tracked here instead of asking the system for
  // each line.
  if (!ec) size_ += text.size();
  return ec;
}

std::error_code RotatingFile::rotate() {
  // Leaves three dated files, so the one renamed below makes four again.
  prune(kept_dated_files - 1);
  fd_.reset();
  std::tm tm = clock_();
  std::string stamp = std::to_string(tm.tm_year + 1900) + '-' + two(tm.tm_mon + 1) + '-' + two(tm.tm_mday) + '_' +
                      two(tm.tm_hour) + '-' + two(tm.tm_min) + '-' + two(tm.tm_sec);
  std::filesystem::path target = folder_ / ("vorn_" + stamp + ".log");
  // Two rotations within one second would share a name, and rename would replace the older file; a
  // suffix _1, _2 and so on avoids that.
  for (int n = 1; std::filesystem::exists(target); ++n)
    target = folder_ / ("vorn_" + stamp + "_" + std::to_string(n) + ".log");
  std::error_code ec;
  std::filesystem::rename(current_path(), target, ec);
  if (ec) return ec;
  fd_.reset(::open(current_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd_) return io::last_error();
  size_ = 0;
  return {};
}

// Deletes the oldest dated files until keep remain: with six files and keep 4, indexes 0 and 1 go.
// The current "vorn.log" is never a candidate, because it lacks the underscore of the prefix.
void RotatingFile::prune(int keep) {
  std::vector<std::pair<std::string, std::filesystem::path>> dated;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with("vorn_")) continue;
    std::string_view ending = name.ends_with(".log.bak") ? ".log.bak" : name.ends_with(".log") ? ".log" : "";
    if (ending.empty()) continue;
    dated.emplace_back(name.substr(5, name.size() - 5 - ending.size()), entry.path());
  }
  if (int(dated.size()) <= keep) return;
  // The key is the name without prefix and ending, and its zero-padded stamp runs from year to
  // second, so text order is time order for different seconds.
  std::sort(dated.begin(), dated.end());
  for (std::size_t i = 0; i + std::size_t(keep) < dated.size(); ++i) std::filesystem::remove(dated[i].second, ec);
}

// --- test capture -----------------------------------------------------------

testing::Capture::Capture(Sink sink) {
  Facility& f = facility();
  std::lock_guard lock(f.mutex);
  f.captures.push_back(new Sink(std::move(sink)));
  f.capture_count.fetch_add(1);
}

// Removes the newest entry, so captures must end in the reverse order of their creation, as nested
// scopes do.
testing::Capture::~Capture() {
  Facility& f = facility();
  std::lock_guard lock(f.mutex);
  delete f.captures.back();
  f.captures.pop_back();
  f.capture_count.fetch_sub(1);
}

}  // namespace vorn::logging
