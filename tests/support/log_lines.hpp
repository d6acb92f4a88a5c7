#pragma once
// Collects the log lines written while it is alive.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "logging.hpp"

namespace vorn::test {

class LogLines {
 public:
  LogLines()
      : capture_([this](logging::LogLevel level, std::string_view, std::string_view line) {
          std::lock_guard lock(mutex_);
          lines_.push_back({level, std::string(line)});
        }) {}

  struct Line {
    logging::LogLevel level;
    std::string text;  // message, then 0x1F and the fields when there are any
  };

  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines equal to the text (message and fields).
  int count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return int(std::count_if(lines_.begin(), lines_.end(), [&](const Line& l) { return l.text == text; }));
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Line& l : lines_) out.push_back(l.text);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  logging::testing::Capture capture_;
};

}  // namespace vorn::test
