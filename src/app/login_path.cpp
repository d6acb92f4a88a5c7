#include "app/login_path.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

#include "base/io.hpp"
#include "base/replace_file.hpp"
#include "platform/login_shell.hpp"
#include "process/process.hpp"
#include "base/threads.hpp"

namespace vorn::login_path {
namespace {

struct State {
  std::once_flag value_once;
  std::optional<std::string> value;
  std::once_flag deadline_once;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::mutex mutex;
  bool ready = false;
  std::condition_variable signal;
  std::atomic<bool> value_set{false};
  std::atomic<bool> deadline_set{false};
  // The previous run's PATH and its file, set once before the thread starts.
  std::once_flag remembered_once;
  std::optional<std::string> remembered;
  std::filesystem::path remembered_file;
  std::atomic<bool> remembered_set{false};
};

State& state() {
  static State* s = new State;  // threads may still ask while the process ends
  return *s;
}

constexpr std::string_view marker = "__vorn_login_path__";

std::string login_shell() {
  const char* shell = std::getenv("SHELL");
  return platform::login_shell_candidates(shell ? std::optional<std::string_view>(shell) : std::nullopt).front();
}

}  // namespace

namespace {

// A PATH read back is one line of text.
bool usable(std::string_view value) { return !value.empty() && value.find_first_of("\n\r\0", 0, 3) == std::string::npos; }

// The PATH this process was started with: the login shell's answer depends on it, so a
// remembered answer is only used by a run started with the same one.
std::string inherited_path() {
  const char* path = std::getenv("PATH");
  return path ? path : "";
}

// The remembered file: the inherited PATH on the first line, the login shell's on the second.
std::string remembered_text(std::string_view login) { return inherited_path() + "\n" + std::string(login); }

std::optional<std::string> remembered_login(std::string_view text) {
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos || text.substr(0, newline) != inherited_path()) return std::nullopt;
  std::string_view login = text.substr(newline + 1);
  if (!usable(login)) return std::nullopt;
  return std::string(login);
}

}  // namespace

std::optional<std::string> read_from_login_shell(int limit_seconds) {
  // Profile scripts may print their own text: the PATH is taken from between two markers.
  process::Command cmd(login_shell());
  cmd.args({"-l", "-c"}).arg("printf '%s%s%s' " + std::string(marker) + " \"$PATH\" " + std::string(marker));
  cmd.stdout_io(process::Stdio::pipe);
  auto out = process::run(std::move(cmd), std::nullopt, limit_seconds);
  if (!out || !*out) return std::nullopt;
  const std::string& text = **out;
  auto first = text.find(marker);
  if (first == std::string::npos) return std::nullopt;
  auto start = first + marker.size();
  auto last = text.find(marker, start);
  if (last == std::string::npos || last == start) return std::nullopt;
  std::string value = text.substr(start, last - start);
  if (!usable(value)) return std::nullopt;
  return value;
}

std::optional<std::string> path() {
  State& s = state();
  if (s.value_set.load(std::memory_order_acquire)) return s.value;
  if (s.remembered_set.load(std::memory_order_acquire)) return s.remembered;
  return fresh_path();
}

void remember_in(const std::filesystem::path& file) {
  State& s = state();
  std::call_once(s.remembered_once, [&] {
    s.remembered_file = file;
    if (auto text = io::read_regular_file(file.c_str(), 1 << 16)) s.remembered = remembered_login(*text);
    s.remembered_set.store(s.remembered.has_value(), std::memory_order_release);
  });
}

std::optional<std::string> fresh_path() {
  State& s = state();
  if (s.value_set.load(std::memory_order_acquire)) return s.value;
  if (!s.deadline_set.load(std::memory_order_acquire)) return std::nullopt;
  std::unique_lock lock(s.mutex);
  while (!s.ready) {
    auto now = std::chrono::steady_clock::now();
    if (now >= *s.deadline) {
      s.ready = true;
      break;
    }
    s.signal.wait_until(lock, *s.deadline);
  }
  lock.unlock();
  if (s.value_set.load(std::memory_order_acquire)) return s.value;
  return std::nullopt;
}

void mark_ready() {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (s.ready) return;
    s.ready = true;
  }
  s.signal.notify_all();
}

bool set_deadline(std::chrono::steady_clock::time_point deadline) {
  State& s = state();
  bool stored = false;
  std::call_once(s.deadline_once, [&] {
    s.deadline = deadline;
    s.deadline_set.store(true, std::memory_order_release);
    stored = true;
  });
  return stored;
}

void start() {
  try {
    threads::spawn("login-path", [] {
      State& s = state();
      if (auto value = read_from_login_shell(3)) {
        // Kept for the next run's first git commands; a failed write only costs
        // that run the wait.
        if (!s.remembered_file.empty() && value != s.remembered) {
          std::error_code ignored;
          std::filesystem::create_directories(s.remembered_file.parent_path(), ignored);
          // Another copy of the program may write it at the same time.
          io::replace_file(s.remembered_file, remembered_text(*value),
                           {.temporary = io::unique_temporary_name(s.remembered_file.filename().string())});
        }
        std::call_once(s.value_once, [&] {
          s.value = std::move(value);
          s.value_set.store(true, std::memory_order_release);
        });
      }
      mark_ready();
    }).detach();
  } catch (const std::system_error&) {
    mark_ready();
  }
}

}  // namespace vorn::login_path
