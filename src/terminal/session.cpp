/*
 * Moves bytes between a pseudo-terminal and its outlet and settles how the session ends. Input
 * goes from InputQueue::send to write_loop; output goes from read_loop into State::pending, which
 * pump sends on in batches. The threads meet at `state` under state_mutex and wake one another
 * through the single condition variable `changed`. At the end read_loop sets `eof` and wait_child
 * sets `exited`, and pump needs both before it sends the exit message.
 */
#include "terminal/session.hpp"

#include <signal.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "platform/spawn.hpp"
#include "terminal/registry.hpp"

namespace vorn::terminal {
namespace {

// Takes what the slot holds under its lock.
template <class T>
std::optional<T> take(std::mutex& mutex, std::optional<T>& slot) {
  std::lock_guard lock(mutex);
  std::optional<T> out(std::move(slot));
  // A moved-from optional still counts as holding a value; without the reset a second take would
  // return a hollow object instead of none.
  slot.reset();
  return out;
}

}  // namespace

bool InputQueue::send(Bytes block) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return false;
    blocks_.push_back(std::move(block));
  }
  ready_.notify_one();
  return true;
}

std::optional<Bytes> InputQueue::receive() {
  std::unique_lock lock(mutex_);
  // Queued blocks win over a gone sender: with two left after close_sender, two calls return them
  // and the third returns none.
  ready_.wait(lock, [&] { return !blocks_.empty() || sender_gone_; });
  if (blocks_.empty()) return std::nullopt;
  Bytes block = std::move(blocks_.front());
  blocks_.pop_front();
  return block;
}

void InputQueue::close_sender() {
  {
    std::lock_guard lock(mutex_);
    sender_gone_ = true;
  }
  ready_.notify_all();
}

void InputQueue::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  blocks_.clear();
}

Session::Session(std::filesystem::path repo_path, std::optional<platform::pty::Master> master_side,
                 std::optional<InputSender> input_sender, pid_t child, std::optional<platform::SessionJob> child_job)
    : repo(std::move(repo_path)),
      master(std::move(master_side)),
      input(std::move(input_sender)),
      killer(child),
      job(std::move(child_job)) {}

std::optional<platform::pty::Master> Session::close() {
  bool had_exited;
  {
    // `closed` and `exited` are compared under one lock: either wait_child has already set
    // `exited` and no kill is sent, or it finds `closed` set and holds back the reaping until
    // close_done.
    std::lock_guard lock(state_mutex);
    if (state.closed) return std::nullopt;
    state.closed = true;
    had_exited = state.exited;
  }
  changed.notify_all();
  take(input_mutex, input);  // the writer ends once the queued blocks are written
  std::optional<platform::pty::Master> taken = take(master_mutex, master);
  if (!had_exited) {
    std::lock_guard lock(killer_mutex);
    // A pid of 0 would signal the caller's own process group. The child is still unreaped here, so
    // its number cannot have passed to another process.
    if (killer > 0) ::kill(killer, SIGKILL);
  }
  take(job_mutex, job);  // closing the job kills what is left of the session
  {
    std::lock_guard lock(state_mutex);
    state.close_done = true;
  }
  changed.notify_all();
  return taken;
}

void Session::acknowledge(std::uint64_t bytes) {
  bool wake;
  {
    std::lock_guard lock(state_mutex);
    // With 300000 unacked and nothing pending, 50000 acknowledged bytes leave 250000, below
    // 262144, so the reader is woken.
    state.unacked = bytes >= state.unacked ? 0 : state.unacked - bytes;
    wake = state.unacked + state.pending.size() <= resume_level;
  }
  if (wake) changed.notify_all();
}

void write_loop(std::shared_ptr<Session> session, std::shared_ptr<InputQueue> queue, platform::pty::Writer writer) {
  // The record owns the InputSender whose destruction ends this loop; a reference kept here could
  // hold that sender alive while receive waits for it to go.
  session.reset();
  while (auto block = queue->receive()) {
    if (writer.write_all(*block)) break;
  }
  queue->close_receiver();
}

