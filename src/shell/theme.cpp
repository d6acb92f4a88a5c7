/*
 * Works out whether windows are drawn light or dark and keeps GTK's process-wide dark setting in
 * line. Both a fixed choice and a change of the desktop's theme name lead to `show`, which writes
 * the setting and reports only a real change of scheme.
 */
#include "shell/theme.hpp"

#include <gtk/gtk.h>

#include <string_view>

namespace vorn::shell {
namespace {

// Compares only the tail: for "Adwaita-Dark" and "-dark" it starts at 12 - 5 = 7 and matches.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return g_ascii_strncasecmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

bool prefers_dark(GtkSettings* settings) {
  gboolean dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

void set_prefers_dark(GtkSettings* settings, bool dark) {
  if (prefers_dark(settings) != dark)
    g_object_set(settings, "gtk-application-prefer-dark-theme", gboolean(dark), nullptr);
}

}  // namespace

Theme::Theme(std::function<void()> changed) : changed_(std::move(changed)), settings_(gtk_settings_get_default()) {
  if (settings_) {
    // Read before the first write; later the setting may hold our own value, not the system's.
    start_prefer_dark_ = prefers_dark(settings_);
    theme_name_handler_ = g_signal_connect(settings_, "notify::gtk-theme-name", G_CALLBACK(on_theme_name), this);
  }
  shown_ = scheme();
}

Theme::~Theme() {
  if (theme_name_handler_) g_signal_handler_disconnect(settings_, theme_name_handler_);
  // The dark-variant setting is the process's: leave it as it was found.
  if (settings_) set_prefers_dark(settings_, start_prefer_dark_);
}

void Theme::fix(std::optional<ColorScheme> scheme) {
  fixed_ = scheme;
  show();
}

ColorScheme Theme::system_scheme() const {
  if (const char* forced = g_getenv("GTK_THEME"); forced && ends_with_ignoring_case(forced, ":dark"))
    return ColorScheme::dark;
  gchar* name = nullptr;
  if (settings_) g_object_get(settings_, "gtk-theme-name", &name, nullptr);
  // Without settings the name stays null and counts as not dark.
  bool dark = name && ends_with_ignoring_case(name, "-dark");
  g_free(name);
  if (dark || start_prefer_dark_) return ColorScheme::dark;
  return ColorScheme::light;
}

void Theme::show() {
  ColorScheme now = scheme();
  // Done before the early return, as the setting can be out of line even when the scheme is
  // unchanged.
  if (settings_) set_prefers_dark(settings_, now == ColorScheme::dark);
  if (now == shown_) return;
  shown_ = now;
  if (changed_) changed_();
}

void Theme::on_theme_name(void*, void*, void* self) { static_cast<Theme*>(self)->show(); }

}  // namespace vorn::shell
