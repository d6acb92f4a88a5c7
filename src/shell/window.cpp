/*
 * Builds a window's GTK toplevel and web view from its settings, and turns GTK signals into page
 * events and shell callbacks. The `Window` record is the data pointer of the handlers connected
 * here, so it must stay at one address and be detached from them before it is freed. Its last
 * known size, focus and position filter out signals that bring no change. Destroying the GTK
 * window leads through `on_destroy` to the shell, which drops the record.
 */
#include "shell/window.hpp"

#include <nlohmann/json.hpp>

#include "shell/bridge.hpp"
#include "shell/colors.hpp"
#include "shell/drop.hpp"
#include "shell/file_drags.hpp"
#include "shell/navigation.hpp"
#include "shell/script_dialogs.hpp"
#include "shell/shell_impl.hpp"

namespace vorn::shell {
namespace {

using nlohmann::json;

// Tells a listening page its window's new size, when it changed.
void report_size(Window& w) {
  // Both configure and window-state signals lead here, often with the size unchanged; comparing
  // with the last size sent keeps repeats from the page.
  int width = 0, height = 0;
  gtk_window_get_size(w.window, &width, &height);
  if (width == w.last_width && height == w.last_height) return;
  w.last_width = width;
  w.last_height = height;
  w.impl->facilities.emit_to(w.label, facilities::resize_event, json{{"width", width}, {"height", height}});
}

// TRUE stops the close, FALSE lets GTK go on to destroy the window. With no callback set the
// window closes.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const auto& ask = w->impl->options.on_close_requested;
  return ask && !ask(w->label) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // This frees the record, so nothing may touch `w` after the call.
  w->impl->destroyed(*w);
}

gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  bool focused = event->in != 0;
  // GTK can signal the same focus state more than once; the page hears only of changes.
  if (focused != w->last_focused) {
    w->last_focused = focused;
    w->impl->facilities.emit_to(w->label, facilities::focus_event, json(focused));
  }
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  report_size(*w);
  int x = event->configure.x, y = event->configure.y;
  // INT_MIN marks a position not yet known. A first configure at (100, 50) is only remembered; a
  // later one at (120, 50) counts as a move, while a pure resize that keeps (120, 50) does not.
  bool known = w->last_x != INT_MIN;
  bool moved = known && (x != w->last_x || y != w->last_y);
  w->last_x = x;
  w->last_y = y;
  if (moved) w->impl->window_event(w->label, WindowEvent::moved);
  // FALSE lets the other handlers, GTK's own among them, see the event too.
  return FALSE;
}

void on_scale_factor(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->impl->window_event(w->label, WindowEvent::scale_factor_changed);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
  report_size(*static_cast<Window*>(data));
  return FALSE;
}

// Waits for realisation because the underlying GDK window, which carries the input shape, does not
// exist earlier.
void on_realize(GtkWidget* widget, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->ignore_cursor) return;
  // An empty input shape: clicks fall through to the window below.
  cairo_region_t* empty = cairo_region_create();
  gdk_window_input_shape_combine_region(gtk_widget_get_window(widget), empty, 0, 0);
  cairo_region_destroy(empty);
}

