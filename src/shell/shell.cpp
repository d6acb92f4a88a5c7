/*
 * Puts shell requests onto the GTK main thread and runs the event loop there. Window operations go
 * through `on_window`, which queues work that looks the label up only when it runs. Texts for
 * pages take a second path, an outbox emptied on the main thread, so that their order holds
 * whichever thread sent them. `create` sets up the engine, pages, signal sources and theme before
 * a window can open, and `run` then drives the loop until `quit`. The destructor first cuts off
 * whatever could still call into the shell, then destroys the windows.
 */
#include "shell/shell.hpp"

#include <glib-unix.h>

#include <csignal>
#include <future>

#include <nlohmann/json.hpp>

#include "shell/bridge.hpp"
#include "shell/colors.hpp"
#include "shell/shell_impl.hpp"
#include "shell/window_state.hpp"

namespace vorn::shell {
namespace {

// GLib calls this from the main loop, not inside the signal handler, so ordinary code may run
// here. The source stays installed: a second signal asks again, and the destructor can still
// remove it by its id.
gboolean on_exit_signal(gpointer data) {
  static_cast<Shell::Impl*>(data)->request_exit();
  return G_SOURCE_CONTINUE;
}

// The label is copied because the caller's view may be gone when the work runs. `impl` is held by
// reference, which is why the destructor discards the queue.
template <typename F>
void on_window(Shell::Impl& impl, std::string_view label, F&& f) {
  impl.post([&impl, label = std::string(label), f = std::forward<F>(f)] {
    if (Window* w = impl.find(label)) f(*w);
  });
}

}  // namespace

Shell::Impl::~Impl() {
  // Set before any window goes, so that losing the last one here does not ask for an exit.
  shutting_down = true;
  theme.reset();
  // These sources carry a raw pointer to this object and must not outlive it.
  for (guint id : signal_sources) g_source_remove(id);
  // Queued work points at this object too. In the loop below, each destroy reaches `destroyed`,
  // which erases the record, so `begin()` moves on until the map is empty.
  queue.discard();
  while (!windows.empty()) gtk_widget_destroy(GTK_WIDGET(windows.begin()->second->window));
  engine.reset();
  if (loop) g_main_loop_unref(loop);
  // Let the engine finish tearing down what it started.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Returns copies, so a caller can walk them while a handler closes windows and changes the map.
std::vector<std::string> Shell::Impl::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows) out.push_back(label);
  return out;
}

Status Shell::Impl::open_window(const context::WindowSettings& s, bool load) {
  if (!on_main()) return std::unexpected(CommandError::io("window work belongs on the main thread"));
  if (find(s.label)) return std::unexpected(CommandError::io("window exists"));
  // GTK handlers hold the raw `Window` pointer. The map owns it through a `unique_ptr`, so its
  // address stays the same when other windows come and go.
  Window* w = windows.emplace(s.label, build_window(*this, s)).first->second.get();
  // Showing a GTK container does not show its children. The view is marked visible now, so that
  // showing the window later is enough.
  gtk_widget_show(GTK_WIDGET(w->view));
  if (load) webkit_web_view_load_uri(w->view, page_url(s.page).c_str());
  if (s.visible) gtk_widget_show(GTK_WIDGET(w->window));
  return {};
}

void Shell::Impl::destroyed(Window& w) {
  // Comes before the erase, which frees the record and the label inside it; `w` must not be used
  // after that.
  facilities.forget(w.label);
  if (auto it = windows.find(w.label); it != windows.end()) windows.erase(it);
  if (windows.empty() && !shutting_down) request_exit();
}

void Shell::Impl::send(std::string_view label, std::string text) {
  hand_over({std::string(label), std::move(text)});
}

void Shell::Impl::send_all(std::string text) { hand_over({std::string(), std::move(text)}); }

// Adds the text before posting, so the run this post causes finds it, unless an earlier run has
// already delivered it. The lock is released first: on the main thread `post` runs
// `deliver_outbox` at once, and that takes the same mutex.
void Shell::Impl::hand_over(Outgoing outgoing) {
  {
    std::lock_guard lock(outbox_mutex);
    outbox.push_back(std::move(outgoing));
  }
  post([this] { deliver_outbox(); });
}

// Empties the whole outbox, not just one text. If a worker queues A and the main thread then sends
// B, B's run delivers A and B in that order, and the worker's own run finds nothing left.
void Shell::Impl::deliver_outbox() {
  for (;;) {
    Outgoing next;
    {
      // Held only while one text is taken out, so delivering it may hand over another without a
      // deadlock.
      std::lock_guard lock(outbox_mutex);
      if (outbox.empty()) return;
      next = std::move(outbox.front());
      outbox.pop_front();
    }
    // Windows are looked up at delivery; a text for a label that no longer exists is dropped.
    if (next.label.empty()) {
      for (auto& [label, w] : windows) deliver(*w, next.text);
    } else if (Window* w = find(next.label)) {
      deliver(*w, next.text);
    }
  }
}

Result<std::unique_ptr<Shell>> Shell::create(Options options) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(CommandError::io("cannot open the display"));
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->engine = impl->options.engine;
  if (!impl->engine) {
    auto made = Engine::create(Engine::app_folders());
    if (!made) return std::unexpected(made.error());
    impl->engine = std::move(*made);
  }
  // Filled before any window opens, since each view is given these pages when it is built. The
  // policy is computed once, from the table's script hashes.
  impl->pages = {impl->options.find, context::content_security_policy(context::script_hashes(impl->options.table))};
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) impl->signal_sources.push_back(g_unix_signal_add(sig, on_exit_signal, impl.get()));
  // The raw pointer stays valid when `impl` moves into the shell, as only the `unique_ptr` changes
  // hands.
  impl->theme.emplace([impl = impl.get()] { impl->window_event_all(WindowEvent::theme_changed); });
  return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where `Impl` is a complete type, as destroying the `unique_ptr` requires.
