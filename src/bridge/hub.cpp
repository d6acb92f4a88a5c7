/*
 * Keeps one current port per window label and passes messages between those pages and a single
 * handler. An incoming text is parsed, checked and turned into a Call whose Reply is tied to the
 * port it came through. Outgoing events are framed once, then handed to one port or to all of
 * them. The mutex guards the label map alone: ports are copied or moved out under it and called
 * after its release.
 */
#include "bridge/hub.hpp"

#include <atomic>

#include <nlohmann/json.hpp>

#include "bridge/call.hpp"
#include "bridge/protocol.hpp"
#include "base/launch_trace.hpp"
#include "base/logging.hpp"

namespace vorn::bridge {

std::shared_ptr<Port> Hub::attach(std::string label, std::shared_ptr<Sink> sink) {
  auto port = std::make_shared<Port>(label, std::move(sink));
  std::shared_ptr<Port> previous;
  {
    std::lock_guard lock(mutex_);
    auto& slot = ports_[std::move(label)];
    previous = std::move(slot);
    slot = port;
  }
  // Runs without the lock, since replace() enters carrier code and std::mutex is not recursive: a
  // sink that came back into the hub would deadlock. For a new label the pointer is null.
  if (previous) previous->replace();
  return port;
}

void Hub::detach(const std::shared_ptr<Port>& port) {
  if (!port) return;
  {
    std::lock_guard lock(mutex_);
    auto it = ports_.find(port->label());
    // Compares the port itself, not just its label: if a reload attached port B before A's late
    // detach, the entry is B's and must stay.
    if (it != ports_.end() && it->second == port) ports_.erase(it);
  }
  port->close();
}

void Hub::detach_label(std::string_view label) {
  std::shared_ptr<Port> port;
  {
    std::lock_guard lock(mutex_);
    auto it = ports_.find(std::string(label));
    if (it == ports_.end()) return;
    port = std::move(it->second);
    ports_.erase(it);
  }
  port->close();
}

std::vector<std::string> Hub::labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, port] : ports_) out.push_back(label);
  return out;
}

void Hub::receive(const std::shared_ptr<Port>& port, std::string_view message) {
  std::optional<nlohmann::json> parsed = parse_message(message);
  if (!parsed) return refuse_malformed(port, message);
  receive_parsed(port, std::move(*parsed));
}

void Hub::refuse_malformed(const std::shared_ptr<Port>& port, std::string_view message) {
  if (auto id = readable_id(message); id && port) {
    port->deliver(answer_reject(*id, "malformed message"));
    return;
  }
  // A page that keeps sending such messages would fill the log.
  static std::atomic<bool> logged{false};
  // exchange() returns false to one caller only, so the line is logged once per process, not once
  // per hub or page.
  if (!logged.exchange(true)) logging::warn(logging::modules::bridge, "malformed bridge message");
}

void Hub::receive_parsed(const std::shared_ptr<Port>& port, nlohmann::json&& message) {
  if (!port) return;
  auto id = message.is_object() ? message.find("id") : message.end();
  auto cmd = message.is_object() ? message.find("cmd") : message.end();
  const bool usable_id = id != message.end() && (id->is_number_integer() || id->is_string());
  if (!usable_id || cmd == message.end() || !cmd->is_string()) {
    if (usable_id) port->deliver(answer_reject(id->dump(), "malformed message"));
    else refuse_malformed(port, {});
    return;
  }
  Call call;
  call.cmd = std::move(cmd->get_ref<std::string&>());
  if (auto args = message.find("args"); args != message.end()) call.args = std::move(*args);
  call.window = port->label();
  // dump() keeps the id in JSON form, 7 as 7 and a string with its quotes, as the answer texts
  // need it.
  call.reply = Reply(port, id->dump(), counter_);
  // Set up before the handler runs, because a command may answer before the handler returns.
  if (launch_trace::on()) {
    launch_trace::note(call.window, "call:" + call.cmd);
    call.reply.trace_answer(call.window, call.cmd);
  }
  if (!handler_ || !handler_(call)) call.reply.reject("Command " + call.cmd + " not found");
}

std::shared_ptr<Port> Hub::port_of(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = ports_.find(std::string(label));
  return it != ports_.end() ? it->second : nullptr;
}

bool Hub::send_to(std::string_view label, std::string message) {
  auto port = port_of(label);
  return port && port->deliver(std::move(message));
}

void Hub::send_event(std::string_view event, std::string_view payload_json, std::optional<std::string_view> target) {
  std::string message = event_message(event, payload_json, target);
  if (target) {
    send_to(*target, std::move(message));
    return;
  }
  // A snapshot: a port attached after it misses this event, and one closed meanwhile refuses it in
  // deliver().
  std::vector<std::shared_ptr<Port>> to;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, port] : ports_) to.push_back(port);
  }
  for (std::size_t i = 0; i < to.size(); ++i) {
    // The last port gets the string itself, so three pages cost two copies.
    to[i]->deliver(i + 1 == to.size() ? std::move(message) : message);
  }
}

namespace {

template <class Json>
std::optional<std::string> written(const Json& payload) {
  try {
    // dump() throws on a string that is not valid UTF-8; the emit callers then return false.
    return payload.dump();
  } catch (const nlohmann::json::exception&) {
    logging::warn(logging::modules::bridge, "event not written");
    return std::nullopt;
  }
}

}  // namespace

bool Hub::emit(std::string_view event, const nlohmann::json& payload) {
  auto text = written(payload);
  if (text) send_event(event, *text, std::nullopt);
  return text.has_value();
}

bool Hub::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  auto text = written(payload);
  if (text) send_event(event, *text, std::nullopt);
  return text.has_value();
}

bool Hub::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  auto text = written(payload);
  if (text) send_event(event, *text, label);
  // Tells only that the payload could be written: true even when the label has no page.
  return text.has_value();
}

bool Hub::emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
  auto text = written(payload);
  if (text) send_event(event, *text, label);
  return text.has_value();
}

}  // namespace vorn::bridge
