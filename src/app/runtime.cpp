/*
 * Runs short tasks on an io_context served by a fixed set of workers, and blocking tasks on a pool
 * of detached threads that share one mutex-guarded queue. spawn_blocking queues a task, then
 * claims an idle thread, starts a new one, or leaves the task to the next thread that comes free.
 * shutdown joins the workers before it stops the pool, so by then no worker task can still be
 * queuing blocking work.
 */
#include "app/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "base/panic.hpp"

namespace vorn {

// Named rather than anonymous: Runtime::Impl, which has external linkage, holds one.
namespace blocking {

// The blocking pool's shared state. Its threads are detached and hold it, so a
// shutdown with a grace period can leave a stuck body behind safely.
struct Pool {
  std::mutex mutex;
  std::condition_variable wake;     // work queued or stopping
  std::condition_variable drained;  // a thread ended
  std::deque<Runtime::BlockingTask> queue;
  std::size_t live = 0;     // threads alive
  std::size_t idle = 0;     // threads waiting for work
  std::size_t wakeups = 0;  // idle threads already claimed for queued work
  bool stopping = false;
  std::size_t max_threads = 512;
  std::chrono::milliseconds keep_alive{10'000};

  static void thread_main(std::shared_ptr<Pool> pool) {
    pthread_setname_np(pthread_self(), "vorn-blocking");
    std::unique_lock lock(pool->mutex);
    for (;;) {
      if (!pool->queue.empty()) {
        Runtime::BlockingTask task = std::move(pool->queue.front());
        pool->queue.pop_front();
        lock.unlock();
        task(Runtime::Start::run);
        task = nullptr;  // the task's captures are released outside the lock
        lock.lock();
        continue;
      }
      if (pool->stopping) break;
      ++pool->idle;
      bool woken = pool->wake.wait_for(lock, pool->keep_alive,
                                       [&] { return pool->wakeups > 0 || pool->stopping; });
      --pool->idle;
      // Checked before the timeout, so that a thread whose wait ran out just as work was claimed
      // still takes the claim instead of ending. The queue may be empty again by then, if a busy
      // thread took the task first; the loop then waits anew.
      if (pool->wakeups > 0) {
        --pool->wakeups;
        continue;
      }
      if (!woken || pool->stopping) break;
    }
    --pool->live;
    pool->drained.notify_all();
  }
};

}  // namespace blocking

struct Runtime::Impl {
  boost::asio::io_context context;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  std::vector<std::thread> workers;
  std::shared_ptr<blocking::Pool> pool = std::make_shared<blocking::Pool>();
  std::atomic<bool> stopped{false};
  std::mutex shutdown_mutex;
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>()) {
  // With a maximum of 0 no thread would ever start and queued tasks would wait until shutdown.
  impl_->pool->max_threads = options.max_blocking ? options.max_blocking : 1;
  impl_->pool->keep_alive = options.keep_alive;
  unsigned count = options.workers;
  if (count == 0) count = std::max(2u, std::thread::hardware_concurrency());
  // Without the guard, run() would return as soon as the context had no work, and the workers
  // would end before the first task.
  impl_->guard.emplace(impl_->context.get_executor());
  for (unsigned i = 0; i < count; ++i) {
    impl_->workers.emplace_back([ctx = &impl_->context] {
      pthread_setname_np(pthread_self(), "vorn-worker");
      try {
        ctx->run();
      } catch (...) {
        panic::raise_exception(std::current_exception());
      }
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Task task) {
  // A task that passes this check while shutdown begins is posted to the stopped context and never
  // run.
  if (impl_->stopped.load(std::memory_order_acquire)) return;
  boost::asio::post(impl_->context, [task = std::move(task)]() mutable { task(); });
}

void Runtime::spawn_blocking(BlockingTask task) {
  blocking::Pool& pool = *impl_->pool;
  std::unique_lock lock(pool.mutex);
  if (pool.stopping) {
    lock.unlock();
    task(Start::cancelled);
    return;
  }
  pool.queue.push_back(std::move(task));
  // Compares with the claims, not with 0: with one idle thread, the first task claims it (wakeups
  // 1), and a second task arriving before it wakes finds 1 > 1 false and gets a thread of its own.
  if (pool.idle > pool.wakeups) {
    ++pool.wakeups;
    pool.wake.notify_one();
  } else if (pool.live < pool.max_threads) {
    // Counted under the lock before the thread runs, so that other callers keep to the maximum and
    // shutdown waits for it.
    ++pool.live;
    try {
      std::thread(&blocking::Pool::thread_main, impl_->pool).detach();
    } catch (const std::system_error&) {
      panic::raise("failed to spawn thread");
    }
  }
}

void Runtime::shutdown(std::optional<std::chrono::milliseconds> grace) {
  std::lock_guard once(impl_->shutdown_mutex);
  // Only the first call stops the workers; a later one goes on to wait for the pool under its own
  // limit. A worker task must not call this, as a thread cannot join itself.
  if (!impl_->stopped.exchange(true, std::memory_order_acq_rel)) {
    impl_->guard.reset();
    impl_->context.stop();
    for (auto& t : impl_->workers) t.join();
  }

  blocking::Pool& pool = *impl_->pool;
  std::deque<BlockingTask> cancelled;
  {
    std::lock_guard lock(pool.mutex);
    // Set together with the swap under one lock, so that no task can enter the queue after it was
    // emptied.
    pool.stopping = true;
    cancelled.swap(pool.queue);
  }
  pool.wake.notify_all();
  for (auto& task : cancelled) task(Start::cancelled);
  cancelled.clear();

  std::unique_lock lock(pool.mutex);
  if (grace) {
    pool.drained.wait_for(lock, *grace, [&] { return pool.live == 0; });
  } else {
    pool.drained.wait(lock, [&] { return pool.live == 0; });
  }
}

std::size_t Runtime::blocking_threads() const {
  std::lock_guard lock(impl_->pool->mutex);
  return impl_->pool->live;
}

std::size_t Runtime::blocking_busy() const {
  std::lock_guard lock(impl_->pool->mutex);
  // A claimed thread still counts as idle until it wakes, so this can briefly lag behind the work
  // handed out.
  return impl_->pool->live - impl_->pool->idle;
}

std::size_t Runtime::blocking_queued() const {
  std::lock_guard lock(impl_->pool->mutex);
  return impl_->pool->queue.size();
}

unsigned Runtime::workers() const { return unsigned(impl_->workers.size()); }

}  // namespace vorn
