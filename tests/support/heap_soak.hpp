#pragma once
// What a soak of commands in this process needs: a page that keeps only the newest
// answer (so the page itself does not grow with the calls), a user's everyday
// configuration entries, and the heap's bytes in use.

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/port.hpp"

namespace vorn::test {

class LastAnswer : public bridge::Sink {
 public:
  void deliver(std::string message) override {
    nlohmann::json parsed = nlohmann::json::parse(message);
    if (!parsed.contains("id")) return;  // events and channel messages
    std::lock_guard lock(mutex_);
    answer_ = std::move(parsed);
    changed_.notify_all();
  }
  // The answer to call `id`; null when none came within the (generous) cap.
  nlohmann::json wait(int id) {
    std::unique_lock lock(mutex_);
    const auto answered = [&] { return answer_.contains("id") && answer_["id"] == id; };
    changed_.wait_for(lock, std::chrono::seconds(120), answered);
    return answered() ? answer_ : nlohmann::json();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  nlohmann::json answer_;
};

// Thirty-five entries of a user's global configuration in sections no repository
// command asks for: a reader that keeps something per entry grows with each of them.
inline std::string everyday_entries() {
  std::string text = "[alias]\n";
  for (int i = 0; i < 21; ++i) text += "\ta" + std::to_string(i) + " = log --oneline -" + std::to_string(i) + "\n";
  text += "[color \"diff\"]\n\tmeta = yellow\n\tfrag = magenta\n\told = red\n\tnew = green\n";
  text += "[core]\n\tpager = less -R\n\twhitespace = trailing-space\n[diff]\n\trenames = true\n\tcolorMoved = zebra\n";
  text += "[merge]\n\tconflictStyle = diff3\n[pull]\n\tff = only\n[rerere]\n\tenabled = false\n";
  text += "[help]\n\tautocorrect = 0\n[log]\n\tdate = iso\n[column]\n\tui = never\n";
  return text;
}

// The bytes the allocator has handed out and not had back, in every arena.
inline std::size_t heap_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace vorn::test
