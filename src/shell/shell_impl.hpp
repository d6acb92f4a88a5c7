#pragma once
// The shell's parts together: its windows by label, the engine and pages they
// show, the main thread's queue, the colour scheme, the pages' facilities, and
// the event loop with its exit.

#include <glib.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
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

  // Work posted on the main thread runs at once, while a worker's waits in the queue: the
  // texts for the pages go through one outbox of their own, emptied in order by each post,
  // so that one sent on the main thread cannot overtake one a worker handed over first.
  struct Outgoing {
    std::string label;  // empty: every window
    std::string text;
  };
  void hand_over(Outgoing outgoing);
  void deliver_outbox();
  std::mutex outbox_mutex;
  std::deque<Outgoing> outbox;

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

  // Hands text to the window's page when it still exists (to every window's page for
  // no label). Any thread; the pages get the texts in the order they were handed over.
  void send(std::string_view label, std::string text);
  void send_all(std::string text);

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
