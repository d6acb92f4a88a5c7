#include "shell/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/app_dirs.hpp"
#include "facilities/facilities.hpp"
#include "logging.hpp"
#include "platform/opener.hpp"
#include "shell/drop.hpp"

namespace vorn::shell {
namespace {

using nlohmann::json;

// Runs in the page for every message: hands the parsed message to the page's
// dispatch function when it has one (a page that has not booted yet misses it).
constexpr const char* dispatch_body =
    "const f = window.__vornDispatch; if (typeof f === 'function') f(JSON.parse(m));";

constexpr int max_drain_per_turn = 256;

GdkRGBA to_gdk(context::Rgba c) { return GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0}; }

context::Rgba from_gdk(const GdkRGBA& c) {
  auto byte = [](double v) { return std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return {byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha)};
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return g_ascii_strncasecmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

std::optional<Screen> screen_of(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  return Screen{{double(r.x), double(r.y), double(r.width), double(r.height)}, gdk_monitor_get_scale_factor(monitor)};
}

std::string css_color(context::Rgba c) {
  return "window { background-color: rgba(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," +
         std::to_string(c.blue) + "," + std::to_string(c.alpha / 255.0) + "); }";
}

}  // namespace

struct Window {
  Shell::Impl* impl = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkCssProvider* css = nullptr;
  bool ignore_cursor = false;
  // Last reported state, so that only changes are sent.
  int last_width = -1, last_height = -1;
  int last_x = INT_MIN, last_y = INT_MIN;
  bool last_focused = false;
  // Drags of local files over the window, which the shell handles itself.
  std::unique_ptr<DropTracker> drops;
  guint leave_source = 0;
};

struct Shell::Impl final : facilities::Host {
  Options options;
  std::thread::id main_thread = std::this_thread::get_id();
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool quit_requested = false;
  WebKitWebContext* web_context = nullptr;
  std::string csp;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  facilities::Facilities facilities{*this};
  std::vector<guint> signal_sources;
  bool shutting_down = false;

  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  guint drain_source = 0;

  // The colour scheme: the one asked for (none: the system's), GTK's dark-variant
  // setting as it was before we changed it, and the scheme last shown.
  GtkSettings* gtk_settings = nullptr;
  gulong theme_name_handler = 0;
  std::optional<ColorScheme> fixed_scheme;
  bool start_prefer_dark = false;
  ColorScheme shown_scheme = ColorScheme::light;

  ~Impl() override;

  // The system's scheme as GTK sees it: a dark theme forced by GTK_THEME or
  // named by the desktop's theme setting, or the dark variant asked for in
  // GTK's own settings.
  ColorScheme system_scheme() const {
    if (const char* forced = g_getenv("GTK_THEME"); forced && ends_with_ignoring_case(forced, ":dark"))
      return ColorScheme::dark;
    gchar* name = nullptr;
    if (gtk_settings) g_object_get(gtk_settings, "gtk-theme-name", &name, nullptr);
    bool dark = name && ends_with_ignoring_case(name, "-dark");
    g_free(name);
    if (dark || start_prefer_dark) return ColorScheme::dark;
    return ColorScheme::light;
  }

  ColorScheme scheme() const { return fixed_scheme.value_or(system_scheme()); }

