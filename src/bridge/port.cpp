/*
 * Puts one atomic flag in front of a carrier's sink: messages pass while it is set, and the first
 * close or replace clears it.
 */
#include "bridge/port.hpp"

#include "base/text.hpp"
#include "bridge/protocol.hpp"

namespace vorn::bridge {

void Sink::deliver_bytes(std::uint32_t channel, std::uint64_t index, std::span<const std::uint8_t> bytes) {
  deliver(channel_bytes_message(channel, index, text::base64(bytes)));
}

Port::Port(std::string label, std::shared_ptr<Sink> sink) : label_(std::move(label)), sink_(std::move(sink)) {}

bool Port::deliver(std::string message) {
  if (!open()) return false;
  sink_->deliver(std::move(message));
  return true;
}

bool Port::deliver_bytes(std::uint32_t channel, std::uint64_t index, std::span<const std::uint8_t> bytes) {
  if (!open()) return false;
  sink_->deliver_bytes(channel, index, bytes);
  return true;
}

void Port::close() {
  // exchange() returns the old value, so of several threads closing or replacing at once just one
  // sees true and tells the sink.
  if (open_.exchange(false, std::memory_order_acq_rel)) sink_->close();
}

void Port::replace() {
  if (open_.exchange(false, std::memory_order_acq_rel)) sink_->replaced();
}

}  // namespace vorn::bridge
