#include "shell/desktop.hpp"

#include <cstdio>
#include <map>
#include <mutex>

#include "app/app.hpp"
#include "app/appearance.hpp"
#include "app/cli/mod.hpp"
#include "program/lib.hpp"
#include "bridge/hub.hpp"
#include "bridge/port.hpp"
#include "bridge/windows.hpp"
#include "app/context/context.hpp"
#include "app/first_frame.hpp"
#include "app/launch.hpp"
#include "base/launch_trace.hpp"
#include "base/logging.hpp"
#include "app/run_events.hpp"
#include "shell/look.hpp"
#include "shell/shell.hpp"
#include "shell/shell_windows.hpp"

namespace vorn::shell {
namespace {

// A window's page as the bridge reaches it: the shell queues the text for the
// window's dispatch function and never waits.
class WindowSink final : public bridge::Sink {
 public:
  WindowSink(Shell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  void deliver(std::string message) override { shell_.send(label_, std::move(message)); }

 private:
  Shell& shell_;
  std::string label_;
};

// The bridge ports of the windows, made when a window is opened or first calls.
class Ports {
 public:
  Ports(App& app, Shell& shell) : app_(app), shell_(shell) {}

  std::shared_ptr<bridge::Port> port(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = ports_.find(label);
    if (it != ports_.end() && it->second->open()) return it->second;
    auto port = app_.hub().attach(std::string(label), std::make_shared<WindowSink>(shell_, std::string(label)));
    ports_.insert_or_assign(std::string(label), port);
    return port;
  }

  void closed(std::string_view label) {
    {
      std::lock_guard lock(mutex_);
      if (auto it = ports_.find(label); it != ports_.end()) ports_.erase(it);
    }
    app_.hub().detach_label(label);
    app_.windows().close(label);
  }

 private:
  App& app_;
  Shell& shell_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<bridge::Port>, std::less<>> ports_;
};

// The main window opens centred in its screen's work area, placed by the program and
// not the window manager (which would place it only once it is shown): the splash, and
// the first frame before it, can then stand exactly where it will.
void place_main_window(Shell& shell) {
  auto state = shell.window_state(launch::main_label);
  if (!state || !state->primary_screen) return;
  appearance::Point at = appearance::opening_origin(state->primary_screen->work_area,
                                                    {double(state->width), double(state->height)});
  shell.move(launch::main_label, int(at.x), int(at.y));
}

// The launch splash covers the hidden main window's client area exactly; the
// hand-off between the two pages then runs from the pages and the watchdogs.
bool open_splash(App& app, Shell& shell, Ports& ports) {
  auto main_state = shell.window_state(launch::main_label);
  if (!main_state || main_state->scale <= 0) return false;
  context::Rect over{double(main_state->x), double(main_state->y), double(main_state->width),
                     double(main_state->height)};
  if (auto opened = shell.open_window(context::splash_window(over)); !opened) return false;
  app.windows().create(std::string(launch::splash_label), true);
  ports.port(launch::splash_label);
  return true;
}

}  // namespace

int run_desktop(App& app, platform::InstanceLock* instance, DesktopHooks hooks) {
  Shell* shell_ptr = nullptr;
  std::unique_ptr<Ports> ports;
  Shell::Options options;
  options.on_message = [&](std::string_view label, std::string_view text) {
    if (ports) app.hub().receive(ports->port(label), text);
  };
  options.on_exit_requested = [&app] { app.request_exit(); };
  options.on_main_page_load = [&app] { on_page_load(app, "main", true); };
  options.on_window_event = look_events(app);
  options.first_frame = app.try_state<FirstFrame>() != nullptr;
  // Every window's close request asks the quit logic first; a held close keeps
  // the window open.
  options.on_close_requested = [&](std::string_view label) {
    if (on_close_requested(app)) return false;
    if (ports) ports->closed(label);
    return true;
  };
  auto built = Shell::create(std::move(options));
  if (!built) {
    logging::error(logging::modules::shell, "could not build the application", {logging::LogField::kind(built.error())});
    std::fprintf(stderr, "vorn: could not build the application: %s\n", built.error().message().c_str());
    return 1;
  }
  Shell& shell = **built;
  shell_ptr = &shell;
  launch_trace::note("program", "shell");
  ports = std::make_unique<Ports>(app, shell);
  auto windows = std::make_shared<ShellWindowControl>(shell, app.windows(), app.hub());
  if (auto frame = app.try_state<FirstFrame>()) windows->set_first_frame_end(frame->close);
  app.set_window_control(windows);
  app.set_loop_exit([shell_ptr](int code) { shell_ptr->quit(code); });
  app.set_loop_post([shell_ptr](App::LoopWork work) { shell_ptr->post(std::move(work)); });
  // Whichever way this ends, nothing may reach the shell once it is gone: threads
  // that still hold the window operations find them failing, and hand-overs stop.
  struct Unhook {
    App& app;
    ShellWindowControl& windows;
    platform::InstanceLock* instance;
    ~Unhook() {
      app.set_loop_exit({});
      app.set_loop_post({});
      windows.detach();
      app.set_window_control(nullptr);
      if (instance) instance->stop();
    }
  } unhook{app, *windows, instance};
  if (instance) {
    instance->serve([&shell, hook = hooks.on_second_start](platform::HandOver what) {
      shell.post([hook, what = std::move(what)] {
        logging::debug(logging::modules::shell, "second start handed over", {logging::LogField::count(std::uint32_t(what.args.size()))});
        if (hook) hook(what);
      });
    });
  }
  auto main_window = context::main_window();
  // The main page loads after the splash's: its web process would otherwise start first and
  // the splash, which is what the start shows, would draw later.
  if (auto opened = shell.open_window(main_window, false); !opened) {
    logging::error(logging::modules::shell, "could not build the application", {logging::LogField::kind(opened.error())});
    return 1;
  }
  app.windows().create(main_window.label, false);
  ports->port(main_window.label);
  auto look = connect_look(app, shell);
  place_main_window(shell);
  launch_trace::note("main", "opened");
  bool splash = open_splash(app, shell, *ports);
  launch_trace::note("splash", "opened");
  shell.load_page(main_window.label, main_window.page);
  if (!splash) launch::splash_not_opened();
  if (auto frame = app.try_state<FirstFrame>()) {
    // The first frame stays over the splash window until the splash page has
    // drawn; without a splash it goes now.
    gdk_display_sync(gdk_display_get_default());  // the splash window is mapped
    if (splash) frame->raise();
    else frame->close();
  }
  int code = shell.run();
  look.reset();  // no appearance step may reach the shell once it is gone
  return code;
}

}  // namespace vorn::shell

// The module's entry as the program loads it (lib.hpp): the desktop loop, with later
// starts' hand-overs going to the launch paths.
extern "C" int vorn_shell_run_desktop(vorn::App& app, vorn::platform::InstanceLock* instance) {
  vorn::shell::DesktopHooks hooks;
  hooks.on_second_start = [&app](const vorn::platform::HandOver& what) {
    vorn::cli::on_second_instance(app, what.args, what.cwd);
  };
  return vorn::shell::run_desktop(app, instance, std::move(hooks));
}
static_assert(std::is_same_v<decltype(&vorn_shell_run_desktop), vorn::DesktopEntry>);
