#pragma once
// An ordered per-call channel to the page. A command takes it as an argument
// ("__CHANNEL__:<number>"); messages reach the page in the order sent, each with
// its running index. When the last copy of the handle goes away the end marker
// is sent and the page releases the channel.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vorn::bridge {

class Port;

class Channel {
 public:
  Channel() = default;  // sends nowhere
  Channel(std::shared_ptr<Port> port, std::uint32_t id);

  std::uint32_t id() const;
  // Each returns false when nothing was sent: the page is gone, or the value
  // cannot be written as JSON. Safe from any thread; sends of one channel keep
  // their order even from different threads.
  bool send(const nlohmann::json& message) const;
  bool send(const nlohmann::ordered_json& message) const;
  // A byte message, in the form the page's carrier takes (bridge/protocol.hpp).
  bool send_bytes(std::span<const std::uint8_t> bytes) const;
  // A message that is already JSON text.
  bool send_json_text(std::string_view json_text) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vorn::bridge