  // Brings GTK's dark-variant setting in line with the scheme, and tells every
  // window when the scheme changed.
  void show_scheme() {
    ColorScheme now = scheme();
    if (gtk_settings) {
      gboolean dark = FALSE;
      g_object_get(gtk_settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
      if (bool(dark) != (now == ColorScheme::dark))
        g_object_set(gtk_settings, "gtk-application-prefer-dark-theme", gboolean(now == ColorScheme::dark), nullptr);
    }
    if (now == shown_scheme) return;
    shown_scheme = now;
    window_event_all(WindowEvent::theme_changed);
  }

  void window_event(const std::string& label, WindowEvent event) {
    if (options.on_window_event) options.on_window_event(label, event);
  }
  void window_event_all(WindowEvent event) {
    for (const std::string& label : window_labels()) window_event(label, event);
  }

  bool on_main() const { return std::this_thread::get_id() == main_thread; }

  void post(std::function<void()> work) {
    if (on_main()) {
      work();
      return;
    }
    std::lock_guard lock(queue_mutex);
    queue.push_back(std::move(work));
    if (drain_source == 0) drain_source = g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
  }

  static gboolean drain(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    for (int i = 0; i < max_drain_per_turn; ++i) {
      std::function<void()> work;
      {
        std::lock_guard lock(self->queue_mutex);
        if (self->queue.empty()) {
          self->drain_source = 0;
          return G_SOURCE_REMOVE;
        }
        work = std::move(self->queue.front());
        self->queue.pop_front();
      }
      work();
    }
    return G_SOURCE_CONTINUE;  // more waiting: let the loop breathe first
  }

  Window* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  static bool page_is_ours(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    std::string own(origin);
    own += '/';
    return uri && std::string_view(uri).starts_with(own);
  }

  void deliver(Window& w, const std::string& text) {
    if (!page_is_ours(w.view)) return;
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, "m", g_variant_new_string(text.c_str()));
    webkit_web_view_call_async_javascript_function(w.view, dispatch_body, -1, g_variant_dict_end(&args), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  }

  void receive(Window& w, std::string text) {
    if (facilities::Facilities::may_be_shell_call(text)) {
      auto call = json::parse(text, nullptr, false);
      if (!call.is_discarded() && facilities.handle(w.label, call)) return;
    }
    if (options.on_message) options.on_message(w.label, text);
  }

  void request_exit() {
    if (options.on_exit_requested) options.on_exit_requested();
    else quit(0);
  }

  void quit(int code) {
    exit_code = code;
    quit_requested = true;
    if (loop) g_main_loop_quit(loop);
  }

  Status open_window(const context::WindowSettings& s);
  void destroyed(Window* w);
  void emit_state(Window& w);
  static WindowState state_of(Window& w);

  // facilities::Host
  void pick(std::string_view label, const facilities::PickRequest& request, facilities::Reply done) override;
  void read_clipboard_text(facilities::Reply done) override;
  facilities::Outcome open_url(std::string_view url) override;
  void window_action(std::string_view label, std::string_view action, facilities::Reply done) override;
  void window_query(std::string_view label, std::string_view query, facilities::Reply done) override;
  void send(std::string_view label, std::string text) override {
    post([this, label = std::string(label), text = std::move(text)] {
      if (Window* w = find(label)) deliver(*w, text);
    });
  }
  std::vector<std::string> window_labels() override {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows) out.push_back(label);
    return out;
  }
};

namespace {

// ---- the scheme -----------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string own(origin);
  own += '/';
  std::string_view path = uri.starts_with(own) ? webkit_uri_scheme_request_get_path(request) : "";
  SchemeResponse r = scheme_response(impl->options.find, path, impl->csp);

