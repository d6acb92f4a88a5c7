/*
 * Passes messages from counted sending ends to one receiver through a queue under a single mutex.
 * wake_ rouses the receiver for new messages and departing senders, idle_ rouses wait_idle once
 * the receiver sleeps or has closed. A sender must exist before receiving starts, since an empty
 * queue without senders reads as closed.
 */
#include "watch/channel.hpp"

#include <nlohmann/json.hpp>

namespace vorn::watch {

namespace {

class SteadyClock final : public Clock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  void wait(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
            std::optional<Instant> deadline) override {
    if (deadline) wake.wait_until(lock, *deadline);
    else wake.wait(lock);
  }
};

}  // namespace

std::shared_ptr<Clock> steady_clock() {
  static const auto clock = std::make_shared<SteadyClock>();
  return clock;
}

Channel::Sender::Sender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {
  if (channel_) {
    std::lock_guard lock(channel_->mutex_);
    ++channel_->senders_;
  }
}

// Delegates so that the copy is counted too; a moved-from sender holds no channel and leaves the
// count alone.
Channel::Sender::Sender(const Sender& other) : Sender(other.channel_) {}

Channel::Sender& Channel::Sender::operator=(Sender other) noexcept {
  // The former channel leaves with `other`, whose destructor lowers its count.
  std::swap(channel_, other.channel_);
  return *this;
}

Channel::Sender::~Sender() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex_);
    --channel_->senders_;
  }
  channel_->wake_.notify_all();
}

void Channel::Sender::send(WatchMessage message) const {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex_);
    if (channel_->closed_) return;
    channel_->queue_.push_back(std::move(message));
  }
  channel_->wake_.notify_all();
}

Channel::Received Channel::receive(Clock& clock, std::optional<Instant> deadline) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Tested before the sender count and the deadline, so messages left by the last sender, or
    // found late, are still delivered.
    if (!queue_.empty()) {
      Received got{Outcome::message, std::move(queue_.front())};
      queue_.pop_front();
      return got;
    }
    if (senders_ == 0) return {};
    if (deadline && clock.now() >= *deadline) return {Outcome::timeout, {}};
    waiting_ = true;
    idle_.notify_all();
    clock.wait(wake_, lock, deadline);
    waiting_ = false;
  }
}

void Channel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  idle_.notify_all();
}

void Channel::wait_idle() {
  std::unique_lock lock(mutex_);
  // waiting_ alone would not do: after a send it stays true until the receiver wakes and retakes
  // the lock.
  idle_.wait(lock, [this] { return closed_ || (waiting_ && queue_.empty()); });
}

nlohmann::ordered_json repo_changed_json(const RepoChanged& change) {
  nlohmann::ordered_json out;
  out["path"] = change.path;
  out["refs"] = change.refs;
  out["index"] = change.index;
  out["worktree"] = change.worktree;
  return out;
}

}  // namespace vorn::watch
