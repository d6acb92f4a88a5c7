#pragma once
// The desktop shell: GTK windows, each holding a web view of one of our pages.
//
// Pages come from the asset table through the "vorn" URI scheme
// ("vorn://localhost/index.html"), every response carrying the content security
// policy. A page talks to the back end by posting text to the script message
// handler "vorn":
//     window.webkit.messageHandlers.vorn.postMessage(JSON.stringify({id, cmd, args}))
// and the shell answers, sends events and channel messages by calling the page's
//     window.__vornDispatch(message)   // message: the parsed JSON object
// The calling window's label is the label of the web view that posted, never
// anything in the message. Calls whose command starts with "plugin:" are the
// shell's own facilities (see facilities/facilities.hpp), checked against the
// window's capabilities; every other call goes to the message receiver.
//
// Threads: the shell is made on, and runs its loop on, the main thread. Window
// operations may be called from any thread: off the main thread they are posted
// to it and return at once. `send` never waits. `window_state` called off the main
// thread waits for the main thread's answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.hpp"
#include "context/context.hpp"
#include "base/error.hpp"

namespace vorn::shell {

inline constexpr std::string_view scheme = "vorn";
inline constexpr std::string_view origin = "vorn://localhost";
inline constexpr std::string_view message_handler = "vorn";
inline constexpr std::string_view dispatch_function = "__vornDispatch";

// The page address of an asset path ("index.html" -> "vorn://localhost/index.html").
std::string page_url(std::string_view asset_path);

// What the scheme answers for a request path (with its leading '/'): the asset's
// bytes and type, or status 404 and no content; the policy header on both.
struct SchemeResponse {
  int status = 404;
  std::string_view mime;
  std::span<const unsigned char> bytes;
  std::string csp;
};
SchemeResponse scheme_response(const std::function<const assets::Asset*(std::string_view)>& find,
                               std::string_view request_path, const std::string& csp);

// Where a navigation of one of our pages may go.
enum class Navigation {
  allow,          // one of our own pages
  open_outside,   // a web, mail or phone link clicked to open elsewhere: the system's handler
  refuse,         // anything else: not followed, handed to nothing
};
struct NavigationRequest {
  std::string url;
  bool new_window = false;  // target "_blank" (or the engine's own new-window request)
  bool link_click = false;  // started by clicking a link (not by script)
  unsigned button = 0;      // 1 = primary
  bool ctrl = false, shift = false, alt = false, meta = false;
};
Navigation decide_navigation(const NavigationRequest& request);

// The paths of the local files in a "text/uri-list" (file: addresses only, in order).
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// A monitor: its area in logical pixels and its scale factor.
struct Screen {
  context::Rect area;
  int scale = 1;
};

// The theme the windows are drawn in (the GTK theme's variant, which the web
// views' "prefers-color-scheme" follows).
enum class ColorScheme : std::uint8_t { light, dark };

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
  int x = 0, y = 0;           // client area origin on the screen, logical pixels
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

  // Makes a window and starts loading its page. Main thread only.
  Status open_window(const context::WindowSettings& settings);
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
  void reload(std::string_view label);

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