  static const unsigned char nothing[1] = {0};
  const void* bytes = r.bytes.empty() ? nothing : r.bytes.data();
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, gssize(r.bytes.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(r.bytes.size()));
  webkit_uri_scheme_response_set_status(response, guint(r.status), r.status == 200 ? "OK" : "Not Found");
  std::string mime(r.mime.empty() ? std::string_view("text/plain") : r.mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", r.csp.c_str());
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- the page -------------------------------------------------------------

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // Only our own pages reach the back end.
  if (!Shell::Impl::page_is_ours(w->view)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = nullptr;
  if (jsc_value_is_string(value)) text = jsc_value_to_string(value);
  else if (jsc_value_is_object(value)) text = jsc_value_to_json(value, 0);
  if (!text) return;
  std::string message(text);
  g_free(text);
  w->impl->receive(*w, std::move(message));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  NavigationRequest q;
  if (const char* uri = webkit_uri_request_get_uri(request)) q.url = uri;
  q.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  q.link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  q.button = webkit_navigation_action_get_mouse_button(action);
  guint mods = webkit_navigation_action_get_modifiers(action);
  q.ctrl = mods & GDK_CONTROL_MASK;
  q.shift = mods & GDK_SHIFT_MASK;
  q.alt = mods & GDK_MOD1_MASK;
  q.meta = mods & (GDK_META_MASK | GDK_SUPER_MASK);
  switch (decide_navigation(q)) {
    case Navigation::allow:
      webkit_policy_decision_use(decision);
      break;
    case Navigation::open_outside:
      webkit_policy_decision_ignore(decision);
      if (auto opened = platform::opener::open_url(q.url); !opened)
        logging::warn(logging::modules::shell, "could not open the link", {logging::LogField::kind(opened.error())});
      break;
    case Navigation::refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event != WEBKIT_LOAD_STARTED) return;
  w->impl->facilities.forget(w->label);
  if (w->label == context::main_label && w->impl->options.on_main_page_load) w->impl->options.on_main_page_load();
}

struct ScriptDialogReply {
  WebKitScriptDialog* dialog;
  bool confirm;
};

void on_script_dialog_response(GtkDialog* box, gint response, gpointer data) {
  auto* r = static_cast<ScriptDialogReply*>(data);
  if (r->confirm) webkit_script_dialog_confirm_set_confirmed(r->dialog, response == GTK_RESPONSE_OK);
  webkit_script_dialog_close(r->dialog);
  webkit_script_dialog_unref(r->dialog);
  delete r;
  gtk_widget_destroy(GTK_WIDGET(box));
}

// alert and confirm as native message boxes (OK, or OK and Cancel).
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* w = static_cast<Window*>(data);
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = gtk_message_dialog_new(w->window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), std::string(context::product_name).c_str());
  auto* reply = new ScriptDialogReply{webkit_script_dialog_ref(dialog), confirm};
  g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response), reply);
  gtk_widget_show(box);
  return TRUE;
}

// ---- dropped folders --------------------------------------------------------

bool offers_uri_list(GdkDragContext* ctx) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

void cancel_pending_leave(Window& w) {
  if (w.leave_source) g_source_remove(w.leave_source);
  w.leave_source = 0;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  auto* w = static_cast<Window*>(data);
  auto step = w->drops->motion(offers_uri_list(ctx), x, y);
  if (step == DropTracker::Step::ignore) return FALSE;
  cancel_pending_leave(*w);
  if (step == DropTracker::Step::request_data) gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->drops->active()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const guchar* raw = gtk_selection_data_get_data(selection);
  gint length = gtk_selection_data_get_length(selection);
  std::string_view list = raw && length > 0 ? std::string_view(reinterpret_cast<const char*>(raw), std::size_t(length))
                                            : std::string_view();
  if (w->drops->data(list, x, y)) gtk_drag_finish(ctx, TRUE, FALSE, time);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->drops->drop(x, y) == DropTracker::Step::ignore) return FALSE;
  cancel_pending_leave(*w);
  gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
  return TRUE;
}

gboolean on_leave_elapsed(gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->leave_source = 0;
  w->drops->leave_elapsed();
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->drops->leave()) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (!w->leave_source) w->leave_source = g_timeout_add(50, on_leave_elapsed, w);
}

// ---- the window -------------------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const auto& ask = w->impl->options.on_close_requested;
  return ask && !ask(w->label) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->impl->destroyed(w);
}

gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  bool focused = event->in != 0;
  if (focused != w->last_focused) {
    w->last_focused = focused;
    w->impl->facilities.emit_to(w->label, facilities::focus_event, json(focused));
  }
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->impl->emit_state(*w);
  int x = event->configure.x, y = event->configure.y;
  bool known = w->last_x != INT_MIN;
  bool moved = known && (x != w->last_x || y != w->last_y);
  w->last_x = x;
  w->last_y = y;
  if (moved) w->impl->window_event(w->label, WindowEvent::moved);
  return FALSE;
}

