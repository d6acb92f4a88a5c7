/*
 * Sends one channel's messages to the page through a Port, numbering them from 0. Copies of a
 * Channel share one State, whose mutex covers both taking the index and handing over the message.
 * When the last copy goes, the State's destructor delivers the end marker. A Channel without a
 * port has no State, and a send on it answers false.
 */
#include "bridge/channel.hpp"

#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/port.hpp"
#include "bridge/protocol.hpp"
#include "base/logging.hpp"

namespace vorn::bridge {

struct Channel::State {
  std::shared_ptr<Port> port;
  std::uint32_t id = 0;
  std::mutex mutex;  // keeps index order and delivery order the same
  std::uint64_t next = 0;

  ~State() {
    std::lock_guard lock(mutex);
    // next is by now the number of messages delivered.
    port->deliver(channel_end(id, next));
  }

  bool send(std::string_view payload_json) {
    return deliver([&](std::uint64_t index) { return port->deliver(channel_message(id, index, payload_json)); });
  }

  bool deliver(const std::function<bool(std::uint64_t)>& send_at) {
    std::lock_guard lock(mutex);
    if (!port->open()) return false;
    // A refused message leaves next as it was, so the delivered indexes have no holes.
    if (!send_at(next)) return false;
    ++next;
    return true;
  }
};

Channel::Channel(std::shared_ptr<Port> port, std::uint32_t id) {
  if (!port) return;
  state_ = std::make_shared<State>();
  state_->port = std::move(port);
  state_->id = id;
}

std::uint32_t Channel::id() const { return state_ ? state_->id : 0; }

bool Channel::send_json_text(std::string_view json_text) const { return state_ && state_->send(json_text); }

bool Channel::send(const nlohmann::json& message) const {
  if (!state_) return false;
  try {
    // dump throws when a string in the message is not valid UTF-8; that ends here as false, and no
    // index is used up.
    return state_->send(message.dump());
  } catch (const nlohmann::json::exception&) {
    logging::warn(logging::modules::bridge, "channel message not written");
    return false;
  }
}

bool Channel::send(const nlohmann::ordered_json& message) const {
  if (!state_) return false;
  try {
    return state_->send(message.dump());
  } catch (const nlohmann::json::exception&) {
    logging::warn(logging::modules::bridge, "channel message not written");
    return false;
  }
}

bool Channel::send_bytes(std::span<const std::uint8_t> bytes) const {
  if (!state_) return false;
  State& st = *state_;
  return st.deliver([&](std::uint64_t index) { return st.port->deliver_bytes(st.id, index, bytes); });
}

}  // namespace vorn::bridge
