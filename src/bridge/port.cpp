#include "bridge/port.hpp"

namespace vorn::bridge {

Port::Port(std::string label, std::shared_ptr<Sink> sink) : label_(std::move(label)), sink_(std::move(sink)) {}

bool Port::deliver(std::string message) {
  if (!open()) return false;
  sink_->deliver(std::move(message));
  return true;
}

void Port::close() {
  if (open_.exchange(false, std::memory_order_acq_rel)) sink_->close();
}

}  // namespace vorn::bridge
