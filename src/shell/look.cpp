/*
 * Lets the appearance code read and change the shell's main window from any thread. Each
 * LookWindow method wraps its work in a step for on_main, which runs it at once on the main
 * thread, or posts it there and waits. connect_look joins such a window to the look state through
 * a LookLink, and look_events feeds the shell's window events to the same state. The link has to
 * be destroyed while the shell still lives, since that is what clears the window's shell pointer.
 */
#include "shell/look.hpp"

#include <cmath>
#include <future>

#include "app/app.hpp"
#include "settings/edit.hpp"
#include "settings/store.hpp"

namespace vorn::shell {
namespace {

// The screen's area is in logical pixels and the monitor's size in physical ones: 1280 x 720 at
// scale 1.5 becomes 1920 x 1080, with the scale passed on beside it.
std::optional<appearance::Monitor> physical(const std::optional<Screen>& screen) {
  if (!screen) return std::nullopt;
  double scale = screen->scale;
  return appearance::Monitor{screen->area.width * scale, screen->area.height * scale, scale};
}

// The preferences the main window opens with: those in "settings.json" now, or
// the defaults when the file cannot be read.
settings::Preferences opening_preferences(App& app) {
  auto store = app.try_state<settings::Store>();
  if (!store) return {};
  auto doc = settings::load_settings(*store);
  return doc ? doc->preferences : settings::Preferences{};
}

}  // namespace

LookWindow::LookWindow(Shell& shell, std::string label) : shell_(&shell), label_(std::move(label)) {}

// Taking the lock means that a step on another thread has either been posted already or will find
// the null pointer and fail.
void LookWindow::detach() {
  std::lock_guard lock(mutex_);
  shell_ = nullptr;
}

bool LookWindow::on_main(const std::function<bool(Shell&)>& step) {
  std::unique_lock lock(mutex_);
  Shell* shell = shell_;
  if (!shell) return false;
  if (shell->on_main_thread()) {
    // The mutex is not recursive, so a step that came back into this window with it held would
    // deadlock.
    lock.unlock();
    return step(*shell);
  }
  // std::function needs a callable it can copy and a promise can only be moved, so the lambda
  // shares it through a pointer.
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  // Posted with the lock still held, so detach() cannot come between reading the pointer and using
  // it. The step is captured by reference, which holds because this call waits for the answer.
  shell->post([shell, &step, answer] { answer->set_value(step(*shell)); });
  // Waiting with the lock held would block a detach() on the main thread, and that thread could
  // then never reach the queued step.
  lock.unlock();
  try {
    return future.get();
  } catch (const std::future_error&) {
    return false;  // the shell went away with the step still queued
  }
}

// The scheme is set on the shell as a whole; the label only decides whether the step fails. No
// theme passes an empty scheme on.
bool LookWindow::set_theme(std::optional<appearance::WindowTheme> theme) {
  return on_main([&](Shell& s) {
    if (!s.has_window(label_)) return false;
    std::optional<ColorScheme> scheme;
    if (theme) scheme = *theme == appearance::WindowTheme::dark ? ColorScheme::dark : ColorScheme::light;
    s.set_color_scheme(scheme);
    return true;
  });
}

// The step may write this local from the main thread without a lock, because waiting for the
// answer orders that write before the read. It stays empty when the step fails.
std::optional<appearance::WindowTheme> LookWindow::theme() {
  std::optional<appearance::WindowTheme> out;
  on_main([&](Shell& s) {
    if (!s.has_window(label_)) return false;
    out = s.color_scheme() == ColorScheme::dark ? appearance::WindowTheme::dark : appearance::WindowTheme::light;
    return true;
  });
  return out;
}

std::optional<appearance::Monitor> LookWindow::current_monitor() {
  std::optional<appearance::Monitor> out;
  on_main([&](Shell& s) {
    auto state = s.window_state(label_);
    if (state) out = physical(state->own_screen);
    return out.has_value();
  });
  return out;
}

std::optional<appearance::Monitor> LookWindow::primary_monitor() {
  std::optional<appearance::Monitor> out;
  on_main([&](Shell& s) {
    auto state = s.window_state(label_);
    if (state) out = physical(state->primary_screen);
    return out.has_value();
  });
  return out;
}

bool LookWindow::set_background_color(appearance::Rgba color) {
  return on_main([&](Shell& s) {
    if (!s.has_window(label_)) return false;
    s.set_window_background(label_, color);
    return true;
  });
}

bool LookWindow::set_webview_background_color(appearance::Rgba color) {
  return on_main([&](Shell& s) {
    if (!s.has_window(label_)) return false;
    s.set_view_background(label_, color);
    return true;
  });
}

bool LookWindow::set_zoom(double factor) {
  return on_main([&](Shell& s) {
    if (!s.has_window(label_)) return false;
    s.set_zoom(label_, factor);
    return true;
  });
}

bool LookWindow::set_inner_size(appearance::Size size) {
  return on_main([&](Shell& s) {
    if (!s.has_window(label_)) return false;
    // Rounds to the nearest pixel where a plain cast would cut: 1279.6 becomes 1280, not 1279.
    s.set_inner_size(label_, int(std::lround(size.width)), int(std::lround(size.height)));
    return true;
  });
}

LookLink::LookLink(std::shared_ptr<appearance::Look> look, std::shared_ptr<LookWindow> window)
    : look_(std::move(look)), window_(std::move(window)) {
  look_->attach(std::string(appearance::main_label), window_);
}

// The look state lets go of the window first. A thread that still holds the window then gets false
// from its next step instead of reaching a shell that is gone.
LookLink::~LookLink() {
  look_->detach(appearance::main_label);
  window_->detach();
}

std::unique_ptr<LookLink> connect_look(App& app, Shell& shell) {
  auto look = app.try_state<appearance::Look>();
  if (!look || !shell.has_window(appearance::main_label)) return nullptr;
  auto link = std::make_unique<LookLink>(look, std::make_shared<LookWindow>(shell, std::string(appearance::main_label)));
  // A look that is already there is left alone. On the main thread any step taken through the
  // window runs at once, without the queue.
  if (!appearance::current_look(*look)) appearance::apply(*link->window(), *look, opening_preferences(app));
  return link;
}

// The returned function keeps a reference to the application, which must outlive it. The look
// state is fetched anew at each event, so the hook can be made before that state exists; until
// then events are dropped.
std::function<void(std::string_view, WindowEvent)> look_events(App& app) {
  return [&app](std::string_view label, WindowEvent event) {
    auto look = app.try_state<appearance::Look>();
    if (!look) return;
    switch (event) {
      case WindowEvent::moved: return appearance::window_event(*look, label, appearance::WindowEvent::moved);
      case WindowEvent::scale_factor_changed:
        return appearance::window_event(*look, label, appearance::WindowEvent::scale_factor_changed);
      case WindowEvent::theme_changed:
        return appearance::window_event(*look, label, appearance::WindowEvent::theme_changed);
    }
  };
}

}  // namespace vorn::shell
