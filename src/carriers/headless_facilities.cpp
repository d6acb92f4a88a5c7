/*
 * Answers the shell calls of pages that run in a browser, with records in place of desktop
 * windows. A call enters through handle(), goes to Facilities, and comes back to Impl, which
 * serves as its Host; what is sent to a page leaves through the hub by window label. Window flags,
 * the clipboard and the installed handlers live in Impl behind one mutex. Handlers and replies run
 * after that mutex is released, so they may call back into the shell.
 */
#include "carriers/headless_facilities.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/hub.hpp"
#include "bridge/windows.hpp"
#include "app/context/context.hpp"
#include "app/facilities/facilities.hpp"
#include "base/io.hpp"
#include "platform/opener.hpp"

namespace vorn::facilities {
namespace {

using nlohmann::json;

// Compact, on one line. Bytes that are not valid UTF-8 become the replacement character, where the
// default handler would throw.
std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// An empty array passes, and so does null; one element of another type spoils the whole answer:
// ["/a", 3] is refused.
bool is_pick_answer(const json& value) {
  if (value.is_null() || value.is_string()) return true;
  if (!value.is_array()) return false;
  for (const auto& v : value)
    if (!v.is_string()) return false;
  return true;
}

// Takes the first non-blank line of the file and writes the rest back.
std::optional<std::string> take_first_line(const std::filesystem::path& file) {
  auto text = io::read_file(file.c_str());
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  // A carriage return counts as blank, so an empty line with a Windows ending is skipped too.
  // Blank lines before the taken one are not written back: from a blank line, "/a" and null, the
  // call returns "/a" and leaves null.
  auto first = std::find_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find_first_not_of(" \t\r") != std::string::npos; });
  // With nothing but blank lines the file is left as it is.
  if (first == lines.end()) return std::nullopt;
  std::string taken = std::move(*first);
  std::string rest;
  for (auto it = std::next(first); it != lines.end(); ++it) rest += *it + '\n';
  (void)io::write_file(file.c_str(), rest);
  return taken;
}

}  // namespace

// A variable that is set but empty gives an empty path as well, so the pickers refuse in both
// cases.
std::filesystem::path picks_from_environment() {
  const char* value = std::getenv(picks_variable);
  return value ? std::filesystem::path(value) : std::filesystem::path();
}

struct HeadlessShell::Impl final : Host {
  Impl(bridge::Hub& h, bridge::Windows& w, std::filesystem::path p) : hub(h), windows(w), picks(std::move(p)) {}

  struct WindowFlags {
    bool maximized = false;
    bool minimized = false;
  };

  bridge::Hub& hub;
  bridge::Windows& windows;
  std::filesystem::path picks;
  Facilities facilities{*this};
  // Guards the members below and the picks file. It is not recursive: flags_of() and focused()
  // take it, so neither may be called while it is held.
  std::mutex mutex;
  std::optional<std::string> clipboard;
  // The transparent comparison lets a string_view be looked up without building a string. A label
  // with no entry is neither maximized nor minimized.
  std::map<std::string, WindowFlags, std::less<>> flags;
  std::function<void()> exit_request;
  std::function<bool(std::string_view)> close_check;
  std::function<void(std::string_view)> on_page_attached;

  // Returns a copy, so the caller can read the flags after the lock is gone.
  WindowFlags flags_of(std::string_view label) {
    std::lock_guard lock(mutex);
    auto it = flags.find(label);
    return it == flags.end() ? WindowFlags{} : it->second;
  }
  // Worked out per window, with no single holder of the focus: two visible windows that are not
  // minimized both count as focused.
  bool focused(std::string_view label) { return windows.is_visible(label) && !flags_of(label).minimized; }

  // A headless window has the size it was configured with; the splash lies over
  // the main window's client area, so both have the main window's.
  static json inner_size() {
    auto settings = context::main_window();
    return json{{"width", settings.width}, {"height", settings.height}};
  }

  void pick(std::string_view, const PickRequest&, Reply done) override {
    if (picks.empty()) return done(std::unexpected(std::string(no_picker)));
    std::optional<std::string> line;
    {
      // Held over both the reading and the rewriting of the file, so two pickers at once cannot
      // take the same line.
      std::lock_guard lock(mutex);
      line = take_first_line(picks);
    }
    if (!line) return done(std::string("null"));
    // Parsing without exceptions: bad JSON comes back as a discarded value, tested next. The line
    // has already left the file by then, so the next picker gets the one after it.
    json answer = json::parse(*line, nullptr, false);
    if (answer.is_discarded() || !is_pick_answer(answer)) return done(std::unexpected(std::string("the picker's answer is not a path")));
    done(dumped(answer));
  }

