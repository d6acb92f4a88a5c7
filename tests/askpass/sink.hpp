/*
 * Collects what a test wants to look at afterwards: prompt events in one class, log lines in the
 * other. Both append under their own mutex and hand out copies, so a test can read while other
 * threads are still writing. The event class also signals a condition variable after each append,
 * which is how a test can block until an event has come.
 */
#pragma once
// A PromptEvents sink that records the three events as the user interface would
// receive them, and lets a test wait for them.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "askpass/server.hpp"
#include "base/logging.hpp"

namespace vorn::test {

struct Event {
  std::string name;
  nlohmann::ordered_json payload;
};

class RecordingEvents : public askpass::PromptEvents {
 public:
  void emit_prompt(const askpass::CredentialPrompt& prompt) override {
    nlohmann::ordered_json j;
    to_json(j, prompt);
    push({"credential-prompt", std::move(j)});
  }
  void emit_prompt_closed(std::uint32_t id) override { push({"credential-prompt-closed", id}); }
  void emit_wait(const askpass::PromptTarget& target, bool waiting) override {
    nlohmann::ordered_json j;
    askpass::wait_payload(j, target, waiting);
    push({"credential-wait", std::move(j)});
  }

  std::vector<Event> events() const {
    std::lock_guard guard(lock_);
    return events_;
  }
  std::size_t count(const std::string& name) const {
    std::lock_guard guard(lock_);
    std::size_t n = 0;
    for (const auto& e : events_) n += e.name == name;
    return n;
  }
  // Waits until at least `n` events of that name arrived; answers the n-th.
  std::optional<Event> wait_for(const std::string& name, std::size_t n = 1,
                                std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock guard(lock_);
    std::optional<Event> found;
    // The predicate runs before the first sleep, so an event that came earlier is answered at
    // once. Matches are counted from the start of the list: with n = 2 and the names A, B, A,
    // waiting for A gives the third event. Once the limit has passed the result is empty.
    arrived_.wait_for(guard, limit, [&] {
      std::size_t seen = 0;
      for (const auto& e : events_) {
        if (e.name == name && ++seen == n) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // The id of the n-th prompt event.
  std::uint32_t prompt_id(std::size_t n = 1) const {
    // Blocks for up to the default limit; 0 means that the n-th prompt did not come.
    auto e = wait_for("credential-prompt", n);
    return e ? e->payload["id"].get<std::uint32_t>() : 0;
  }

 private:
  void push(Event e) {
    {
      std::lock_guard guard(lock_);
      events_.push_back(std::move(e));
    }
    // Waiters may want different names or counts, so waking just one could leave the right one
    // asleep.
    arrived_.notify_all();
  }
  mutable std::mutex lock_;
  mutable std::condition_variable arrived_;
  std::vector<Event> events_;
};

// Every log line written while it lives, as (level, line).
class LogLines {
 public:
  LogLines()
      : capture_([this](logging::LogLevel level, std::string_view, std::string_view line) {
          std::lock_guard guard(lock_);
          lines_.emplace_back(level, std::string(line));
        }) {}
  std::vector<std::pair<logging::LogLevel, std::string>> lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }
  std::size_t count(std::string_view line) const {
    std::lock_guard guard(lock_);
    std::size_t n = 0;
    for (const auto& [level, text] : lines_) n += text == line;
    return n;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<logging::LogLevel, std::string>> lines_;
  // Declared last so that the lock and the list exist before the callback can run.
  logging::testing::Capture capture_;
};

}  // namespace vorn::test