void build_gtk_window(Window& w, const context::WindowSettings& s) {
  w.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w.window, s.title.c_str());
  gtk_window_set_default_size(w.window, s.width, s.height);
  // A position needs both coordinates; with only one given, placement is left to the window
  // manager.
  if (s.x && s.y) place_window(w, *s.x, *s.y);
  // One limit is enough to set the hint; the side without one stays at its given value, such as 0
  // for no minimum.
  if (s.min_width > 0 || s.min_height > 0) {
    GdkGeometry g{};
    g.min_width = s.min_width;
    g.min_height = s.min_height;
    gtk_window_set_geometry_hints(w.window, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(w.window, s.decorations);
  gtk_window_set_resizable(w.window, s.resizable);
  gtk_window_set_keep_above(w.window, s.always_on_top);
  gtk_window_set_accept_focus(w.window, s.focus);
  gtk_window_set_focus_on_map(w.window, s.focus);
  gtk_window_set_skip_taskbar_hint(w.window, s.skip_taskbar);
  gtk_window_set_skip_pager_hint(w.window, s.skip_taskbar);
  if (s.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w.window));
    // The visual has to be chosen before the window is realised. A screen without an alpha visual
    // returns null, and the window keeps its default one.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(w.window), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(w.window), TRUE);
  }
  // The record keeps this provider, so a later background change only reloads its style text. The
  // destructor releases the reference.
  w.css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(w.css, window_css(s.background).c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(w.window)), GTK_STYLE_PROVIDER(w.css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void build_view(Window& w, const context::WindowSettings& s) {
  // Comes before the view is made: the content manager can be given to a web view only at
  // construction.
  open_bridge(w);
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w.impl->engine->context(),
                                        "user-content-manager", w.content, nullptr));
  Engine::serve(w.view, w.impl->pages);
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  GdkRGBA bg = to_gdk(s.background);
  webkit_web_view_set_background_color(w.view, &bg);
  // Refusing focus on the window alone would leave the view able to take it within the window.
  if (!s.focus) gtk_widget_set_can_focus(GTK_WIDGET(w.view), FALSE);

  guard_navigation(w);
  follow_page_loads(w);
  answer_script_dialogs(w);
  if (s.drag_drop) take_file_drags(w);
  // Added while the window is being built, before a page is loaded, so the mark is there from the
  // first load on. It runs at document start, ahead of the page's own scripts.
  if (s.label == context::splash_label && w.impl->options.first_frame) {
    // The page starts from what the first frame shows (its capsule already in place).
    WebKitUserScript* mark = webkit_user_script_new(
        "if (document.documentElement) document.documentElement.dataset.firstFrame = '';",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w.content, mark);
    // The manager holds its own reference to the script, so ours is released.
    webkit_user_script_unref(mark);
  }
}

}  // namespace

// Also used before the window is shown, to set where it will appear. The gravity must be set
// first, because it decides what the point passed to the move refers to.
void place_window(Window& w, int x, int y) {
  // Static gravity: the point is the client area's own corner, not the frame's.
  gtk_window_set_gravity(w.window, GDK_GRAVITY_STATIC);
  gtk_window_move(w.window, x, y);
}

// The back pointer, label and cursor choice are filled in first, as the building steps and
// handlers read them. The caller must store the returned record: the GTK window keeps only a raw
// pointer to it.
std::unique_ptr<Window> build_window(Shell::Impl& impl, const context::WindowSettings& s) {
  auto w = std::make_unique<Window>();
  w->impl = &impl;
  w->label = s.label;
  w->ignore_cursor = s.ignore_cursor_events;
  build_gtk_window(*w, s);
  build_view(*w, s);

  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w.get());
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus_change), w.get());
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus_change), w.get());
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w.get());
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), w.get());
  g_signal_connect(w->window, "realize", G_CALLBACK(on_realize), w.get());
  g_signal_connect(w->window, "notify::scale-factor", G_CALLBACK(on_scale_factor), w.get());
  return w;
}

Window::~Window() {
  cancel_pending_leave(*this);
  // The view and its parts outlive the record briefly; nothing of theirs may
  // reach it after it is gone.
  Engine::stop_serving(view);
  // Handlers are matched by their data pointer, so this removes those connected with this record,
  // whichever function they call.
  g_signal_handlers_disconnect_by_data(view, this);
  g_signal_handlers_disconnect_by_data(content, this);
  g_signal_handlers_disconnect_by_data(window, this);
  // Only the style provider and content manager are released here; the view belongs to its
  // container, and the toplevel to GTK.
  if (css) g_object_unref(css);
  if (content) g_object_unref(content);
}

}  // namespace vorn::shell
