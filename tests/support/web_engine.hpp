#pragma once
// For tests that drive real windows and web views: one such test at a time across the
// suite's processes, the main loop turned by the test itself, and pages served from a
// small table of the test's own.

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <thread>

#include "assets/assets.hpp"

namespace vorn::test {

// Held for the life of a test: each web engine test starts several heavy engine
// processes, and other tests' time limits suffer when they overlap.
class EngineTurn {
 public:
  EngineTurn() : fd_(::open(VORN_TEST_BINARY_DIR "/shell-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~EngineTurn() {
    if (fd_ >= 0) ::close(fd_);
  }
  EngineTurn(const EngineTurn&) = delete;
  EngineTurn& operator=(const EngineTurn&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Turns the default main context until the condition holds; false after the limit.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds time) {
  pump_until([] { return false; }, time);
}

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
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next) {
    if (!GTK_IS_BIN(t->data)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
    if (!child || !WEBKIT_IS_WEB_VIEW(child)) continue;
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(child));
    if (uri && std::string_view(uri).ends_with(page)) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(tops);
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

}  // namespace vorn::test
