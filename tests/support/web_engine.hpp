#pragma once
// For tests that drive real windows and web views. The display and the web engine
// are the test executable's: made on first use, released after the last test, so
// the executable runs as one process. WebEngineTest leaves every test a clean
// slate (no window left, the engine's stored data gone, GTK's settings and the
// clipboard as they were). The test turns the main loop itself and waits only for
// answers: page round trips, frames, the display server's replies.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/assets/assets.hpp"
#include "shell/engine.hpp"
#include "support/display.hpp"
#include "support/fixtures.hpp"

namespace vorn::test {

// Turns the default main context until the condition holds; false after the limit.
// Conditions that other threads or processes change do not wake the loop, so a
// short tick does.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      held = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return held;
}

// Handles every event the main context has ready now.
inline void pump_pending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// The display server has handled every request made so far, and its answers
// (configure and map notices) have been handled here.
inline void sync_display() {
  gdk_display_sync(gdk_display_get_default());
  pump_pending();
}

// The window has been through one more frame (layout and paint, so any size it was
// asked for has gone to the display server), and the server's answers are handled.
// False when the window shows no frames (not realised) or none came in time.
inline bool settle_window(GtkWidget* window) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
  if (!clock) return false;
  bool painted = false;
  gulong id = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](bool* flag) { *flag = true; }), &painted);
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
  bool came = pump_until([&] { return painted; });
  g_signal_handler_disconnect(clock, id);
  sync_display();
  return came;
}

// The GTK windows that exist now, shown or not.
inline std::vector<GtkWindow*> toplevels() {
  std::vector<GtkWindow*> out;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next) out.push_back(GTK_WINDOW(t->data));
  g_list_free(tops);
  return out;
}

// A window a test made: a page's window or a dialog over it (GTK keeps windows of
// its own, such as tooltips, which stay).
inline bool made_by_a_test(GtkWindow* w) {
  if (GTK_IS_DIALOG(w)) return true;
  GtkWidget* child = GTK_IS_BIN(w) ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
  return child && WEBKIT_IS_WEB_VIEW(child);
}

// The display and the engine, made by the first test that asks and kept for the
// others; the engine's data and cache live in a folder of the executable's run.
class WebEngineEnvironment : public ::testing::Environment {
 public:
  std::shared_ptr<shell::Engine> engine() {
    if (engine_) return engine_;
    ensure_display();
    if (::testing::Test::HasFatalFailure()) return nullptr;
    folder_.emplace();
    auto made = shell::Engine::create({folder_->path() / "data", folder_->path() / "cache"});
    if (!made) {
      ADD_FAILURE() << made.error().message();
      return nullptr;
    }
    engine_ = std::move(*made);
    GtkSettings* settings = gtk_settings_get_default();
    gchar* name = nullptr;
    g_object_get(settings, "gtk-theme-name", &name, "gtk-application-prefer-dark-theme", &prefer_dark_, nullptr);
    theme_name_ = name ? name : "";
    g_free(name);
    return engine_;
  }

  // Puts back what a test may have changed: no window of a test's left, no stored
  // page data, GTK's theme settings and an empty clipboard.
  void clean_slate() {
    if (!engine_) return;
    for (GtkWindow* w : toplevels())
      if (made_by_a_test(w)) gtk_widget_destroy(GTK_WIDGET(w));
    GtkSettings* settings = gtk_settings_get_default();
    g_object_set(settings, "gtk-theme-name", theme_name_.c_str(), "gtk-application-prefer-dark-theme", prefer_dark_,
                 nullptr);
    gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    bool cleared = false;
    webkit_website_data_manager_clear(
        webkit_web_context_get_website_data_manager(engine_->context()), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        +[](GObject* manager, GAsyncResult* result, gpointer flag) {
          webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
          *static_cast<bool*>(flag) = true;
        },
        &cleared);
    EXPECT_TRUE(pump_until([&] { return cleared; })) << "the engine's stored data was not cleared";
    sync_display();
    for (GtkWindow* w : toplevels())
      EXPECT_FALSE(made_by_a_test(w)) << "a window outlived its test: " << G_OBJECT_TYPE_NAME(w);
  }

  void TearDown() override {
    engine_.reset();
    folder_.reset();
    if (gdk_display_get_default()) pump_pending();
  }

 private:
  std::optional<TempDir> folder_;
  std::shared_ptr<shell::Engine> engine_;
  std::string theme_name_;
  gboolean prefer_dark_ = FALSE;
};

inline WebEngineEnvironment* const web_engine_environment =
    static_cast<WebEngineEnvironment*>(::testing::AddGlobalTestEnvironment(new WebEngineEnvironment));

