#pragma once
// The window appearance on the desktop: the shell's windows as the appearance
// code sees them, the main window attached to the look state (and styled once
// when it opens), and the window events that re-fit or repaint it.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/appearance.hpp"
#include "shell/shell.hpp"

namespace vorn {
class App;
}

namespace vorn::shell {

// One window of the shell. Usable from any thread: off the main thread each
// step runs there and is waited for. A step fails when the window is missing
// or the shell has gone.
class LookWindow final : public appearance::Window {
 public:
  LookWindow(Shell& shell, std::string label);

  // Main thread, before the shell goes: every later step fails.
  void detach();

  bool set_theme(std::optional<appearance::WindowTheme> theme) override;
  std::optional<appearance::WindowTheme> theme() override;
  std::optional<appearance::Monitor> current_monitor() override;
  std::optional<appearance::Monitor> primary_monitor() override;
  bool set_background_color(appearance::Rgba color) override;
  bool set_webview_background_color(appearance::Rgba color) override;
  bool set_zoom(double factor) override;
  bool set_inner_size(appearance::Size size) override;

 private:
  // Runs the step on the main thread; false when it could not run or said so.
  bool on_main(const std::function<bool(Shell&)>& step);

  std::mutex mutex_;  // held only to read the shell pointer and post, never while waiting
  Shell* shell_;
  const std::string label_;
};

// While it lives, the main window is the look state's window "main".
class LookLink {
 public:
  LookLink(std::shared_ptr<appearance::Look> look, std::shared_ptr<LookWindow> window);
  ~LookLink();
  LookLink(const LookLink&) = delete;
  LookLink& operator=(const LookLink&) = delete;
  const std::shared_ptr<LookWindow>& window() const { return window_; }

 private:
  std::shared_ptr<appearance::Look> look_;
  std::shared_ptr<LookWindow> window_;
};

// Attaches the shell's main window to the application's look state and, when
// nothing was applied yet, styles it with the preferences in "settings.json" (the
// defaults when they cannot be read). Null when the look state or the main
// window is missing. Main thread; keep it no longer than the shell.
std::unique_ptr<LookLink> connect_look(App& app, Shell& shell);

// The shell's window-event hook (Options::on_window_event) for the application.
std::function<void(std::string_view, WindowEvent)> look_events(App& app);

}  // namespace vorn::shell
