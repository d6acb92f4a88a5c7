#pragma once
// The log of refused connections and requests, rate-limited: whoever can reach
// the socket can send refusals as fast as it likes, and a line for each would
// rotate every earlier line out of the log.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace vorn::askpass {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

class RefusalLog {
 public:
  // `now` defaults to the steady clock.
  RefusalLog(std::string message, std::chrono::milliseconds interval, SteadyNow now = {});

  // Counts one refusal. The first one, and the first after `interval` has passed
  // since the last line, writes a warning with the number of refusals since that
  // line (this one included); the others are only counted.
  void refused();

 private:
  std::string message_;
  std::chrono::milliseconds interval_;
  SteadyNow now_;
  std::mutex lock_;
  std::optional<std::chrono::steady_clock::time_point> last_line_;
  std::uint32_t unlogged_ = 0;
};

}  // namespace vorn::askpass
