#pragma once
// The shell's own facilities as pages call them ("plugin:<plug-in>|<command>"):
// pickers, clipboard text, opening links, events between windows, window actions
// and window state. Every call passes the capability table with the label of the
// window it came from, which the carrier supplies. The carrier-specific work (GTK
// dialogs, the real clipboard, the windows) is behind `Host`.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorn::facilities {

// A facility's outcome: a JSON value (as text) or a refusal text, which the page
// receives as a plain-string rejection.
using Outcome = std::expected<std::string, std::string>;
using Reply = std::function<void(Outcome)>;

// Events the shell itself sends about a window to that window's page, when it
// listens for them (addressed to the window: "target" is its label).
inline constexpr std::string_view drag_enter_event = "window:drag-enter";  // {paths, position: {x, y}}
inline constexpr std::string_view drag_over_event = "window:drag-over";    // {paths, position: {x, y}}
inline constexpr std::string_view drag_drop_event = "window:drag-drop";    // {paths, position: {x, y}}
inline constexpr std::string_view drag_leave_event = "window:drag-leave";  // null
inline constexpr std::string_view resize_event = "window:resized";         // {width, height}
inline constexpr std::string_view focus_event = "window:focus";            // true or false

// The refusal of a picker where the shell can show none (a page in a browser): the
// page asks for a typed path instead.
inline constexpr std::string_view no_picker = "no picker in this shell";

struct PickRequest {
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
};

class Host {
 public:
  virtual ~Host() = default;
  // A file or folder picker over the window. Answers the path, an array of paths
  // (multiple), or null when cancelled; refused with no_picker where none can show.
  virtual void pick(std::string_view label, const PickRequest& request, Reply done) = 0;
  // The clipboard's text; refused when it holds none.
  virtual void read_clipboard_text(Reply done) = 0;
  // Opens a web, mail or phone address outside the program.
  virtual Outcome open_url(std::string_view url) = 0;
  // "minimize", "toggle_maximize", "close", "start_dragging".
  virtual void window_action(std::string_view label, std::string_view action, Reply done) = 0;
  // "is_maximized", "is_fullscreen", "is_focused", "is_minimized", "is_visible",
  // "inner_size", "scale_factor", "title".
  virtual void window_query(std::string_view label, std::string_view query, Reply done) = 0;
  // Sends a framed message to one window's page.
  virtual void send(std::string_view label, std::string text) = 0;
  virtual std::vector<std::string> window_labels() = 0;
};

class Facilities {
 public:
  explicit Facilities(Host& host) : host_(host) {}

  // Whether the message text may be a shell call (a cheap test before parsing).
  static bool may_be_shell_call(std::string_view text);

  // Handles a call {id, cmd, args} whose command is a shell command and sends its
  // one answer ({id, ok} or {id, reject}) to the calling window. Returns false,
  // doing nothing, for any other command (a back-end command).
  //   plugin:event|listen {event, target}  -> listener id    plugin:event|unlisten {event, id} -> null
  //   plugin:event|emit {event, payload}, plugin:event|emit_to {target, event, payload} -> null
  //   plugin:dialog|open {options: {directory, multiple, title, defaultPath}} -> path, paths or null
  //   plugin:clipboard-manager|read_text {} -> text     plugin:opener|open_url {url} -> null
  //   plugin:window|minimize, toggle_maximize, close, start_dragging {} -> null
  //   plugin:window|is_maximized, is_fullscreen, is_focused, ... {} -> value
  bool handle(std::string_view label, const nlohmann::json& call);

  // Sends an event from the shell to the window when its page listens for it.
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload);
  bool listens(std::string_view label, std::string_view event) const;
  // A window's page went away (reload or close): its listeners go with it.
  void forget(std::string_view label);

  static std::string frame_ok(const nlohmann::json& id, std::string_view value_json);
  static std::string frame_reject(const nlohmann::json& id, std::string_view text);
  // {event, payload, target}: target is the window's label, or null for every window.
  static std::string frame_event(std::string_view event, const nlohmann::json& payload,
                                 std::optional<std::string_view> target);

 private:
  void answer(std::string_view label, const nlohmann::json& id, const Outcome& outcome);
  Outcome listen(std::string_view label, const nlohmann::json& args);
  Outcome unlisten(std::string_view label, const nlohmann::json& args);
  Outcome emit(std::string_view label, const nlohmann::json& args, bool targeted);

  Host& host_;
  mutable std::mutex mutex_;
  // Per window: listener id -> event name.
  std::map<std::string, std::map<std::uint64_t, std::string>, std::less<>> listeners_;
  std::uint64_t next_listener_ = 1;
};

}  // namespace vorn::facilities