void on_scale_factor(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->impl->window_event(w->label, WindowEvent::scale_factor_changed);
}

void on_theme_name(GObject*, GParamSpec*, gpointer data) { static_cast<Shell::Impl*>(data)->show_scheme(); }

gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
  static_cast<Window*>(data)->impl->emit_state(*static_cast<Window*>(data));
  return FALSE;
}

void on_realize(GtkWidget* widget, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->ignore_cursor) return;
  // An empty input shape: clicks fall through to the window below.
  cairo_region_t* empty = cairo_region_create();
  gdk_window_input_shape_combine_region(gtk_widget_get_window(widget), empty, 0, 0);
  cairo_region_destroy(empty);
}

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<facilities::Reply*>(data);
  json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<std::string> paths;
    for (GSList* n = names; n; n = n->next) {
      paths.emplace_back(static_cast<char*>(n->data));
      g_free(n->data);
    }
    g_slist_free(names);
    if (gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog))) answer = paths;
    else if (paths.size() == 1) answer = paths.front();
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*done)(answer.dump(-1, ' ', false, json::error_handler_t::replace));
  delete done;
}

struct ClipboardReply {
  facilities::Reply done;
};

void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer data) {
  auto* r = static_cast<ClipboardReply*>(data);
  if (text) r->done(json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace));
  else r->done(std::unexpected(std::string("the clipboard holds no text")));
  delete r;
}

gboolean on_exit_signal(gpointer data) {
  static_cast<Shell::Impl*>(data)->request_exit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

Shell::Impl::~Impl() {
  shutting_down = true;
  if (theme_name_handler) g_signal_handler_disconnect(gtk_settings, theme_name_handler);
  // The dark-variant setting is the process's: leave it as it was found.
  if (gtk_settings) {
    gboolean dark = FALSE;
    g_object_get(gtk_settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    if (bool(dark) != start_prefer_dark)
      g_object_set(gtk_settings, "gtk-application-prefer-dark-theme", gboolean(start_prefer_dark), nullptr);
  }
  for (guint id : signal_sources) g_source_remove(id);
  {
    std::lock_guard lock(queue_mutex);
    if (drain_source) g_source_remove(drain_source);
    drain_source = 0;
    queue.clear();
  }
  while (!windows.empty()) gtk_widget_destroy(GTK_WIDGET(windows.begin()->second->window));
  if (web_context) g_object_unref(web_context);
  if (loop) g_main_loop_unref(loop);
  // Let the engine finish tearing down what it started.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

Status Shell::Impl::open_window(const context::WindowSettings& s) {
  if (!on_main()) return std::unexpected(CommandError::io("window work belongs on the main thread"));
  if (find(s.label)) return std::unexpected(CommandError::io("window exists"));
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->impl = this;
  w->label = s.label;
  w->ignore_cursor = s.ignore_cursor_events;
  w->drops = std::make_unique<DropTracker>([this, label = s.label](std::string_view event, std::string payload) {
    facilities.emit_to(label, event, json::parse(payload, nullptr, false));
  });

  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->window, s.title.c_str());
  gtk_window_set_default_size(w->window, s.width, s.height);
  if (s.x && s.y) gtk_window_move(w->window, *s.x, *s.y);
  if (s.min_width > 0 || s.min_height > 0) {
    GdkGeometry g{};
    g.min_width = s.min_width;
    g.min_height = s.min_height;
    gtk_window_set_geometry_hints(w->window, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(w->window, s.decorations);
  gtk_window_set_resizable(w->window, s.resizable);
  gtk_window_set_keep_above(w->window, s.always_on_top);
  gtk_window_set_accept_focus(w->window, s.focus);
  gtk_window_set_focus_on_map(w->window, s.focus);
  gtk_window_set_skip_taskbar_hint(w->window, s.skip_taskbar);
  gtk_window_set_skip_pager_hint(w->window, s.skip_taskbar);
  if (s.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w->window));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(w->window), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(w->window), TRUE);
  }
  w->css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(w->css, css_color(s.background).c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(w->window)), GTK_STYLE_PROVIDER(w->css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  w->content = webkit_user_content_manager_new();
  std::string detailed = "script-message-received::" + std::string(message_handler);
  g_signal_connect(w->content, detailed.c_str(), G_CALLBACK(on_script_message), w);
  webkit_user_content_manager_register_script_message_handler(w->content, std::string(message_handler).c_str());

  w->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", w->content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  GdkRGBA bg = to_gdk(s.background);
  webkit_web_view_set_background_color(w->view, &bg);
  if (!s.focus) gtk_widget_set_can_focus(GTK_WIDGET(w->view), FALSE);

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(w->view, "script-dialog", G_CALLBACK(on_script_dialog), w);
  if (s.drag_drop) {
    g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_drag_motion), w);
    g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data_received), w);
    g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), w);
    g_signal_connect(w->view, "drag-leave", G_CALLBACK(on_drag_leave), w);
  }

  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus_change), w);
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus_change), w);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), w);
  g_signal_connect(w->window, "realize", G_CALLBACK(on_realize), w);
  g_signal_connect(w->window, "notify::scale-factor", G_CALLBACK(on_scale_factor), w);

  windows.emplace(s.label, std::move(owned));
  gtk_widget_show(GTK_WIDGET(w->view));
  webkit_web_view_load_uri(w->view, page_url(s.page).c_str());
  if (s.visible) gtk_widget_show(GTK_WIDGET(w->window));
  return {};
}

