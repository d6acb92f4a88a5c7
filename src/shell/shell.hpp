#pragma once
// The desktop shell: GTK windows, each holding a web view of one of our pages.
//
// Pages come from the asset table through the "vorn" URI scheme (shell/scheme.hpp),
// every response carrying the content security policy, and talk to the back end
// through the script message bridge (shell/bridge.hpp). The shell's own parts:
// the web engine (engine.hpp), its windows (window.hpp, window_state.hpp), where
// their pages may navigate (navigation.hpp), dropped files (drop.hpp,
// file_drags.hpp), alert and confirm (script_dialogs.hpp), the pages' facilities
// (host.hpp), the colour scheme (theme.hpp) and the main thread's queue
// (main_queue.hpp).
//
// Threads: the shell is made on, and runs its loop on, the main thread. Window
// operations may be called from any thread: off the main thread they are posted
// to it and return at once. `send` never waits. `window_state` called off the main
// thread waits for the main thread's answer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets/assets.hpp"
#include "base/error.hpp"
#include "app/context/context.hpp"
#include "shell/bridge.hpp"
#include "shell/drop.hpp"
#include "shell/engine.hpp"
#include "shell/navigation.hpp"
#include "shell/scheme.hpp"
#include "shell/theme.hpp"

namespace vorn::shell {

// A monitor: its area in logical pixels and its scale factor.
struct Screen {
  context::Rect area;
  int scale = 1;
  // What the window manager's panels leave of the area (the whole area without them).
  context::Rect work_area;
};

enum class WindowEvent : std::uint8_t {
  moved,                 // the window's position on the screen changed
  scale_factor_changed,  // the window's monitor scale changed
  theme_changed,         // the windows' colour scheme changed (the system's, or set_color_scheme)
};

struct WindowState {
  bool visible = false;
  bool maximized = false;
  bool fullscreen = false;
  bool minimized = false;
  bool focused = false;
  int width = 0, height = 0;  // client area, logical pixels
  int x = 0, y = 0;           // client area origin on the screen, logical pixels; for a window
                              // not shown yet, where it was placed (0, 0 unless it was)
  double scale = 1;
  std::optional<Screen> own_screen;       // the window's monitor; none before the window is realised
  std::optional<Screen> primary_screen;   // the primary monitor (the first one when none is marked)
  context::Rgba window_background;        // the window's own background colour
  context::Rgba view_background;          // the web view's background colour
  double zoom = 1;                        // the web view's zoom factor
};

class Shell {
 public:
  struct Options {
    // The asset table the pages come from; tests supply their own.
    std::function<const assets::Asset*(std::string_view)> find = assets::find;
    std::span<const assets::Asset> table = assets::all();
    // The engine the views run in; unset: the shell makes its own, with the
    // application's data and cache folders.
    std::shared_ptr<Engine> engine;
    // A page's call that is not a shell facility: (window label, message text).
    // Runs on the main thread; answer through `send`.
    std::function<void(std::string_view label, std::string_view text)> on_message;
    // The page of the window "main" started loading (its first load or a reload).
    std::function<void()> on_main_page_load;
    // A window is asked to close (its close button or the page's close action).
    // Answer true to let it close. Unset: it closes.
    std::function<bool(std::string_view label)> on_close_requested;
    // A termination signal arrived or the last window closed. Unset: the loop ends with 0.
    std::function<void()> on_exit_requested;
    // Runs once on the main thread when the loop has started.
    std::function<void()> on_ready;
    // The splash's first frame is on the screen: the splash page starts from what
    // it shows (the capsule already in place).
    bool first_frame = false;
    // A window moved, changed scale, or the colour scheme changed (then once per
    // window). Main thread.
    std::function<void(std::string_view label, WindowEvent event)> on_window_event;
  };

  // Initialises GTK and the web engine on the calling thread, which becomes the
  // main thread. Fails when no display can be opened.
  static Result<std::unique_ptr<Shell>> create(Options options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Makes a window and starts loading its page, or with `load` false leaves the page to
  // `load_page`. Main thread only.
  Status open_window(const context::WindowSettings& settings, bool load = true);
  // Starts loading the page of a window made without it. Main thread only.
  void load_page(std::string_view label, std::string_view page);
  bool has_window(std::string_view label) const;

  // Window operations; a missing window is passed over.
  void show(std::string_view label);
  void hide(std::string_view label);
  void close(std::string_view label);  // closes without asking
  void focus(std::string_view label);
  void unminimize(std::string_view label);
  void set_background(std::string_view label, context::Rgba color);  // the window's and the view's
  void set_window_background(std::string_view label, context::Rgba color);
  void set_view_background(std::string_view label, context::Rgba color);
  void set_zoom(std::string_view label, double factor);
  void set_inner_size(std::string_view label, int width, int height);
  // Puts the window's client area at (x, y), logical pixels from the screen's origin,
  // whatever frame the window manager draws around it; for a window not shown yet,
  // where it will appear.
  void move(std::string_view label, int x, int y);
  void reload(std::string_view label);
  // Runs `then` on the main thread once the window's page has next drawn on the
  // screen, or after `at_most` when it draws nothing new; never without the window.
  void after_next_page_frame(std::string_view label, std::function<void()> then, std::chrono::milliseconds at_most);

  // The window's state, or nothing when it does not exist.
  std::optional<WindowState> window_state(std::string_view label);

  // The colour scheme of every window: light or dark, or none to follow the
  // system's (GTK has one dark-variant setting per process).
  void set_color_scheme(std::optional<ColorScheme> scheme);
  // The scheme the windows are drawn in now, and the system's. Main thread only.
  ColorScheme color_scheme() const;
  ColorScheme system_color_scheme() const;

  // Hands text to the window's page (its dispatch function), in order. Any thread.
  void send(std::string_view label, std::string text);
  void send_all(const std::string& text);
  // Sends a shell event to the window when its page listens for it.
  void emit(std::string_view label, std::string_view event, std::string_view payload_json);

  // Runs work on the main thread (at once when called there). Never waits.
  void post(std::function<void()> work);
  bool on_main_thread() const;

  // Runs the event loop until `quit`; returns the exit code.
  int run();
  void quit(int code = 0);

  struct Impl;

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::shell
