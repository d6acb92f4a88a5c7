#pragma once
// The colour scheme the windows are drawn in: a fixed light or dark one, or the
// system's. GTK has one dark-variant setting per process, which the web views'
// "prefers-color-scheme" follows; it is brought in line with the scheme and left
// as it was found when the shell goes.

#include <cstdint>
#include <functional>
#include <optional>

typedef struct _GtkSettings GtkSettings;

namespace vorn::shell {

enum class ColorScheme : std::uint8_t { light, dark };

class Theme {
 public:
  // `changed` runs when the scheme shown changes (the system's or the one asked for).
  // Main thread, after GTK is initialised.
  explicit Theme(std::function<void()> changed);
  ~Theme();
  Theme(const Theme&) = delete;
  Theme& operator=(const Theme&) = delete;

  // The scheme to draw in; none: the system's.
  void fix(std::optional<ColorScheme> scheme);
  ColorScheme scheme() const { return fixed_.value_or(system_scheme()); }
  // The system's scheme as GTK sees it: a dark theme forced by GTK_THEME or named
  // by the desktop's theme setting, or the dark variant asked for in GTK's own
  // settings before we changed it.
  ColorScheme system_scheme() const;

 private:
  void show();
  static void on_theme_name(void* settings, void* spec, void* self);

  std::function<void()> changed_;
  GtkSettings* settings_ = nullptr;
  unsigned long theme_name_handler_ = 0;
  std::optional<ColorScheme> fixed_;
  bool start_prefer_dark_ = false;
  ColorScheme shown_ = ColorScheme::light;
};

}  // namespace vorn::shell
