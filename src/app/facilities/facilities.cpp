/*
 * Answers a page's calls to the shell's own facilities and delivers events to the windows that
 * listen for them. handle checks the shape of a call, then the window's grant, and only then
 * chooses a facility: event calls are served from listeners_, while dialogs, clipboard, addresses
 * and window actions go to host_. Answers travel as JSON frames that carry the call's id. mutex_
 * guards listeners_ and next_listener_, and it is released before host_ is called.
 */
#include "app/facilities/facilities.hpp"

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "app/context/context.hpp"

namespace vorn::facilities {
namespace {

using nlohmann::json;
constexpr std::string_view prefix = "plugin:";

Outcome refused(std::string text) { return std::unexpected(std::move(text)); }

// A missing argument and one of the wrong type both read as empty text, so callers need only one
// test.
std::string text_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts; 1 or "true" reads as false.
bool bool_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// A cheap search of the raw text before any parsing. It can also hit a quoted argument that begins
// this way; handle then looks at "cmd" itself and returns false.
bool Facilities::may_be_shell_call(std::string_view text) { return text.find("\"plugin:") != std::string_view::npos; }

// value_json is inserted unchanged, so it must already be valid JSON. That is why a successful
// Outcome holds serialized text: id 7 with "null" gives {"id":7,"ok":null}.
std::string Facilities::frame_ok(const json& id, std::string_view value_json) {
  std::string out = "{\"id\":" + id.dump() + ",\"ok\":";
  out += value_json;
  out += '}';
  return out;
}

// Unlike the value of frame_ok, the text is plain and gets quoted and escaped here; invalid UTF-8
// is replaced, since it would otherwise make dump throw.
std::string Facilities::frame_reject(const json& id, std::string_view text) {
  return json{{"id", id}, {"reject", text}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string Facilities::frame_event(std::string_view event, const json& payload,
                                    std::optional<std::string_view> target) {
  json message{{"event", event}, {"payload", payload}, {"target", nullptr}};
  if (target) message["target"] = *target;
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

void Facilities::answer(std::string_view label, const json& id, const Outcome& outcome) {
  host_.send(label, outcome ? frame_ok(id, *outcome) : frame_reject(id, outcome.error()));
}

// False means that this is no shell call and the caller still has to deal with it. True means that
// it was taken, even when the answer is a refusal.
bool Facilities::handle(std::string_view label, const json& call) {
  if (!call.is_object()) return false;
  auto cmd_it = call.find("cmd");
  if (cmd_it == call.end() || !cmd_it->is_string()) return false;
  const std::string& cmd = cmd_it->get_ref<const std::string&>();
  if (!std::string_view(cmd).starts_with(prefix)) return false;

  json id = call.contains("id") ? call["id"] : json(nullptr);
  json args = call.contains("args") && call["args"].is_object() ? call["args"] : json::object();
  std::string who(label);
  // Owns copies of the label and the id, so the host may answer after handle has returned; this
  // object must still exist then.
  auto reply = [this, who, id](Outcome o) { answer(who, id, o); };

  // Comes before every command comparison, so an ungranted command has no effect. A granted one
  // that no branch below knows ends in "is not available".
  if (!context::allowed(cmd, label)) {
    reply(refused(cmd + " not allowed on window " + who));
    return true;
  }

  if (cmd == "plugin:event|listen") return reply(listen(label, args)), true;
  if (cmd == "plugin:event|unlisten") return reply(unlisten(label, args)), true;
  if (cmd == "plugin:event|emit") return reply(emit(label, args, false)), true;
  if (cmd == "plugin:event|emit_to") return reply(emit(label, args, true)), true;
  if (cmd == "plugin:dialog|open") {
    // The settings may sit in an "options" object or directly among the arguments.
    const json& options = args.contains("options") && args["options"].is_object() ? args["options"] : args;
    PickRequest r;
    r.directory = bool_arg(options, "directory");
    r.multiple = bool_arg(options, "multiple");
    r.title = text_arg(options, "title");
    r.default_path = text_arg(options, "defaultPath");
    host_.pick(label, r, reply);
    return true;
  }
  if (cmd == "plugin:clipboard-manager|read_text") return host_.read_clipboard_text(reply), true;
  if (cmd == "plugin:opener|open_url") {
    std::string url = text_arg(args, "url");
    // The opener takes the address as a C string and a command line: a NUL would cut it
    // short and a line break or escape would change what it is handed.
    if (text::has_control_char(url) || !context::open_url_allowed(label, url))
      return reply(refused("url not allowed: " + url)), true;
    return reply(host_.open_url(url)), true;
  }
  if (cmd == "plugin:app|version") return reply(json(VORN_VERSION).dump()), true;
  if (cmd == "plugin:app|identifier") return reply(json(context::identifier).dump()), true;

  static constexpr std::string_view window_prefix = "plugin:window|";
  if (std::string_view(cmd).starts_with(window_prefix)) {
    std::string_view what = std::string_view(cmd).substr(window_prefix.size());
    // Both names lead to the same action, but the grant was checked under the name the page sent,
    // so each needs its own.
    if (what == "internal_toggle_maximize") what = "toggle_maximize";
    for (std::string_view a : {"minimize", "toggle_maximize", "close", "start_dragging"})
      if (what == a) return host_.window_action(label, what, reply), true;
    for (std::string_view q : {"is_maximized", "is_fullscreen", "is_focused", "is_minimized", "is_visible",
                               "inner_size", "scale_factor", "title"})
      if (what == q) return host_.window_query(label, what, reply), true;
  }
  reply(refused(cmd + " is not available"));
  return true;
}

// One counter serves all windows, so an id is not handed out twice, even after its listener is
// gone. The page needs the returned id for unlisten.
Outcome Facilities::listen(std::string_view label, const json& args) {
  std::string event = text_arg(args, "event");
  if (event.empty()) return refused("missing event name");
  std::lock_guard lock(mutex_);
  auto id = next_listener_++;
  listeners_[std::string(label)][id] = std::move(event);
  return json(id).dump();
}

Outcome Facilities::unlisten(std::string_view label, const json& args) {
  auto it = args.find("id");
  if (it == args.end() || !it->is_number_unsigned()) return refused("missing listener id");
  std::lock_guard lock(mutex_);
  // Looks only in the caller's own listeners, so one window cannot remove another's. An unknown id
  // is no error and also answers null.
  if (auto w = listeners_.find(label); w != listeners_.end()) w->second.erase(it->get<std::uint64_t>());
  return std::string("null");
}

// Sends to one named window or to all of them. A window that does not listen is skipped, and the
// caller gets null either way.
Outcome Facilities::emit(std::string_view /*label*/, const json& args, bool targeted) {
  std::string event = text_arg(args, "event");
  if (event.empty()) return refused("missing event name");
  json payload = args.contains("payload") ? args["payload"] : json(nullptr);
  std::vector<std::string> targets;
  if (targeted) {
    std::string target = text_arg(args, "target");
    if (target.empty()) return refused("missing target");
    targets.push_back(std::move(target));
  } else {
    targets = host_.window_labels();
  }
  // The frame names its target only for a targeted event; a broadcast carries null there.
  for (const auto& t : targets)
    if (listens(t, event)) host_.send(t, frame_event(event, payload, targeted ? std::optional<std::string_view>(t) : std::nullopt));
  return std::string("null");
}

// The program's own way to send an event to one window; it is dropped silently when nobody listens
// there.
void Facilities::emit_to(std::string_view label, std::string_view event, const json& payload) {
  if (listens(label, event)) host_.send(label, frame_event(event, payload, label));
}

// Stops at the first match, so a window with two listeners for one event still gets a single
// frame. The lock ends with this call, so the listeners may change before the frame is sent.
bool Facilities::listens(std::string_view label, std::string_view event) const {
  std::lock_guard lock(mutex_);
  auto w = listeners_.find(label);
  if (w == listeners_.end()) return false;
  for (const auto& [id, name] : w->second)
    if (name == event) return true;
  return false;
}

// Drops all listeners of a window at once; for a label without any it does nothing.
void Facilities::forget(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto w = listeners_.find(label); w != listeners_.end()) listeners_.erase(w);
}

}  // namespace vorn::facilities
