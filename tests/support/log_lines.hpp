#pragma once
// Collects the log lines written while it is alive.

#include <algorithm>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.hpp"

namespace vorn::test {

class LogLines {
 public:
  LogLines()
      : capture_([this](logging::LogLevel level, std::string_view target, std::string_view line) {
          std::lock_guard lock(mutex_);
          lines_.push_back({level, std::string(target), std::string(line)});
        }) {}

  struct Line {
    logging::LogLevel level;
    std::string target;
    std::string text;  // message, then 0x1F and the fields when there are any
    bool operator==(const Line&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Line& l) {
      return out << logging::level_name(l.level) << " [" << l.target << "] " << l.text;
    }
  };

  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines so far, which are then forgotten.
  std::vector<Line> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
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

// The detailed-logs switch for the scope, restored afterwards.
class DetailedLogs {
 public:
  explicit DetailedLogs(bool on) : old_(logging::detailed_logs.exchange(on)) {}
  ~DetailedLogs() { logging::detailed_logs = old_; }
  DetailedLogs(const DetailedLogs&) = delete;
  DetailedLogs& operator=(const DetailedLogs&) = delete;

 private:
  bool old_;
};

// The log folder's unavailable flag for the scope, restored afterwards.
class LogUnavailable {
 public:
  explicit LogUnavailable(bool unavailable) : old_(logging::log_unavailable.exchange(unavailable)) {}
  ~LogUnavailable() { logging::log_unavailable = old_; }
  LogUnavailable(const LogUnavailable&) = delete;
  LogUnavailable& operator=(const LogUnavailable&) = delete;

 private:
  bool old_;
};

}  // namespace vorn::test
