#pragma once
// Terminals started in-process with an outlet that records what they send.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "terminal/registry.hpp"

namespace vorn::test {

class Recorder {
 public:
  // What the output channel answers; a test may hold a send inside `on_output`.
  std::function<bool(const terminal::Bytes&)> on_output = [](const terminal::Bytes&) { return true; };

  terminal::Outlet outlet() {
    return {[this](terminal::Bytes&& batch) {
              bool ok = on_output(batch);
              {
                std::lock_guard lock(mutex_);
                if (ok) batches_.push_back(std::move(batch));
              }
              changed_.notify_all();
              return ok;
            },
            [this](const nlohmann::ordered_json& message) {
              {
                std::lock_guard lock(mutex_);
                exits_.push_back(nlohmann::json::parse(message.dump()));
              }
              changed_.notify_all();
              return true;
            }};
  }

  // Waits until the check holds (true) or a minute has passed (false).
  bool wait(const std::function<bool()>& check) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), check);
  }
  bool wait_text(const std::string& text) {
    return wait([&] { return text_locked().find(text) != std::string::npos; });
  }
  bool wait_exit() {
    return wait([&] { return !exits_.empty(); });
  }

  std::string text() {
    std::lock_guard lock(mutex_);
    return text_locked();
  }
  std::size_t bytes() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& b : batches_) n += b.size();
    return n;
  }
  std::vector<terminal::Bytes> batches() {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  std::vector<nlohmann::json> exits() {
    std::lock_guard lock(mutex_);
    return exits_;
  }
  // Used inside wait() checks, with the lock held.
  std::size_t batch_count_locked() const { return batches_.size(); }
  std::size_t bytes_locked() const {
    std::size_t n = 0;
    for (const auto& b : batches_) n += b.size();
    return n;
  }
  std::size_t exit_count_locked() const { return exits_.size(); }

 private:
  std::string text_locked() const {
    std::string out;
    for (const auto& b : batches_) out.append(b.begin(), b.end());
    return out;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<terminal::Bytes> batches_;
  std::vector<nlohmann::json> exits_;
};

// A registry whose terminals all close at the end of the test.
struct Terms {
  terminal::Terminals t;
  ~Terms() { terminal::close_at_exit(t); }
};

inline terminal::ChildSpec sh(const std::string& script, const std::string& shell = "/bin/sh") {
  return {shell, {"-c", script}, {{"PATH", "/usr/bin:/bin"}, {"HOME", "/"}}};
}

// Starts a terminal; fails the test (answering 0) when it does not open.
inline std::uint32_t open_terminal(terminal::Terminals& terminals, const std::filesystem::path& repo,
                                   const terminal::ChildSpec& spec, Recorder& recorder, std::uint16_t cols = 80,
                                   std::uint16_t rows = 24) {
  auto opened = terminal::start_session(terminals, repo, spec, "t", cols, rows, recorder.outlet(), terminals.epoch());
  EXPECT_TRUE(opened.has_value());
  return opened ? opened->id : 0;
}

}  // namespace vorn::test