void Shell::Impl::destroyed(Window* w) {
  cancel_pending_leave(*w);
  // The view and its parts outlive this handler briefly; nothing of theirs may
  // reach the record after it is gone.
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->content, w);
  g_signal_handlers_disconnect_by_data(w->window, w);
  if (w->css) g_object_unref(w->css);
  if (w->content) g_object_unref(w->content);
  facilities.forget(w->label);
  auto it = windows.find(w->label);
  if (it != windows.end()) windows.erase(it);
  if (windows.empty() && !shutting_down) request_exit();
}

WindowState Shell::Impl::state_of(Window& w) {
  WindowState st;
  GtkWidget* widget = GTK_WIDGET(w.window);
  st.visible = gtk_widget_get_visible(widget);
  st.focused = gtk_window_is_active(w.window);
  gtk_window_get_size(w.window, &st.width, &st.height);
  st.scale = gtk_widget_get_scale_factor(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gw = gtk_widget_get_window(widget)) {
    GdkWindowState flags = gdk_window_get_state(gw);
    st.maximized = flags & GDK_WINDOW_STATE_MAXIMIZED;
    st.fullscreen = flags & GDK_WINDOW_STATE_FULLSCREEN;
    st.minimized = flags & GDK_WINDOW_STATE_ICONIFIED;
    gdk_window_get_origin(gw, &st.x, &st.y);
    monitor = gdk_display_get_monitor_at_window(display, gw);
  }
  st.own_screen = screen_of(monitor);
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
  st.primary_screen = screen_of(primary);

  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  GdkRGBA* window_bg = nullptr;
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

void Shell::Impl::emit_state(Window& w) {
  int width = 0, height = 0;
  gtk_window_get_size(w.window, &width, &height);
  if (width == w.last_width && height == w.last_height) return;
  w.last_width = width;
  w.last_height = height;
  facilities.emit_to(w.label, facilities::resize_event, json{{"width", width}, {"height", height}});
}

void Shell::Impl::pick(std::string_view label, const facilities::PickRequest& r, facilities::Reply done) {
  Window* w = find(label);
  std::string title = !r.title.empty() ? r.title : r.directory ? "Choose a folder" : "Choose a file";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), w ? w->window : nullptr,
      r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), r.multiple);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  if (!r.default_path.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), r.default_path.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), new facilities::Reply(std::move(done)));
  gtk_widget_show(dialog);
}

