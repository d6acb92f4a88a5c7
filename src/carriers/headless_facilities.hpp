#pragma once
// The shell's own facilities under `--headless`, where the windows are records
// (bridge::Windows) and the pages run in a browser. The same capability table and
// the same answers as in a desktop window; only the work behind them differs:
// - window actions change the records: "close" asks the close check, then closes
//   the window (its page goes with it, and closing the last open window is an exit
//   request), "minimize" and
//   "toggle_maximize" are remembered for the state queries, "start_dragging" does
//   nothing;
// - the clipboard is a text in memory, empty until set_clipboard_text();
// - links go to the system's opener (platform::opener), as on the desktop;
// - the pickers open nothing: they answer from a file of answers that tests fill
//   (see picks_variable); without that file they refuse with no_picker, so the
//   page asks for a typed path.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vorn::bridge {
class Hub;
class Windows;
}  // namespace vorn::bridge

namespace vorn::facilities {

// Names the file the headless pickers answer from: one JSON value per line (a
// path, an array of paths, or null for a cancelled picker). Each picker takes the
// first line and leaves the rest; with the file gone, or no line left, it answers
// null. Unset, the pickers refuse with no_picker. Only tests set it; the program
// never writes the file.
inline constexpr const char* picks_variable = "VORN_HEADLESS_PICKS";

// The file named by picks_variable; empty when it is unset.
std::filesystem::path picks_from_environment();

class HeadlessShell {
 public:
  HeadlessShell(bridge::Hub& hub, bridge::Windows& windows, std::filesystem::path picks = picks_from_environment());
  ~HeadlessShell();
  HeadlessShell(const HeadlessShell&) = delete;
  HeadlessShell& operator=(const HeadlessShell&) = delete;

  // Handles a call of the shell's own ("plugin:...") from the page of window
  // `label` and sends its answer to that page; false, doing nothing, for a
  // back-end command.
  bool handle(std::string_view label, const nlohmann::json& call);
  // A new page of the window connected: the old page's listeners are gone, and the
  // handler of set_page_attached runs.
  void page_attached(std::string_view label);
  void set_page_attached(std::function<void(std::string_view label)> handler);
  // Runs when a window action closed the last open window.
  void set_exit_request(std::function<void()> handler);
  // Asked before a window action closes a window, as a window's close button asks on
  // the desktop: true holds the close (the window stays open). Unset: never held.
  void set_close_check(std::function<bool(std::string_view label)> held);
  void set_clipboard_text(std::optional<std::string> text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::facilities
