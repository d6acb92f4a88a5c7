#pragma once
// The shell's parts together: its windows by label, the engine and pages they
// show, the main thread's queue, the colour scheme, the pages' facilities, and
// the event loop with its exit.

#include <glib.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/facilities/facilities.hpp"
#include "shell/engine.hpp"
#include "shell/host.hpp"
#include "shell/main_queue.hpp"
#include "shell/shell.hpp"
#include "shell/theme.hpp"
#include "shell/window.hpp"

namespace vorn::shell {

struct Shell::Impl {
  Options options;
  MainQueue queue;
  std::shared_ptr<Engine> engine;
  Engine::Pages pages;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  FacilitiesHost host{*this};
  facilities::Facilities facilities{host};
  std::optional<Theme> theme;
  std::vector<guint> signal_sources;
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool quit_requested = false;
  bool shutting_down = false;

  ~Impl();

  bool on_main() const { return queue.on_main(); }
  void post(std::function<void()> work) { queue.post(std::move(work)); }

  Window* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  std::vector<std::string> window_labels() const;

  Status open_window(const context::WindowSettings& settings, bool load);
  // The window's GTK window is being destroyed: its record goes.
  void destroyed(Window& window);

  // Hands text to the window's page when it still exists. Any thread.
  void send(std::string_view label, std::string text);

  void window_event(const std::string& label, WindowEvent event) {
    if (options.on_window_event) options.on_window_event(label, event);
  }
  void window_event_all(WindowEvent event) {
    for (const std::string& label : window_labels()) window_event(label, event);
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
};

}  // namespace vorn::shell