void Shell::Impl::read_clipboard_text(facilities::Reply done) {
  gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text,
                             new ClipboardReply{std::move(done)});
}

facilities::Outcome Shell::Impl::open_url(std::string_view url) {
  if (auto opened = platform::opener::open_url(url); !opened) return std::unexpected(opened.error().message());
  return std::string("null");
}

void Shell::Impl::window_action(std::string_view label, std::string_view action, facilities::Reply done) {
  Window* w = find(label);
  if (!w) return done(std::unexpected(std::string("window not found")));
  if (action == "minimize") {
    gtk_window_iconify(w->window);
  } else if (action == "toggle_maximize") {
    if (gtk_window_is_maximized(w->window)) gtk_window_unmaximize(w->window);
    else gtk_window_maximize(w->window);
  } else if (action == "close") {
    gtk_window_close(w->window);
  } else if (action == "start_dragging") {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w->window, 1, x, y, GDK_CURRENT_TIME);
  }
  done(std::string("null"));
}

void Shell::Impl::window_query(std::string_view label, std::string_view query, facilities::Reply done) {
  Window* w = find(label);
  if (!w) return done(std::unexpected(std::string("window not found")));
  WindowState st = state_of(*w);
  json answer;
  if (query == "is_maximized") answer = st.maximized;
  else if (query == "is_fullscreen") answer = st.fullscreen;
  else if (query == "is_focused") answer = st.focused;
  else if (query == "is_minimized") answer = st.minimized;
  else if (query == "is_visible") answer = st.visible;
  else if (query == "inner_size") answer = json{{"width", st.width}, {"height", st.height}};
  else if (query == "scale_factor") answer = st.scale;
  else if (query == "title") answer = std::string(gtk_window_get_title(w->window) ? gtk_window_get_title(w->window) : "");
  done(answer.dump(-1, ' ', false, json::error_handler_t::replace));
}

// ---- the public face ----------------------------------------------------------

Result<std::unique_ptr<Shell>> Shell::create(Options options) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(CommandError::io("cannot open the display"));
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->csp = context::content_security_policy(context::script_hashes(impl->options.table));

  auto data = app_dirs::data() / "webview";
  auto cache = app_dirs::cache() / "webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  impl->web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(impl->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The pages' engine runs confined; only our own pages load, but the engine
  // parses fonts, images and scripts.
  webkit_web_context_set_sandbox_enabled(impl->web_context, TRUE);
  std::string scheme_name(scheme);
  webkit_web_context_register_uri_scheme(impl->web_context, scheme_name.c_str(), on_scheme_request, impl.get(),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme_name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_name.c_str());

  for (int sig : {SIGTERM, SIGINT, SIGHUP}) impl->signal_sources.push_back(g_unix_signal_add(sig, on_exit_signal, impl.get()));

  impl->gtk_settings = gtk_settings_get_default();
  if (impl->gtk_settings) {
    gboolean dark = FALSE;
    g_object_get(impl->gtk_settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    impl->start_prefer_dark = dark;
    impl->theme_name_handler =
        g_signal_connect(impl->gtk_settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_name), impl.get());
  }
  impl->shown_scheme = impl->scheme();
  return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Shell::~Shell() = default;

Status Shell::open_window(const context::WindowSettings& settings) { return impl_->open_window(settings); }

bool Shell::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

namespace {
template <typename F>
void on_window(Shell::Impl& impl, std::string_view label, F&& f) {
  impl.post([&impl, label = std::string(label), f = std::forward<F>(f)] {
    if (Window* w = impl.find(label)) f(*w);
  });
}
}  // namespace