Shell::~Shell() = default;

Status Shell::open_window(const context::WindowSettings& settings, bool load) { return impl_->open_window(settings, load); }

void Shell::load_page(std::string_view label, std::string_view page) {
  if (Window* w = impl_->on_main() ? impl_->find(label) : nullptr) webkit_web_view_load_uri(w->view, page_url(page).c_str());
}

bool Shell::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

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
  // Destroying directly skips "delete-event", so `on_close_requested` is not consulted. The
  // "destroy" handler frees the record, so `w` is dead afterwards.
  on_window(*impl_, label, [](Window& w) { gtk_widget_destroy(GTK_WIDGET(w.window)); });
}
namespace {

// One wait for a page's next frame: whichever comes first, its view's drawing or
// the limit, ends it; the work then runs once that drawing is on the screen.
struct FrameWait {
  std::function<void()> then;
  GtkWidget* view = nullptr;
  gulong handler = 0;
  // The timeout's source id; 0 once it has fired.
  guint limit = 0;

  // Removes both triggers first, so the other one cannot finish the same wait again. The work is
  // left to an idle callback, outside the drawing in progress, which also frees the wait.
  static void finish(FrameWait* wait) {
    g_signal_handler_disconnect(wait->view, wait->handler);
    if (wait->limit) g_source_remove(wait->limit);
    g_object_unref(wait->view);
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* w = static_cast<FrameWait*>(data);
          // Waits until the display server has processed the requests sent so far, the new frame's
          // among them.
          gdk_display_sync(gdk_display_get_default());
          w->then();
          delete w;
          return G_SOURCE_REMOVE;
        },
        wait);
  }
  static gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) {
    finish(static_cast<FrameWait*>(data));
    return FALSE;
  }
  static gboolean on_limit(gpointer data) {
    auto* wait = static_cast<FrameWait*>(data);
    // Returning G_SOURCE_REMOVE already ends this source, so `finish` must not remove it a second
    // time.
    wait->limit = 0;
    finish(wait);
    return G_SOURCE_REMOVE;
  }
};

}  // namespace

void Shell::after_next_page_frame(std::string_view label, std::function<void()> then, std::chrono::milliseconds at_most) {
  on_window(*impl_, label, [then = std::move(then), at_most](Window& w) {
    // The reference keeps the view's memory valid until `finish`, even if the window's record goes
    // first.
    auto* wait = new FrameWait{then, GTK_WIDGET(g_object_ref(w.view))};
    // Connected after the default handler, so the view has drawn its content by the time this
    // runs.
    wait->handler = g_signal_connect_after(wait->view, "draw", G_CALLBACK(FrameWait::on_draw), wait);
    // The limit counts from here, on the main thread, not from the caller's request.
    wait->limit = g_timeout_add(guint(at_most.count()), FrameWait::on_limit, wait);
  });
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
            [color](Window& w) { gtk_css_provider_load_from_data(w.css, window_css(color).c_str(), -1, nullptr); });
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
void Shell::move(std::string_view label, int x, int y) {
  on_window(*impl_, label, [x, y](Window& w) { place_window(w, x, y); });
}
void Shell::reload(std::string_view label) {
  on_window(*impl_, label, [](Window& w) { webkit_web_view_reload(w.view); });
}

std::optional<WindowState> Shell::window_state(std::string_view label) {
  if (impl_->on_main()) {
    Window* w = impl_->find(label);
    if (!w) return std::nullopt;
    return state_of(*w);
  }
  // Shared because the posted work is a `std::function`, which must be copyable, and a promise can
  // only be moved.
  auto promise = std::make_shared<std::promise<std::optional<WindowState>>>();
  auto answer = promise->get_future();
  impl_->post([impl = impl_.get(), label = std::string(label), promise] {
    Window* w = impl->find(label);
    promise->set_value(w ? std::optional(state_of(*w)) : std::nullopt);
  });
  return answer.get();
}

void Shell::set_color_scheme(std::optional<ColorScheme> scheme) {
  impl_->post([impl = impl_.get(), scheme] { impl->theme->fix(scheme); });
}
ColorScheme Shell::color_scheme() const { return impl_->theme->scheme(); }
ColorScheme Shell::system_color_scheme() const { return impl_->theme->system_scheme(); }

void Shell::send(std::string_view label, std::string text) { impl_->send(label, std::move(text)); }

void Shell::send_all(const std::string& text) { impl_->send_all(text); }

void Shell::emit(std::string_view label, std::string_view event, std::string_view payload_json) {
  impl_->post([impl = impl_.get(), label = std::string(label), event = std::string(event),
               payload = std::string(payload_json)] {
    // Parsing is told not to throw: malformed text gives a discarded JSON value instead of an
    // exception in the main loop.
    impl->facilities.emit_to(label, event, nlohmann::json::parse(payload, nullptr, false));
  });
}

void Shell::post(std::function<void()> work) { impl_->post(std::move(work)); }
bool Shell::on_main_thread() const { return impl_->on_main(); }

int Shell::run() {
  // A quit asked for before the loop existed had nothing to stop; without this check the loop
  // would start and keep running.
  if (impl_->quit_requested) return impl_->exit_code;
  impl_->loop = g_main_loop_new(nullptr, FALSE);
  if (impl_->options.on_ready) {
    // Queued so that it runs inside the loop. Called directly before `g_main_loop_run`, a quit
    // from `on_ready` would be lost, because starting the loop marks it as running again.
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
