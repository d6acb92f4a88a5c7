/*
 * Takes one reading of a window from GTK and WebKit and returns it as a plain WindowState value.
 * The widget and toplevel answer part of it directly, while the state flags and the window's own
 * monitor need a GdkWindow. Both monitors go through one helper, which turns a missing monitor
 * into an empty screen.
 */
#include "shell/window_state.hpp"

#include "shell/colors.hpp"
#include "shell/window.hpp"

namespace vorn::shell {
namespace {

std::optional<Screen> screen_of(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  GdkRectangle r, work;
  gdk_monitor_get_geometry(monitor, &r);
  gdk_monitor_get_workarea(monitor, &work);
  return Screen{{double(r.x), double(r.y), double(r.width), double(r.height)},
                gdk_monitor_get_scale_factor(monitor),
                {double(work.x), double(work.y), double(work.width), double(work.height)}};
}

}  // namespace

WindowState state_of(Window& w) {
  WindowState st;
  GtkWidget* widget = GTK_WIDGET(w.window);
  st.visible = gtk_widget_get_visible(widget);
  st.focused = gtk_window_is_active(w.window);
  gtk_window_get_size(w.window, &st.width, &st.height);
  st.scale = gtk_widget_get_scale_factor(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* monitor = nullptr;
  // Before the widget is realized there is no GdkWindow: the three flags keep WindowState's
  // defaults and the monitor stays null, so own_screen is empty.
  if (GdkWindow* gw = gtk_widget_get_window(widget)) {
    GdkWindowState flags = gdk_window_get_state(gw);
    st.maximized = flags & GDK_WINDOW_STATE_MAXIMIZED;
    st.fullscreen = flags & GDK_WINDOW_STATE_FULLSCREEN;
    st.minimized = flags & GDK_WINDOW_STATE_ICONIFIED;
    monitor = gdk_display_get_monitor_at_window(display, gw);
  }
  // A window on the screen is where it is; one not shown yet is where it will appear.
  if (GdkWindow* gw = gtk_widget_get_window(widget); gw && gtk_widget_get_mapped(widget)) gdk_window_get_origin(gw, &st.x, &st.y);
  else gtk_window_get_position(w.window, &st.x, &st.y);
  st.own_screen = screen_of(monitor);
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // A display may name no primary monitor; its first one then stands in, and with no monitors at
  // all primary_screen is empty.
  if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
  st.primary_screen = screen_of(primary);

  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  GdkRGBA* window_bg = nullptr;
  // The style context hands back an allocated copy of the colour, which has to be freed here once
  // converted.
  gtk_style_context_get(style, gtk_style_context_get_state(style), "background-color", &window_bg, nullptr);
  if (window_bg) {
    st.window_background = from_gdk(*window_bg);
    gdk_rgba_free(window_bg);
  }
  GdkRGBA view_bg{};
  webkit_web_view_get_background_color(w.view, &view_bg);
  st.view_background = from_gdk(view_bg);
  st.zoom = webkit_web_view_get_zoom_level(w.view);
  return st;
}

}  // namespace vorn::shell
