#include "platform/job.hpp"

#include <atomic>
#include <utility>

#include "platform/spawn.hpp"

namespace vorn::platform {
namespace {

// A fixed table of lock-free slots, so that adding, releasing and killing need no
// lock and no allocation (the crash path runs in a signal handler).
constexpr int job_slots = 1024;
std::atomic<pid_t> g_slots[job_slots];
static_assert(std::atomic<pid_t>::is_always_lock_free);

}  // namespace

JobMembership::JobMembership(pid_t pid) {
  if (pid <= 0) return;
  for (int i = 0; i < job_slots; ++i) {
    pid_t expected = 0;
    if (g_slots[i].compare_exchange_strong(expected, pid)) {
      slot_ = i;
      pid_ = pid;
      return;
    }
  }
}

JobMembership::JobMembership(JobMembership&& other) noexcept
    : slot_(std::exchange(other.slot_, -1)), pid_(std::exchange(other.pid_, 0)) {}

JobMembership& JobMembership::operator=(JobMembership&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::exchange(other.slot_, -1);
    pid_ = std::exchange(other.pid_, 0);
  }
  return *this;
}

void JobMembership::release() noexcept {
  if (slot_ < 0) return;
  pid_t expected = pid_;
  g_slots[slot_].compare_exchange_strong(expected, 0);
  slot_ = -1;
  pid_ = 0;
}

void kill_job_groups() noexcept {
  for (auto& slot : g_slots)
    if (pid_t pid = slot.load(); pid > 0) kill_group(pid);
}

int job_group_count() noexcept {
  int n = 0;
  for (auto& slot : g_slots)
    if (slot.load() > 0) ++n;
  return n;
}

}  // namespace vorn::platform
