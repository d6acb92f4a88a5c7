#pragma once
// Work handed to the main thread from any thread: run at once when posted on the
// main thread, otherwise queued in order and run by the main loop.

#include <functional>
#include <deque>
#include <mutex>
#include <thread>

namespace vorn::shell {

class MainQueue {
 public:
  // The calling thread becomes the main thread.
  MainQueue() = default;
  ~MainQueue() { discard(); }
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void post(std::function<void()> work);
  // Drops the work still queued, unrun.
  void discard();
  bool on_main() const { return std::this_thread::get_id() == main_thread_; }

 private:
  static int drain(void* self);

  const std::thread::id main_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  unsigned source_ = 0;  // the main loop's idle source while work waits
};

}  // namespace vorn::shell
