#pragma once
// The registry of running terminals (managed state "terminals"), the start of a
// terminal, and what drives one: input, resize, acknowledgements, close, and closing
// many at once (at exit, on a page load of the main window, before a worktree goes).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "terminal/env.hpp"
#include "terminal/session.hpp"

namespace vorn::terminal {

// Sizes, inclusive.
inline constexpr std::uint16_t min_cols = 2, max_cols = 1000, min_rows = 1, max_rows = 500;
inline constexpr std::size_t max_terminals = 64, max_repo_terminals = 8;
inline constexpr std::chrono::milliseconds close_all_wait{250};

struct Registry {
  std::mutex mutex;
  std::map<std::uint32_t, std::shared_ptr<Session>> sessions;
  // Opens that passed the limit checks and are still starting, by canonical path.
  std::map<std::filesystem::path, std::uint32_t> pending_opens;
  // Raised each time all terminals are taken for closing.
  std::uint64_t epoch = 0;
};

using SessionList = std::vector<std::shared_ptr<Session>>;

class Terminals {
 public:
  const std::shared_ptr<Registry> registry = std::make_shared<Registry>();
  std::atomic<std::uint32_t> next_id{0};
  // Runs in every start after the limit checks, before the terminal is made (tests
  // hold starts there).
  std::function<void()> on_start_reserved;

  // The epoch now, read when an open arrives.
  std::uint64_t epoch() const;
  std::shared_ptr<Session> get(std::uint32_t id) const;
  // With the registry's lock held by the caller: raises the epoch and empties the
  // registry, answering every record.
  static SessionList take_all(Registry& locked);
  // Takes out, under the lock, the records whose repository is this canonical path.
  SessionList take_repo(const std::filesystem::path& repo);
};

struct ChildSpec {
  std::string program;  // absolute
  std::vector<std::string> args;
  EnvList env;           // the child's whole environment
};

struct Opened {
  std::uint32_t id = 0;
  std::string title;
};

// The child process was not created.
struct SpawnFailure {
  std::error_code error;
};

using StartError = std::variant<CommandError, SpawnFailure>;

// Checks the size, the work tree and the limits, starts the child on a new pseudo
// terminal in the canonical repository folder, registers the terminal under a new
// id and starts its threads. `epoch` is the registry's epoch when the open arrived:
// when all terminals were taken since, the open fails with terminalFailed.
std::expected<Opened, StartError> start_session(Terminals& terminals, const std::filesystem::path& path,
                                                const ChildSpec& spec, std::string title, std::uint16_t cols,
                                                std::uint16_t rows, Outlet outlet, std::uint64_t epoch);

// The commands' bodies.
Result<bool> write(const Terminals& terminals, std::uint32_t id, std::string_view data, bool binary);
Result<bool> resize(const Terminals& terminals, std::uint32_t id, std::uint16_t cols, std::uint16_t rows);
void ack(const Terminals& terminals, std::uint32_t id, std::uint32_t bytes);
bool close(Terminals& terminals, std::uint32_t id);

// How close_all waits; tests inject a clock.
struct CloseClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // Waits on the condition until woken or the deadline.
  std::function<void(std::condition_variable&, std::unique_lock<std::mutex>&, std::chrono::steady_clock::time_point)>
      wait_until = [](std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                      std::chrono::steady_clock::time_point deadline) { cv.wait_until(lock, deadline); };
};

// Closes every record (dropping each master at once), then waits for their children
// against one deadline, 250 ms after the last close. Neither removes nor releases them.
void close_all(const SessionList& sessions, const CloseClock& clock = {});

// Takes all terminals and closes them on a thread of its own, without waiting.
void close_all_detached(Terminals& terminals);

enum class PageLoad { started, finished };
// The page-load handler: the start of a page load of the window "main" closes every
// terminal (and fails opens still starting); everything else is ignored.
void on_main_page_load(Terminals* terminals, std::string_view label, PageLoad event);

// At exit: takes every terminal and closes them all, waiting at most 250 ms in all.
void close_at_exit(Terminals& terminals);

// Before a worktree is removed: its terminals leave the registry and are closed.
void close_repo(Terminals& terminals, const std::filesystem::path& canonical_repo);

}  // namespace vorn::terminal
