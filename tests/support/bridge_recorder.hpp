#pragma once
// A page that records what the back end sends it, for tests of the bridge and
// the command layer.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/port.hpp"

namespace vorn::test {

class RecordingSink : public bridge::Sink {
 public:
  void deliver(std::string message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(nlohmann::json::parse(message));
    changed_.notify_all();
  }
  void close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // Closed as well: a replaced page's connection ends too.
  void replaced() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    replaced_ = true;
    changed_.notify_all();
  }

  // The first message that matches, waiting up to the limit.
  std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    std::optional<nlohmann::json> found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& m : messages_) {
        if (match(m)) {
          found = m;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // The answer to call `id`; a null JSON when none came in time.
  nlohmann::json answer(int id, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto m = wait_for([id](const nlohmann::json& j) { return j.contains("id") && j["id"] == id; }, limit);
    return m ? *m : nlohmann::json();
  }
  bool wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return closed_; });
  }
  std::vector<nlohmann::json> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // Whether it ended because a newer page of its window took its place.
  bool was_replaced() const {
    std::lock_guard lock(mutex_);
    return replaced_;
  }
  // The payloads of the events of that name received so far, in order.
  std::vector<nlohmann::json> events(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& m : messages_)
      if (m.value("event", "") == name) out.push_back(m["payload"]);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> messages_;
  bool closed_ = false;
  bool replaced_ = false;
};

// A call message as a page sends it.
inline std::string call_text(int id, const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
  return nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}

}  // namespace vorn::test