  void read_clipboard_text(Reply done) override {
    std::optional<std::string> text;
    {
      std::lock_guard lock(mutex);
      text = clipboard;
    }
    // Sent as a JSON string, with quotes and line breaks escaped.
    if (text) done(dumped(json(*text)));
    else done(std::unexpected(std::string("the clipboard holds no text")));
  }

  Outcome open_url(std::string_view url) override {
    if (auto opened = platform::opener::open_url(url); !opened) return std::unexpected(opened.error().message());
    return std::string("null");
  }

  // The answer goes out before the event or the close, since closing detaches the page that waits
  // for it. An action not named here changes nothing and still answers null.
  void window_action(std::string_view label, std::string_view action, Reply done) override {
    if (!windows.is_open(label)) return done(std::unexpected(std::string("window not found")));
    // Read before the flag changes: a second "minimize" finds the window unfocused and sends no
    // second focus event. It also has to come before the lock, which focused() takes itself.
    bool was_focused = focused(label);
    {
      std::lock_guard lock(mutex);
      WindowFlags& f = flags[std::string(label)];
      if (action == "minimize") f.minimized = true;
      else if (action == "toggle_maximize") f.maximized = !f.maximized;
    }
    done(std::string("null"));
    if (action == "toggle_maximize") {
      facilities.emit_to(label, resize_event, inner_size());
    } else if (action == "minimize") {
      if (was_focused) facilities.emit_to(label, focus_event, json(false));
    } else if (action == "close") {
      close(label);
    }
  }

  void close(std::string_view label) {
    std::function<bool(std::string_view)> check;
    {
      std::lock_guard lock(mutex);
      check = close_check;
    }
    // Called on a copy with the mutex free. When it returns true, the record, the page and the
    // flags all stay.
    if (check && check(label)) return;
    // The answer went first; the page goes with its window.
    windows.close(label);
    hub.detach_label(label);
    facilities.forget(label);
    std::function<void()> request;
    {
      std::lock_guard lock(mutex);
      // A window opened later under the same label starts with fresh flags.
      flags.erase(std::string(label));
      if (windows.open_labels().empty()) request = exit_request;
    }
    if (request) request();
  }

  void window_query(std::string_view label, std::string_view query, Reply done) override {
    if (!windows.is_open(label)) return done(std::unexpected(std::string("window not found")));
    WindowFlags f = flags_of(label);
    // Starts as null, which is what an unknown query answers.
    json answer;
    if (query == "is_maximized") answer = f.maximized;
    else if (query == "is_fullscreen") answer = false;
    else if (query == "is_focused") answer = focused(label);
    else if (query == "is_minimized") answer = f.minimized;
    else if (query == "is_visible") answer = windows.is_visible(label);
    else if (query == "inner_size") answer = inner_size();
    else if (query == "scale_factor") answer = 1;
    else if (query == "title") answer = context::main_window().title;
    done(dumped(answer));
  }

  void send(std::string_view label, std::string text) override { hub.send_to(label, std::move(text)); }

  std::vector<std::string> window_labels() override { return windows.open_labels(); }
};

HeadlessShell::HeadlessShell(bridge::Hub& hub, bridge::Windows& windows, std::filesystem::path picks)
    : impl_(std::make_unique<Impl>(hub, windows, std::move(picks))) {}

HeadlessShell::~HeadlessShell() = default;

bool HeadlessShell::handle(std::string_view label, const nlohmann::json& call) {
  return impl_->facilities.handle(label, call);
}

// A page session calls this before it attaches its port to the hub, so the handler runs while the
// new page cannot yet be reached there.
void HeadlessShell::page_attached(std::string_view label) {
  impl_->facilities.forget(label);
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard lock(impl_->mutex);
    handler = impl_->on_page_attached;
  }
  if (handler) handler(label);
}

void HeadlessShell::set_page_attached(std::function<void(std::string_view label)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->on_page_attached = std::move(handler);
}

void HeadlessShell::set_exit_request(std::function<void()> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->exit_request = std::move(handler);
}

void HeadlessShell::set_close_check(std::function<bool(std::string_view label)> held) {
  std::lock_guard lock(impl_->mutex);
  impl_->close_check = std::move(held);
}

// nullopt empties the clipboard; an empty string still counts as text and is answered as such.
void HeadlessShell::set_clipboard_text(std::optional<std::string> text) {
  std::lock_guard lock(impl_->mutex);
  impl_->clipboard = std::move(text);
}

}  // namespace vorn::facilities
