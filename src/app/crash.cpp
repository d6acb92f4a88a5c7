/*
 * Turns an abnormal end of the program into one small JSON record and, after a panic, into a fresh
 * process. Two paths write the record through write_record: panic_hook while the process dies, and
 * check_previous_run at the next start, when a leftover marker file shows that the last run did
 * not end normally. Both write the same file, so a later record replaces an earlier one.
 * panic_hook needs set_folder to have run, or it records nothing and starts no copy.
 * check_previous_run must see the old marker before a new one is written, because it compares the
 * marker's modification time.
 */
#include "app/crash.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <thread>
#include <unordered_set>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/app_dirs.hpp"
#include "base/json_file.hpp"
#include "base/json_null.hpp"
#include "base/logging.hpp"
#include "base/io.hpp"
#include "platform/job.hpp"
#include "platform/spawn.hpp"
#include "process/process.hpp"
#include "base/threads.hpp"

namespace vorn::crash {

// Set by the first panic and not cleared here; any later panic sees it and leaves the files alone.
std::atomic<bool> hook_ran{false};
// While this or installing_update is set, should_relaunch refuses, so a panic during either starts
// no new copy.
std::atomic<bool> exiting{false};
std::atomic<bool> installing_update{false};
std::mutex marker_lock;

namespace {

// Guards crash_folder, which a panicking thread may read while set-up is storing it.
std::mutex folder_mutex;
std::optional<std::filesystem::path> crash_folder;

constexpr const char* record_file = "crash.json";
constexpr const char* marker_file = "vorn.running";
constexpr std::uint64_t relaunch_quiet_ms = 60'000;

// A missing key and a null both give nothing and count as valid; any other non-string clears ok.
// It never sets ok back to true, so the caller can read several fields and test the flag once.
std::optional<std::string> optional_text(const nlohmann::json& o, const char* key, bool& ok) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) ok = false;
  else return it->get<std::string>();
  return std::nullopt;
}

// A parsed object keeps one value per key, so repeats can only be noticed during the parse. There
// is one key set for each object still open: {"a":{"a":1}} passes, while {"a":1,"a":2} is a
// duplicate.
bool has_duplicate_keys(const std::string& text) {
  std::vector<std::unordered_set<std::string>> open;
  bool duplicate = false;
  nlohmann::json::parser_callback_t cb = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) open.emplace_back();
    else if (event == E::object_end && !open.empty()) open.pop_back();
    else if (event == E::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second) duplicate = true;
    return true;
  };
  auto walked = nlohmann::json::parse(text, cb, false);
  (void)walked;
  return duplicate;
}

}  // namespace

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned time.
  return ms > 0 ? std::uint64_t(ms) : 0;
}

void set_folder(std::filesystem::path folder) {
  std::lock_guard lock(folder_mutex);
  // The first folder wins; later calls change nothing.
  if (!crash_folder) crash_folder = std::move(folder);
}

std::optional<std::filesystem::path> folder() {
  std::lock_guard lock(folder_mutex);
  return crash_folder;
}

