#pragma once
// The meeting point of carriers and the back end. A carrier (the WebKit bridge of
// a window, the `--headless` WebSocket server, the harness) attaches one port per
// connected page with the window's label it knows from the connection itself,
// hands every incoming call message to receive(), and gets every outgoing
// message through its sink.
//
// Threads: receive() runs on the carrier's event-loop thread, which is also where
// synchronous commands run. emit(), emit_to(), replies and channels may be used
// from any thread; they only queue into sinks and never wait for a window.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "bridge/port.hpp"
#include "bridge/reply.hpp"

namespace vorn::bridge {

struct Call;

class Hub {
 public:
  // The invoke handler: true when a command of the call's name exists (it then
  // answers the call, now or later); false leaves the call untouched.
  using Handler = std::function<bool(Call&)>;

  Hub() = default;
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Set once, before any carrier starts.
  void set_handler(Handler handler) { handler_ = std::move(handler); }

  // A page of window `label` connected. It becomes the window's page; a previous
  // port of that label is closed (the page was reloaded or replaced).
  std::shared_ptr<Port> attach(std::string label, std::shared_ptr<Sink> sink);
  // The page went away. Closes the port; the window has no page until the next attach.
  void detach(const std::shared_ptr<Port>& port);
  // The window was closed: its page, if any, is closed.
  void detach_label(std::string_view label);
  // The labels of the windows that have a page now.
  std::vector<std::string> labels() const;

  // One call message as the page sent it (JSON text, or already parsed). Calls
  // with an unknown command are rejected with "Command {} not found".
  void receive(const std::shared_ptr<Port>& port, std::string_view message);
  void receive_parsed(const std::shared_ptr<Port>& port, nlohmann::json&& message);
  // A message that is no call: rejected as "malformed message" when its id can be
  // read, else dropped (the first such is logged).
  void refuse_malformed(const std::shared_ptr<Port>& port, std::string_view message);

  // Events: to every window's page, or only to the page of window `label`.
  // False when the payload cannot be written as JSON (nothing is sent).
  bool emit(std::string_view event, const nlohmann::json& payload);
  bool emit(std::string_view event, const nlohmann::ordered_json& payload);
  bool emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload);
  bool emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload);

  // A message framed already (the shell's own answers and events) to the page of
  // window `label`; false when the window has no page.
  bool send_to(std::string_view label, std::string message);

  // Calls received and not answered yet.
  std::size_t outstanding() const { return counter_->outstanding(); }
  void wait_idle() const { counter_->wait_idle(); }

 private:
  void send_event(std::string_view event, std::string_view payload_json, std::optional<std::string_view> target);
  std::shared_ptr<Port> port_of(std::string_view label) const;

  Handler handler_;
  std::shared_ptr<CallCounter> counter_ = std::make_shared<CallCounter>();
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Port>> ports_;
};

}  // namespace vorn::bridge
