#pragma once
// A window of the shell: a GTK window holding the web view of one page, built
// from its settings. Its own signals (close requests, focus, moves, size and
// scale changes) reach the shell and the page's listeners; its record goes when
// the window is destroyed.

#include <climits>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/shell.hpp"

namespace vorn::shell {

class DropTracker;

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

  ~Window();
};

// Builds the window and its view (hidden, no page loaded yet). Main thread.
std::unique_ptr<Window> build_window(Shell::Impl& impl, const context::WindowSettings& settings);

// Puts the window's client area at (x, y), logical pixels, whatever frame the window
// manager gives it: the position is the program's, and the manager takes it as the
// user's (GTK marks a position set before the window is shown so). Main thread.
void place_window(Window& w, int x, int y);

}  // namespace vorn::shell