std::string to_json_text(const CrashRecord& r) {
  nlohmann::ordered_json o;
  o["version"] = r.version;
  o["kind"] = r.kind == CrashKind::panic ? "panic" : "unclean";
  o["atMs"] = r.atMs;
  o["vorn"] = r.vorn;
  o["relaunched"] = r.relaunched;
  o["thread"] = or_null(r.thread);
  o["location"] = or_null(r.location);
  o["message"] = or_null(r.message);
  o["backtrace"] = r.backtrace;
  // With the replace handler, bytes that are not valid UTF-8 become replacement characters. By
  // default dump would throw, here in the middle of the panic hook.
  return o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<CrashRecord> read_record(const std::filesystem::path& folder) {
  std::ifstream in(folder / record_file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  nlohmann::json o = nlohmann::json::parse(text, nullptr, false);
  if (o.is_discarded() || !o.is_object() || has_duplicate_keys(text)) return std::nullopt;
  // Negative numbers and fractions fail this test. All required fields are checked for presence
  // and type first, so the conversions further down cannot throw.
  auto number = [&](const char* key) { auto it = o.find(key); return it != o.end() && it->is_number_unsigned(); };
  auto of_type = [&](const char* key, nlohmann::json::value_t t) { auto it = o.find(key); return it != o.end() && it->type() == t; };
  if (!number("version") || !number("atMs") || !of_type("kind", nlohmann::json::value_t::string) ||
      !of_type("vorn", nlohmann::json::value_t::string) || !of_type("relaunched", nlohmann::json::value_t::boolean) ||
      !of_type("backtrace", nlohmann::json::value_t::array))
    return std::nullopt;
  CrashRecord r;
  // Compared at 64 bits: 4294967297 would become 1 if it were narrowed to the record's 32-bit
  // field first.
  if (o["version"].get<std::uint64_t>() != 1) return std::nullopt;
  std::string kind = o["kind"];
  if (kind != "panic" && kind != "unclean") return std::nullopt;
  r.kind = kind == "panic" ? CrashKind::panic : CrashKind::unclean;
  r.atMs = o["atMs"].get<std::uint64_t>();
  r.vorn = o["vorn"];
  r.relaunched = o["relaunched"];
  bool ok = true;
  r.thread = optional_text(o, "thread", ok);
  r.location = optional_text(o, "location", ok);
  r.message = optional_text(o, "message", ok);
  for (const auto& frame : o["backtrace"]) {
    if (!frame.is_string()) return std::nullopt;
    r.backtrace.push_back(frame);
  }
  if (!ok) return std::nullopt;
  return r;
}

std::error_code write_record(const std::filesystem::path& folder, const CrashRecord& record) {
  // The log folder: private, as the logger makes it.
  if (std::error_code ec = app_dirs::make_private_folder(folder)) return ec;
  return json_file::write_text_atomic(folder / record_file, to_json_text(record));
}

// The time goes in as text for a reader; check_previous_run looks only at the file's modification
// time. A failed write is logged and the program goes on without a marker.
void write_running_marker(const std::filesystem::path& folder, std::uint64_t ms) {
  std::error_code ec = app_dirs::make_private_folder(folder);
  if (!ec) ec = io::write_file((folder / marker_file).c_str(), std::to_string(ms));
  if (ec) logging::warn(logging::modules::crash, "running marker not written", {logging::LogField::io(ec)});
}

std::expected<bool, std::error_code> remove_running_marker(const std::filesystem::path& folder) {
  if (::unlink((folder / marker_file).c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(io::last_error());
}

// False means either that no marker was there or that removing it failed; only the failure is
// logged.
bool log_marker_removal(const std::filesystem::path& folder) {
  auto removed = remove_running_marker(folder);
  if (!removed) {
    logging::warn(logging::modules::crash, "running marker not removed", {logging::LogField::io(removed.error())});
    return false;
  }
  return *removed;
}

void check_previous_run(const std::filesystem::path& folder, std::uint64_t now) {
  struct stat st{};
  if (::stat((folder / marker_file).c_str(), &st) == 0) {
    // Brings the file time to the unit of atMs: 1700000000 s and 250000000 ns give 1700000000250.
    std::int64_t mtime_ms = std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    std::uint64_t marker_ms = mtime_ms > 0 ? std::uint64_t(mtime_ms) : 0;
    auto previous = read_record(folder);
    // A panic record newer than the marker means that the hook did its work in that run but the
    // marker stayed, so the better record is kept. With a marker from 1000, a panic at 5000
    // explains it; a panic at 500 belongs to an earlier run and is replaced by an unclean record.
    bool explained = previous && previous->kind == CrashKind::panic && previous->atMs > marker_ms;
    if (!explained) {
      CrashRecord r;
      r.kind = CrashKind::unclean;
      // This is the time of discovery, as the moment the run ended is unknown. It also counts in
      // should_relaunch: a panic within 60 seconds of this start will not start another copy.
      r.atMs = now;
      r.vorn = VORN_VERSION;
      if (auto ec = write_record(folder, r)) logging::warn(logging::modules::crash, "crash record not written", {logging::LogField::io(ec)});
    }
  }
  // Must follow the stat above, since writing the marker renews its modification time.
  write_running_marker(folder, now);
}

bool should_relaunch(const std::optional<CrashRecord>& previous, std::uint64_t now) {
  if (exiting.load() || installing_update.load()) return false;
  if (!previous) return true;
  // If the clock went backwards the age is 0, which refuses the relaunch. With a previous record
  // at 100000, a panic at 160000 has age 60000 and relaunches; one at 159999 does not.
  std::uint64_t age = now > previous->atMs ? now - previous->atMs : 0;
  return age >= relaunch_quiet_ms;
}

// Shortens a source path so that the folders of the build machine, above all a user name, stay out
// of the record. Backslashes become slashes first, so one set of rules serves both path styles.
std::string relative_location_file(std::string_view file) {
  std::string path(file);
  for (char& c : path)
    if (c == '\\') c = '/';
  // Skips the 13 characters of the marker text and then one more folder:
  // "/x/registry/src/idx/lib/a.cpp" becomes "lib/a.cpp".
  if (auto p = path.find("registry/src/"); p != std::string::npos) {
    std::string rest = path.substr(p + 13);
    auto slash = rest.find('/');
    return slash == std::string::npos ? rest : rest.substr(slash + 1);
  }
  if (path.starts_with("src/")) return path;
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto slash = path.find('/', start);
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  auto lower = [](std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // By default the last three parts stay: "/opt/build/src/app/x.cpp" becomes "src/app/x.cpp".
  std::size_t keep_from = parts.size() >= 3 ? parts.size() - 3 : 0;
  // Looks for a home folder close enough to the end for the user name after it to be among the
  // three kept parts, and then starts behind that name: "/home/ann/x.cpp" becomes "x.cpp". At five
  // or more from the end, the name is already cut off.
  for (std::size_t back = 2; back <= 4; ++back) {
    if (parts.size() < back) break;
    std::string c = lower(parts[parts.size() - back]);
    if (c == "home" || c == "users") {
      keep_from = parts.size() - back + 2;
      break;
    }
  }
  std::string out;
  for (std::size_t i = keep_from; i < parts.size(); ++i) {
    if (!out.empty() || i > keep_from) out += '/';
    out += parts[i];
  }
  return out;
}

// Reduces the name to a short plain word, so that arbitrary text cannot enter the record through
// it: "unnamed" when there is no name, "other" for an empty one or one with other characters,
// otherwise at most 32 characters.
std::string thread_name_for_record() {
  auto name = threads::this_thread_name();
  if (!name) return "unnamed";
  if (name->empty()) return "other";
  for (char c : *name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
              c == '_';
    if (!ok) return "other";
  }
  return name->substr(0, 32);
}

// Frames are stored as offsets from the program's load address, which differs between runs:
// address 0x555555556a10 with base 0x555555554000 gives "vorn+0x2a10". Frames of other modules,
// such as the C library, are dropped, and at most 48 frames are looked at.
std::vector<std::string> capture_backtrace() {
  void* frames[48];
  int n = ::backtrace(frames, 48);
  Dl_info self{};
  if (!::dladdr(reinterpret_cast<void*>(&capture_backtrace), &self) || !self.dli_fbase) return {};
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    Dl_info info{};
    if (!::dladdr(frames[i], &info) || info.dli_fbase != self.dli_fbase) continue;
    char buf[40];
    std::snprintf(buf, sizeof buf, "vorn+0x%lx",
                  static_cast<unsigned long>(static_cast<char*>(frames[i]) - static_cast<char*>(self.dli_fbase)));
    out.emplace_back(buf);
  }
  return out;
}

std::optional<pid_t> start_fresh_copy(const std::filesystem::path& program) {
  process::Command command(program.string());
  command.env_remove("VORN_CRASH_TEST").env("VORN_AFTER_CRASH", std::to_string(::getpid()));
  // The standard streams stay on the null device. Nobody waits for the copy: it waits
  // for this process, which ends right after the panic and leaves it to the system.
  command.detached();
  auto started = process::start(command);
  if (!started) return std::nullopt;
  return started->id();
}

namespace {

// Starts a fresh copy of the program that waits for this one to end; true when it started.
bool relaunch() {
  char exe[4096];
  ssize_t len = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len <= 0) return false;
  // readlink adds no terminating NUL, so its length bounds the string.
  return start_fresh_copy(std::string(exe, std::size_t(len))).has_value();
}

std::optional<std::string> location_text(const std::source_location& where) {
  if (where.line() == 0) return std::nullopt;
  return relative_location_file(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
         std::to_string(where.column());
}

}  // namespace

void panic_hook(const panic::Info& info) {
  std::string thread = thread_name_for_record();
  // The exchange lets exactly one thread through, even when two panic at once.
  if (hook_ran.exchange(true)) {
    // A second panic records nothing; it gives the first hook time to finish.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    panic::report(info);
    return;
  }
  // The process ends after this hook: network runs must not outlive it.
  platform::kill_job_groups();
  auto backtrace = capture_backtrace();
  auto location = location_text(info.location);
  std::uint64_t now = now_ms();
  if (auto dir = folder()) {
    CrashRecord r;
    r.kind = CrashKind::panic;
    r.atMs = now;
    r.vorn = VORN_VERSION;
    // The old record has to be read before write_record replaces it. The flag is stored before the
    // copy starts, so the copy finds a finished record.
    r.relaunched = should_relaunch(read_record(*dir), now);
    r.thread = thread;
    r.location = location;
    // Only fixed messages are kept; a composed one may contain paths or other user data.
    if (info.fixed) r.message = std::string(info.message);
    r.backtrace = std::move(backtrace);
    // The record comes before the marker's removal: if the process dies in between, the next start
    // still finds the panic explained.
    bool written = !write_record(*dir, r);
    (void)remove_running_marker(*dir);
    // Without a written record the next panic would have no time to compare with, so no copy is
    // started. If the start fails, the record is written again with the flag corrected.
    if (written && r.relaunched && !relaunch()) {
      r.relaunched = false;
      (void)write_record(*dir, r);
    }
  }
  // A panic from inside the logger must not enter it again.
  if (!logging::in_logger()) {
    std::string line = "panic at " + location.value_or("unknown") + " on " + thread;
    logging::error(logging::modules::app, line);
  }
  panic::report(info);
}

void install_panic_hook() {
  panic::set_hook(&panic_hook);
  // A terminate handler does not know where the exception was thrown, so it passes an empty
  // location.
  std::set_terminate([] { panic::raise_exception(std::current_exception(), std::source_location{}); });
}

}  // namespace vorn::crash