// A test on the shared display and engine. A fixture that derives from it calls
// its SetUp first and its TearDown last, after its own windows are gone.
class WebEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = web_engine_environment->engine();
    ASSERT_TRUE(engine_);
  }
  void TearDown() override { web_engine_environment->clean_slate(); }

  std::shared_ptr<shell::Engine> engine_;
};

inline std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

inline const assets::Asset* find_in(std::span<const assets::Asset> table, std::string_view path) {
  for (const auto& a : table)
    if (a.path == path) return &a;
  return nullptr;
}

// The web view showing the page whose address ends with `page`; the last one found.
inline WebKitWebView* find_view(std::string_view page) {
  WebKitWebView* found = nullptr;
  for (GtkWindow* t : toplevels()) {
    if (!GTK_IS_BIN(t)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(t));
    if (!child || !WEBKIT_IS_WEB_VIEW(child)) continue;
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(child));
    if (uri && std::string_view(uri).ends_with(page)) found = WEBKIT_WEB_VIEW(child);
  }
  return found;
}

// The script's value as text, evaluated in the page while the loop turns; none when
// the script failed or gave no answer in time.
inline std::optional<std::string> evaluate(WebKitWebView* view, const char* script) {
  std::optional<std::string> answer;
  auto done = +[](GObject* source, GAsyncResult* result, gpointer data) {
    auto* out = static_cast<std::optional<std::string>*>(data);
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    if (!value) return out->emplace("\0failed"), void();
    gchar* text = jsc_value_to_string(value);
    out->emplace(text);
    g_free(text);
    g_object_unref(value);
  };
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, done, &answer);
  if (!pump_until([&] { return answer.has_value(); }) || *answer == std::string_view("\0failed", 7)) return std::nullopt;
  return answer;
}

// The colour the screen shows at a point; none when the screen cannot be read.
inline std::optional<std::array<int, 3>> screen_colour(int x, int y) {
  GdkPixbuf* px = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (!px) return std::nullopt;
  const guchar* p = gdk_pixbuf_get_pixels(px);
  std::array<int, 3> rgb{p[0], p[1], p[2]};
  g_object_unref(px);
  return rgb;
}

// Waits until the screen shows the colour at the point (each channel within
// `tolerance`): the page has been painted there.
inline ::testing::AssertionResult shows_colour(int x, int y, std::array<int, 3> expected, int tolerance = 3,
                                               std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  std::optional<std::array<int, 3>> seen;
  auto close = [&] {
    seen = screen_colour(x, y);
    if (!seen) return false;
    for (std::size_t i = 0; i < 3; ++i)
      if (std::abs((*seen)[i] - expected[i]) > tolerance) return false;
    return true;
  };
  if (pump_until(close, limit)) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "the screen at " << x << "," << y << " shows ";
  if (!seen) return failure << "nothing readable";
  return failure << (*seen)[0] << "," << (*seen)[1] << "," << (*seen)[2];
}

// Saves what the screen shows in the rectangle as a PNG file; answers the colour at its
// centre, or none when the screen could not be read or the file written.
inline std::optional<std::array<int, 3>> screenshot(int x, int y, int width, int height,
                                                    const std::filesystem::path& png) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
  if (!shot) return std::nullopt;
  bool saved = gdk_pixbuf_save(shot, png.c_str(), "png", nullptr, nullptr);
  int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot) + (height / 2) * stride + (width / 2) * channels;
  std::array<int, 3> rgb{px[0], px[1], px[2]};
  g_object_unref(shot);
  if (!saved) return std::nullopt;
  return rgb;
}

// The addresses the engine asked the shell about (navigations and new-window
// requests of every view), in order, while this lives. The question is asked
// before the shell decides, so once an address is here its decision is taken.
class NavigationsAsked {
 public:
  NavigationsAsked() {
    signal_ = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    hook_ = g_signal_add_emission_hook(signal_, 0, record, this, nullptr);
  }
  ~NavigationsAsked() { g_signal_remove_emission_hook(signal_, hook_); }
  NavigationsAsked(const NavigationsAsked&) = delete;
  NavigationsAsked& operator=(const NavigationsAsked&) = delete;

  const std::vector<std::string>& urls() const { return urls_; }
  bool asked(std::string_view url) const {
    for (const auto& u : urls_)
      if (u == url) return true;
    return false;
  }

 private:
  static gboolean record(GSignalInvocationHint*, guint count, const GValue* params, gpointer data) {
    auto* self = static_cast<NavigationsAsked*>(data);
    if (count < 3) return TRUE;
    auto type = WebKitPolicyDecisionType(g_value_get_enum(&params[2]));
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return TRUE;
    auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&params[1]));
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    if (const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))
      self->urls_.emplace_back(uri);
    return TRUE;
  }

  guint signal_ = 0;
  gulong hook_ = 0;
  std::vector<std::string> urls_;
};

}  // namespace vorn::test
