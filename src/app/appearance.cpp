/*
 * Applies the theme and zoom preferences to a window and remembers in `Look` what was applied.
 * `apply` does the full work and records it; the later, smaller updates start from that record and
 * do nothing until it exists. Desktop events enter through `window_event`, which picks the colour
 * or the size update.
 */
#include "app/appearance.hpp"

#include <algorithm>
#include <cmath>

#include "base/logging.hpp"

namespace vorn::appearance {
namespace {

void warn_failed() { logging::warn(logging::modules::appearance, "could not apply the window appearance"); }

Rgba background_of(WindowTheme theme) { return theme == WindowTheme::dark ? dark_background : light_background; }

// The window's colour first; the web view's only when that worked.
bool set_backgrounds(Window& window, WindowTheme theme) {
  Rgba color = background_of(theme);
  return window.set_background_color(color) && window.set_webview_background_color(color);
}

std::optional<Size> logical(const std::optional<Monitor>& m) {
  // Written as a negated comparison so that a NaN scale is rejected along with zero and negative
  // ones. A monitor 3840 wide at scale 2 is 1920 logical pixels wide.
  if (!m || !(m->scale > 0)) return std::nullopt;
  return Size{m->width / m->scale, m->height / m->scale};
}

}  // namespace

void Look::record(const std::optional<settings::Preferences>& prefs, Size size) {
  std::lock_guard lock(lock_);
  // Without preferences the earlier ones stay, which lets `apply_size` update the size alone.
  if (prefs) prefs_ = prefs;
  size_ = size;
}

std::optional<settings::Preferences> Look::preferences() const {
  std::lock_guard lock(lock_);
  return prefs_;
}

std::optional<Size> Look::size() const {
  std::lock_guard lock(lock_);
  return size_;
}

void Look::attach(std::string label, std::shared_ptr<Window> window) {
  std::lock_guard lock(windows_lock_);
  windows_.insert_or_assign(std::move(label), std::move(window));
}

void Look::detach(std::string_view label) {
  std::shared_ptr<Window> gone;  // released after the lock
  std::lock_guard lock(windows_lock_);
  if (auto it = windows_.find(label); it != windows_.end()) {
    gone = std::move(it->second);
    windows_.erase(it);
  }
}

// The returned pointer shares ownership, so the window outlives a `detach` that happens while the
// caller still uses it.
std::shared_ptr<Window> Look::window(std::string_view label) const {
  std::lock_guard lock(windows_lock_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::optional<settings::Preferences> current_look(const Look& look) { return look.preferences(); }

std::optional<Size> monitor_logical_size(Window& window) {
  if (auto size = logical(window.current_monitor())) return size;
  return logical(window.primary_monitor());
}

// Zoom 150 wants 1650 by 1050; on a 1600 by 1200 monitor that becomes 1600 by 1050, since each
// side is limited by itself. With no monitor known, nothing is limited.
Size window_size(std::uint16_t zoom, std::optional<Size> monitor) {
  double factor = zoom / 100.0;
  Size wanted{base_size.width * factor, base_size.height * factor};
  if (monitor) {
    wanted.width = std::min(wanted.width, monitor->width);
    wanted.height = std::min(wanted.height, monitor->height);
  }
  return {std::round(wanted.width), std::round(wanted.height)};
}

Point opening_origin(const context::Rect& work_area, Size size) {
  auto centred = [](double start, double room, double length) {
    // A room of 1920 and a length of 1100 give an offset of 410. A length greater than the room
    // gives a negative half, which is raised to 0, so the window starts at the area's edge.
    return start + std::max(0.0, std::floor((room - length) / 2));
  };
  return {centred(work_area.x, work_area.width, size.width), centred(work_area.y, work_area.height, size.height)};
}

WindowTheme effective_theme(settings::Theme theme, Window& window) {
  switch (theme) {
    case settings::Theme::light: return WindowTheme::light;
    case settings::Theme::dark: return WindowTheme::dark;
    case settings::Theme::system: break;
  }
  return window.theme().value_or(WindowTheme::light);
}

void apply(Window& window, Look& look, const settings::Preferences& prefs) {
  std::optional<WindowTheme> wanted;
  if (prefs.theme == settings::Theme::light) wanted = WindowTheme::light;
  if (prefs.theme == settings::Theme::dark) wanted = WindowTheme::dark;
  // Set before the effective theme is read: under the system preference `wanted` is empty, and the
  // window must follow the system again before its answer means the system's theme.
  bool ok = window.set_theme(wanted);
  WindowTheme effective = effective_theme(prefs.theme, window);
  Size size = window_size(prefs.zoom, monitor_logical_size(window));
  // `&=` evaluates its right side even when `ok` is already false, so a failed step does not stop
  // the next; `&&` would.
  ok &= set_backgrounds(window, effective);
  ok &= window.set_zoom(prefs.zoom / 100.0);
  ok &= window.set_inner_size(size);
  if (!ok) warn_failed();
  look.record(prefs, size);
}

void restyle(Window& window, Look& look, const settings::Preferences& saved) {
  auto current = current_look(look);
  if (!current || current->theme != saved.theme || current->zoom != saved.zoom) apply(window, look, saved);
}

void apply_background(Window& window, const Look& look) {
  auto prefs = current_look(look);
  if (!prefs) return;
  if (!set_backgrounds(window, effective_theme(prefs->theme, window))) warn_failed();
}

void apply_size(Window& window, Look& look) {
  auto prefs = current_look(look);
  if (!prefs) return;
  Size size = window_size(prefs->zoom, monitor_logical_size(window));
  // Moving between two monitors that both fit the wanted size ends here, leaving the window's
  // current size alone.
  if (look.size() == size) return;
  if (!window.set_inner_size(size)) warn_failed();
  look.record(std::nullopt, size);
}

void window_event(Look& look, std::string_view label, WindowEvent event) {
  if (label != main_label) return;
  // The lookup's lock is released before the window is called, and this pointer keeps the window
  // alive meanwhile.
  auto window = look.window(main_label);
  if (!window) return;
  if (event == WindowEvent::theme_changed) {
    apply_background(*window, look);
  } else {
    apply_size(*window, look);
  }
}

}  // namespace vorn::appearance
