#pragma once
// The asynchronous runtime that runs command wrappers and bodies: worker threads
// ("vorn-worker") for short tasks, and a blocking pool ("vorn-blocking") for
// bodies that wait on processes, files and locks with no time limit. The pool
// grows by one thread whenever work arrives and no thread is idle, up to a high
// cap, and lets threads go after they idle for a while: a small fixed pool would
// starve while a few bodies wait on a lock.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace vorn {

struct RuntimeOptions {
  unsigned workers = 0;         // 0: one per processor, at least 2
  unsigned max_blocking = 512;  // work beyond this many busy threads waits in a queue
  std::chrono::milliseconds keep_alive{10'000};
};

class Runtime {
 public:
  using Task = std::move_only_function<void()>;
  // How a blocking task is started: to run, or cancelled because the runtime
  // stopped before a thread took it (the task then only answers its call).
  enum class Start { run, cancelled };
  using BlockingTask = std::move_only_function<void(Start)>;

  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();  // shutdown() with no time limit
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs the task on a worker thread. After shutdown the task is dropped.
  void spawn(Task task);
  // Runs the task on the blocking pool. After shutdown it is started at once as
  // cancelled, on the calling thread.
  void spawn_blocking(BlockingTask task);

  // Stops the workers (tasks not yet started are dropped), starts every queued
  // blocking task as cancelled, then waits for running blocking tasks: without
  // limit, or up to `grace` (threads still running then are left to finish on
  // their own). Safe to call more than once.
  void shutdown(std::optional<std::chrono::milliseconds> grace = std::nullopt);

  // Threads of the blocking pool now, those running a task, and tasks waiting for one.
  std::size_t blocking_threads() const;
  std::size_t blocking_busy() const;
  std::size_t blocking_queued() const;
  unsigned workers() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn
