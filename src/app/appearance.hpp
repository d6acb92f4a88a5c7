#pragma once
// The main window's look follows the theme and zoom preferences: window theme,
// background colours of the window and its web view, zoom factor and size. The
// decisions live here; the window itself is reached through `Window`, which the
// desktop shell implements on its GTK thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/context/context.hpp"
#include "settings/preferences.hpp"

namespace vorn::appearance {

enum class WindowTheme : std::uint8_t { light, dark };

// The window colours are the application context's, so the configured window and the
// applied theme cannot disagree.
using Rgba = context::Rgba;
using context::dark_background;
using context::light_background;

// A monitor in physical pixels, with its scale factor.
struct Monitor {
  double width = 0;
  double height = 0;
  double scale = 1;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

inline constexpr Size base_size{1100, 700};

// The window operations the appearance needs. Each answers whether it worked.
class Window {
 public:
  virtual ~Window() = default;
  // None: follow the system's theme.
  virtual bool set_theme(std::optional<WindowTheme> theme) = 0;
  // The theme the window has now (the system's, when it follows it); none when unreadable.
  virtual std::optional<WindowTheme> theme() = 0;
  virtual std::optional<Monitor> current_monitor() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual bool set_background_color(Rgba color) = 0;
  virtual bool set_webview_background_color(Rgba color) = 0;
  virtual bool set_zoom(double factor) = 0;
  // Inner size in logical pixels.
  virtual bool set_inner_size(Size size) = 0;
};

// The managed state "look": what was last applied to the main window, and the
// native windows the appearance can reach.
class Look {
 public:
  Look() = default;
  Look(const Look&) = delete;
  Look& operator=(const Look&) = delete;

  // Stores the preferences (when given) and the size as last applied.
  void record(const std::optional<settings::Preferences>& prefs, Size size);
  std::optional<settings::Preferences> preferences() const;
  std::optional<Size> size() const;

  // The desktop attaches its native windows by label and detaches them before
  // they go. Pages without one (headless, the harness) have none.
  void attach(std::string label, std::shared_ptr<Window> window);
  void detach(std::string_view label);
  std::shared_ptr<Window> window(std::string_view label) const;

 private:
  mutable std::mutex lock_;
  std::optional<settings::Preferences> prefs_;
  std::optional<Size> size_;
  mutable std::mutex windows_lock_;  // never held with lock_, nor during a window call
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
};

// The preferences last applied, or none before the first application.
std::optional<settings::Preferences> current_look(const Look& look);

// The logical size of the window's monitor, else of the primary monitor.
std::optional<Size> monitor_logical_size(Window& window);

// zoom/100 times the base size, each side at most the monitor's, rounded.
Size window_size(std::uint16_t zoom, std::optional<Size> monitor);

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// Where the main window's client area opens: centred in the work area of its screen
// (the screen less the panels the window manager keeps free), in whole logical
// pixels, never above or left of the area. The program places the window itself, so
// that the launch splash, and the first frame before it, stand exactly where the
// window will.
Point opening_origin(const context::Rect& work_area, Size size);

// Light or dark as the preference says; "system" asks the window (light when unreadable).
WindowTheme effective_theme(settings::Theme theme, Window& window);

// Theme, colours, zoom factor and size; a failing step is logged once and the
// others still run; the preferences and size are recorded whatever failed.
void apply(Window& window, Look& look, const settings::Preferences& prefs);
// apply() for newly saved preferences: only when none were applied yet, or the
// theme or zoom differs from the recorded copy.
void restyle(Window& window, Look& look, const settings::Preferences& saved);
// Colours only, from the recorded preferences (after the system theme changed).
void apply_background(Window& window, const Look& look);
// Size only, when the computed size differs from the one last applied (after a
// move to another monitor or a scale change).
void apply_size(Window& window, Look& look);

// The label of the window whose look this follows.
using context::main_label;

enum class WindowEvent : std::uint8_t { moved, scale_factor_changed, theme_changed };

// What a window event of the desktop means for the look: for the main window,
// when it is attached, a move or a scale change re-fits its size and a theme
// change repaints its background. Other windows' events are ignored.
void window_event(Look& look, std::string_view label, WindowEvent event);

}  // namespace vorn::appearance
