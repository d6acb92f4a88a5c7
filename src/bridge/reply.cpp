/*
 * Delivers the answer to one call at most once and keeps a shared count of calls still open. A
 * handle built with a counter adds one to it; answering, destroying or assigning over the handle
 * takes that one off again, and wait_idle returns at zero. Moving a handle carries its count
 * along. The counter locks itself, while a handle has no lock of its own.
 */
#include "bridge/reply.hpp"

#include <nlohmann/json.hpp>

#include "base/launch_trace.hpp"
#include "bridge/port.hpp"
#include "bridge/protocol.hpp"

namespace vorn::bridge {

void CallCounter::add() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void CallCounter::remove() {
  std::lock_guard lock(mutex_);
  // The check for zero keeps a surplus remove from wrapping the unsigned count.
  if (count_ > 0 && --count_ == 0) idle_.notify_all();
}

std::size_t CallCounter::outstanding() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void CallCounter::wait_idle() const {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return count_ == 0; });
}

Reply::Reply(std::shared_ptr<Port> port, std::string id_json, std::shared_ptr<CallCounter> counter)
    : port_(std::move(port)), id_(std::move(id_json)), counter_(std::move(counter)), answered_(false) {
  if (counter_) counter_->add();
}

Reply::Reply(Reply&& other) noexcept
    : port_(std::move(other.port_)),
      id_(std::move(other.id_)),
      counter_(std::move(other.counter_)),
      traced_window_(std::move(other.traced_window_)),
      traced_kind_(std::move(other.traced_kind_)),
      answered_(other.answered_) {
  // The move has already emptied counter_, so the source's destructor takes nothing off; this flag
  // turns later answers through it into no-ops.
  other.answered_ = true;
}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // Must come before counter_ is overwritten, or the call held until now would stay counted
    // forever.
    release();
    port_ = std::move(other.port_);
    id_ = std::move(other.id_);
    counter_ = std::move(other.counter_);
    traced_window_ = std::move(other.traced_window_);
    traced_kind_ = std::move(other.traced_kind_);
    answered_ = other.answered_;
    other.answered_ = true;
  }
  return *this;
}

Reply::~Reply() { release(); }

void Reply::release() {
  if (counter_) {
    counter_->remove();
    counter_.reset();
  }
}

void Reply::trace_answer(std::string window, std::string_view cmd) {
  traced_window_ = std::move(window);
  traced_kind_ = "answer:" + std::string(cmd);
}

void Reply::send(std::string message) {
  if (answered_) return;
  answered_ = true;
  if (port_) port_->deliver(std::move(message));
  if (!traced_window_.empty()) launch_trace::note(traced_window_, traced_kind_);
  // Comes after deliver, so that a thread woken from wait_idle finds the answer already handed to
  // the port.
  release();
}

void Reply::ok(std::string_view value_json) {
  if (!answered_) send(answer_ok(id_, value_json));
}

void Reply::err(const CommandError& error) {
  if (!answered_) {
    // The replace handler swaps invalid UTF-8 for U+FFFD; the default one would throw before
    // anything is sent.
    send(answer_err(id_, error.to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  }
}

void Reply::reject(std::string_view text) {
  if (!answered_) send(answer_reject(id_, text));
}

}  // namespace vorn::bridge