void read_loop(std::shared_ptr<Session> session, platform::pty::Reader reader) {
  Bytes buffer(read_window);
  for (;;) {
    std::size_t room;
    {
      std::unique_lock lock(session->state_mutex);
      auto& st = session->state;
      // Taken once per pass, `total` makes the gap between the levels work: at 1048576 bytes
      // reading goes on, at 1048577 it waits until the sum is down to 262144.
      const std::uint64_t total = st.pending.size() + st.unacked;
      session->changed.wait(lock, [&] {
        if (st.closed) return true;
        if (st.pending.size() >= read_window) return false;
        return !(st.pending.size() + st.unacked > resume_level && total > pause_level);
      });
      // With 60000 bytes pending, room is 5536, so pending stays within the window. After a close,
      // output is read to its end and discarded.
      room = st.closed ? read_window : read_window - st.pending.size();
    }
    auto n = reader.read({buffer.data(), room});
    if (!n && n.error() == std::errc::interrupted) continue;
    if (!n || *n == 0) break;
    bool wake = false;
    {
      std::lock_guard lock(session->state_mutex);
      auto& st = session->state;
      if (st.closed) continue;
      bool was_empty = st.pending.empty();
      st.pending.insert(st.pending.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(*n));
      wake = was_empty || st.pending.size() >= read_window;
    }
    if (wake) session->changed.notify_all();
  }
  {
    std::lock_guard lock(session->state_mutex);
    session->state.eof = true;
  }
  session->changed.notify_all();
}

void pump(std::shared_ptr<Session> session, Outlet outlet, std::shared_ptr<Registry> registry, std::uint32_t id) {
  using Clock = std::chrono::steady_clock;
  auto& st = session->state;
  std::unique_lock lock(session->state_mutex);
  for (;;) {
    // After a close, pending output no longer wakes the pump; it waits for `eof`, so the reader
    // has finished with `state` before the loop ends.
    session->changed.wait(lock, [&] { return st.eof || (!st.closed && !st.pending.empty()); });
    if (st.closed) {
      st.pending.clear();
      break;
    }
    if (st.pending.empty()) break;
    const auto t0 = Clock::now();
    bool take = false;
    while (!take) {
      if (st.closed) break;
      if (st.eof || st.pending.size() >= read_window) {
        take = true;
        break;
      }
      auto elapsed = std::max(Clock::duration::zero(), Clock::now() - t0);
      if (elapsed > batch_delay) {
        take = true;
        break;
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(batch_delay - elapsed);
      session->changed.wait_for(lock, left);
    }
    if (!take) continue;
    Bytes batch = std::move(st.pending);
    st.pending = Bytes();
    // Counted before the send: an acknowledgement arriving at once would otherwise be clamped to 0
    // and the batch then stay counted as unacknowledged.
    st.unacked += batch.size();
    lock.unlock();
    if (batch.size() >= read_window) session->changed.notify_all();
    if (!outlet.output(std::move(batch))) {
      // The page is gone: close on a thread of its own, so the pump goes on waiting
      // for the end of output.
      std::thread([session] { auto master = session->close(); }).detach();
    }
    lock.lock();
  }
  session->changed.wait(lock, [&] { return st.exited; });
  std::optional<std::uint32_t> code = st.exit_code;
  lock.unlock();
  {
    // The record leaves the registry before the exit message goes out, so whoever gets that
    // message no longer finds the id there.
    std::lock_guard registry_lock(registry->mutex);
    registry->sessions.erase(id);
  }
  nlohmann::ordered_json message;
  message["id"] = id;
  if (code) message["code"] = std::int32_t(*code);
  else message["code"] = nullptr;
  outlet.exit(message);
}

void wait_child(std::shared_ptr<Session> session, pid_t child) {
  auto waited = platform::pty::wait_unreaped(child);
  bool was_closed;
  {
    std::lock_guard lock(session->state_mutex);
    session->state.exited = true;
    if (waited) session->state.exit_code = std::uint32_t(*waited);
    was_closed = session->state.closed;
  }
  session->changed.notify_all();
  bool settled = false;
  if (!was_closed) {
    std::optional<platform::SessionJob> taken = take(session->job_mutex, session->job);
    // A normal exit: what the child started in the background lives on.
    if (taken) {
      taken->clear_kill_on_close();
      settled = true;
    }
  }
  take(session->master_mutex, session->master);  // dropping it ends the reader once the output is read
  if (!settled) {
    // A close under way still aims at the child's pid and session: reap only after it.
    std::unique_lock lock(session->state_mutex);
    session->changed.wait(lock, [&] { return session->state.close_done || !session->state.closed; });
  }
  // Reaping comes last because it frees the pid for reuse. If the wait failed, the exit code stays
  // none and nothing is reaped.
  if (waited) platform::reap(child);
}

}  // namespace vorn::terminal
