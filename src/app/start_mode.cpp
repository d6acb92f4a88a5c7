#include "app/start_mode.hpp"

#include "base/io.hpp"
#include "base/text.hpp"

#include <cstdlib>
#include <thread>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorn::start_mode {
namespace {

// A crashed predecessor ends within moments of starting its fresh copy.
constexpr std::chrono::milliseconds after_crash_poll{20};
constexpr std::chrono::milliseconds after_crash_limit{5000};

}  // namespace

std::optional<unsigned long> parse_pid(const std::string& value) {
  std::string_view v = value;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  unsigned long long n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + unsigned(c - '0');
    if (n > 4294967295ULL) return std::nullopt;
  }
  return static_cast<unsigned long>(n);
}

void wait_for_exit(unsigned long pid, std::chrono::milliseconds poll_every, std::chrono::milliseconds limit) {
  if (pid == 0 || pid > 0x7fffffffUL) return;  // no such process can be waited on
  auto start = std::chrono::steady_clock::now();
  // A pid file descriptor pins the process (a reused id cannot keep us waiting) and
  // turns readable once it has ended, reaped or not.
  io::UniqueFd pidfd(int(::syscall(SYS_pidfd_open, pid_t(pid), 0)));
  if (!pidfd) return;  // gone already, or not ours to wait on
  for (;;) {
    pollfd p{pidfd.get(), POLLIN, 0};
    if (::poll(&p, 1, 0) != 0) break;
    if (std::chrono::steady_clock::now() - start >= limit) break;
    std::this_thread::sleep_for(poll_every);
  }
}

std::optional<unsigned long> wait_after_crash(const ExitWait& wait) {
  const char* raw = std::getenv("VORN_AFTER_CRASH");
  if (!raw) return std::nullopt;
  std::string value = raw;
  ::unsetenv("VORN_AFTER_CRASH");
  auto pid = parse_pid(value);
  if (!pid) return std::nullopt;
  wait(*pid, after_crash_poll, after_crash_limit);
  return pid;
}

bool askpass_variables_defined() {
  return std::getenv("VORN_ASKPASS_PORT") != nullptr && std::getenv("VORN_ASKPASS_NONCE") != nullptr;
}

Mode choose(const std::vector<std::string>& args, bool askpass_variables) {
  if (args.size() == 1 && askpass_variables) return Mode::askpass;
  if (args.size() == 2 && args[0] == "--cli-path") {
    if (args[1] == "add") return Mode::launcher_add;
    if (args[1] == "remove") return Mode::launcher_remove;
  }
  return Mode::application;
}

std::string to_text(const std::string& raw) { return text::utf8_lossy(raw); }

}  // namespace vorn::start_mode