void Shell::show(std::string_view label) {
  on_window(*impl_, label, [](Window& w) {
    gtk_widget_show(GTK_WIDGET(w.window));
    gtk_window_present(w.window);
  });
}
void Shell::hide(std::string_view label) {
  on_window(*impl_, label, [](Window& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
}
void Shell::close(std::string_view label) {
  on_window(*impl_, label, [](Window& w) { gtk_widget_destroy(GTK_WIDGET(w.window)); });
}
void Shell::focus(std::string_view label) {
  on_window(*impl_, label, [](Window& w) { gtk_window_present(w.window); });
}
void Shell::unminimize(std::string_view label) {
  on_window(*impl_, label, [](Window& w) { gtk_window_deiconify(w.window); });
}
void Shell::set_background(std::string_view label, context::Rgba color) {
  set_window_background(label, color);
  set_view_background(label, color);
}
void Shell::set_window_background(std::string_view label, context::Rgba color) {
  on_window(*impl_, label,
            [color](Window& w) { gtk_css_provider_load_from_data(w.css, css_color(color).c_str(), -1, nullptr); });
}
void Shell::set_view_background(std::string_view label, context::Rgba color) {
  on_window(*impl_, label, [color](Window& w) {
    GdkRGBA bg = to_gdk(color);
    webkit_web_view_set_background_color(w.view, &bg);
  });
}
void Shell::set_zoom(std::string_view label, double factor) {
  on_window(*impl_, label, [factor](Window& w) { webkit_web_view_set_zoom_level(w.view, factor); });
}
void Shell::set_inner_size(std::string_view label, int width, int height) {
  on_window(*impl_, label, [width, height](Window& w) { gtk_window_resize(w.window, width, height); });
}
void Shell::reload(std::string_view label) {
  on_window(*impl_, label, [](Window& w) { webkit_web_view_reload(w.view); });
}

std::optional<WindowState> Shell::window_state(std::string_view label) {
  if (impl_->on_main()) {
    Window* w = impl_->find(label);
    if (!w) return std::nullopt;
    return Impl::state_of(*w);
  }
  auto promise = std::make_shared<std::promise<std::optional<WindowState>>>();
  auto answer = promise->get_future();
  impl_->post([impl = impl_.get(), label = std::string(label), promise] {
    Window* w = impl->find(label);
    promise->set_value(w ? std::optional(Impl::state_of(*w)) : std::nullopt);
  });
  return answer.get();
}

void Shell::set_color_scheme(std::optional<ColorScheme> scheme) {
  impl_->post([impl = impl_.get(), scheme] {
    impl->fixed_scheme = scheme;
    impl->show_scheme();
  });
}
ColorScheme Shell::color_scheme() const { return impl_->scheme(); }
ColorScheme Shell::system_color_scheme() const { return impl_->system_scheme(); }

void Shell::send(std::string_view label, std::string text) { impl_->send(label, std::move(text)); }

void Shell::send_all(const std::string& text) {
  impl_->post([impl = impl_.get(), text] {
    for (auto& [label, w] : impl->windows) impl->deliver(*w, text);
  });
}

void Shell::emit(std::string_view label, std::string_view event, std::string_view payload_json) {
  impl_->post([impl = impl_.get(), label = std::string(label), event = std::string(event),
               payload = std::string(payload_json)] {
    impl->facilities.emit_to(label, event, json::parse(payload, nullptr, false));
  });
}

void Shell::post(std::function<void()> work) { impl_->post(std::move(work)); }
bool Shell::on_main_thread() const { return impl_->on_main(); }

int Shell::run() {
  if (impl_->quit_requested) return impl_->exit_code;
  impl_->loop = g_main_loop_new(nullptr, FALSE);
  if (impl_->options.on_ready) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* impl = static_cast<Impl*>(data);
          impl->options.on_ready();
          return G_SOURCE_REMOVE;
        },
        impl_.get(), nullptr);
  }
  g_main_loop_run(impl_->loop);
  return impl_->exit_code;
}

void Shell::quit(int code) {
  impl_->post([impl = impl_.get(), code] { impl->quit(code); });
}

}  // namespace vorn::shell
