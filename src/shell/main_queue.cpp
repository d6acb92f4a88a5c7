/*
 * Brings work from other threads to the main loop through one queue and a single GLib idle source.
 * The queue and the source's id change under the same lock, so a post that finds a source set can
 * count on drain() to reach its work.
 */
#include "shell/main_queue.hpp"

#include <glib.h>

namespace vorn::shell {
namespace {

constexpr int max_drain_per_turn = 256;

}  // namespace

void MainQueue::discard() {
  std::lock_guard lock(mutex_);
  if (source_) g_source_remove(source_);
  source_ = 0;
  queue_.clear();
}

void MainQueue::post(std::function<void()> work) {
  if (on_main()) {
    work();
    return;
  }
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  if (source_ == 0)
    source_ = g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer self) -> gboolean { return drain(self); }, this, nullptr);
}

int MainQueue::drain(void* data) {
  auto* self = static_cast<MainQueue*>(data);
  for (int i = 0; i < max_drain_per_turn; ++i) {
    std::function<void()> work;
    {
      std::lock_guard lock(self->mutex_);
      if (self->queue_.empty()) {
        self->source_ = 0;
        return G_SOURCE_REMOVE;
      }
      work = std::move(self->queue_.front());
      self->queue_.pop_front();
    }
    // Run without the lock, so other threads can post meanwhile.
    work();
  }
  return G_SOURCE_CONTINUE;  // more waiting: let the loop breathe first
}

}  // namespace vorn::shell
