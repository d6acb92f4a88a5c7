#include "app/login_path.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <pwd.h>
#include <unistd.h>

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
};

State& state() {
  static State* s = new State;  // threads may still ask while the process ends
  return *s;
}

constexpr std::string_view marker = "__vorn_login_path__";

std::string login_shell() {
  if (const char* s = std::getenv("SHELL"); s && s[0] == '/') return s;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && pw->pw_shell[0] == '/') return pw->pw_shell;
  return "/bin/sh";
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
  if (value.find_first_of("\n\r\0", 0, 3) != std::string::npos) return std::nullopt;
  return value;
}

std::optional<std::string> path() {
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
