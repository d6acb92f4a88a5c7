/*
 * Counts refusals under a lock and turns bursts into single warnings, so a flood of refusals costs
 * one log line per interval.
 */
#include "askpass/refusals.hpp"

#include <limits>
#include <utility>

#include "base/logging.hpp"

namespace vorn::askpass {

RefusalLog::RefusalLog(std::string message, std::chrono::milliseconds interval, SteadyNow now)
    : message_(std::move(message)), interval_(interval), now_(std::move(now)) {
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

void RefusalLog::refused() {
  std::uint32_t count = 0;
  {
    std::lock_guard guard(lock_);
    // Stops at the maximum, as wrapping to zero would understate a flood.
    if (unlogged_ < std::numeric_limits<std::uint32_t>::max()) ++unlogged_;
    auto now = now_();
    // With a 10 s interval, refusals at 0, 3, 7 and 12 s log counts 1 and 3.
    if (last_line_ && now - *last_line_ < interval_) return;
    last_line_ = now;
    count = std::exchange(unlogged_, 0);
  }
  logging::warn(logging::modules::askpass_server, message_, {logging::LogField::count(count)});
}

}  // namespace vorn::askpass
