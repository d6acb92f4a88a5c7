#include "program/lib.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <variant>

#include "app/app.hpp"
#include "base/app_dirs.hpp"
#include "carriers/harness.hpp"
#include "carriers/headless.hpp"
#include "bridge/hub.hpp"
#include "bridge/windows.hpp"
#include "carriers/headless_facilities.hpp"
#include "app/cli/launch_paths.hpp"
#include "app/cli/mod.hpp"
#include "commands/dispatch.hpp"
#include "commands/table.hpp"
#include "app/crash.hpp"
#include "app/first_frame.hpp"
#include "app/launch.hpp"
#include "base/logging.hpp"
#include "base/openssl_state.hpp"
#include "platform/job.hpp"
#include "platform/single_instance.hpp"
#include "app/run_events.hpp"
#include "app/setup.hpp"
#include "app/updates.hpp"
#include "settings/edit.hpp"
#include "settings/store.hpp"
#include "terminal/registry.hpp"

namespace vorn {
namespace {

std::string program_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("vorn") : exe.string();
}

std::string working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// Without the job's keeper the runs and terminals still end with a quit or a crash,
// but not with a kill of the program.
void log_keeper_failure(std::error_code keeper) {
  if (keeper) logging::warn(logging::modules::lib, "job keeper not started", {logging::LogField::io(keeper)});
}

// At exit the terminals close first, waiting at most 250 ms in all for their children.
ExitHooks exit_hooks(App& app) {
  return {[&app] {
    if (auto terminals = app.try_state<terminal::Terminals>()) terminal::close_at_exit(*terminals);
  }};
}

// No window opens: the windows exist as records and their pages are served to a
// browser on the loopback address printed here.
int serve_headless(App& app, platform::InstanceLock* instance) {
  app.windows().create("main", false);
  app.windows().create("splash", true);  // the launch splash opens over the hidden main window
  auto server = bridge::HeadlessServer::start(app.hub(), app.windows());
  if (!server) {
    logging::error(logging::modules::lib, "headless server not started", {logging::LogField::io(server.error())});
    return 1;
  }
  bridge::HeadlessServer& s = **server;
  s.handle_termination_signals([&app] { app.request_exit(); });
  // A page's close asks the quit logic first, as a window's close button does.
  s.shell().set_close_check([&app](std::string_view) { return on_close_requested(app); });
  // A page that attaches has started loading: its first load or a reload.
  s.shell().set_page_attached([&app](std::string_view label) {
    launch::headless_page_attached(app, label);
    on_page_load(app, label, true);
  });
  app.set_loop_post([&s](App::LoopWork work) { s.post(std::move(work)); });
  if (instance) cli::serve_second_starts(app, *instance);
  std::cout << "main: " << s.page_address("main") << '\n'
            << "splash: " << s.page_address("splash") << std::endl;
  int code = 0;
  app.set_loop_exit([&s, &code](int c) {
    code = c;
    s.stop();
  });
  s.run();
  app.set_loop_exit({});
  app.set_loop_post({});
  if (instance) instance->stop();
  return code;
}

}  // namespace

namespace {

// A module beside the executable and one of its entries; null when either is missing.
void* module_entry(const char* name, const char* entry) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::filesystem::path module = (ec ? std::filesystem::path() : exe.parent_path()) / name;
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle ? ::dlsym(handle, entry) : nullptr;
}

}  // namespace

void open_first_frame(App& app) {
  auto open = reinterpret_cast<FirstFrameEntry>(module_entry(first_frame_module, first_frame_entry));
  FirstFrame frame{reinterpret_cast<void (*)()>(module_entry(first_frame_module, first_frame_raise_entry)),
                   reinterpret_cast<void (*)()>(module_entry(first_frame_module, first_frame_close_entry))};
  if (!open || !frame.raise || !frame.close) {
    logging::debug(logging::modules::lib, "first frame module not loaded", {});
    return;
  }
  settings::Preferences prefs;
  if (auto store = app.try_state<settings::Store>())
    if (auto doc = settings::load_settings(*store)) prefs = doc->preferences;
  if (open(prefs.zoom, int(prefs.theme))) app.manage(std::make_shared<FirstFrame>(frame));
}

DesktopEntry load_desktop() {
  void* entry = module_entry(desktop_module, desktop_entry);
  if (!entry) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "vorn: the desktop shell could not be loaded: %s\n", why ? why : "unknown error");
    return nullptr;
  }
  return reinterpret_cast<DesktopEntry>(entry);
}

// Assembly: the launch-path list (before set-up) and set-up itself.
void assemble(App& app, const std::vector<std::string>& args) {
  app.manage(std::make_shared<cli::LaunchPaths>());
  run_setup(app, args);
}

int run(const std::vector<std::string>& args, const EventLoop& desktop) {
  openssl_state::keep_until_exit();
  // Single instance first: a later start opens no window and writes no log.
  auto claim = platform::claim_instance(app_dirs::runtime());
  std::unique_ptr<platform::InstanceLock> instance;
  if (claim) {
    if (auto* other = std::get_if<platform::OtherInstance>(&*claim)) {
      platform::HandOver what{{program_path()}, working_folder()};
      what.args.insert(what.args.end(), args.begin(), args.end());
      if (platform::hand_over(*other, what)) return 0;
      std::fputs("vorn: the running instance did not answer\n", stderr);
      return 1;
    }
    instance = std::move(std::get<std::unique_ptr<platform::InstanceLock>>(*claim));
  }

  const std::error_code keeper = platform::start_job_keeper();
  crash::install_panic_hook();
  int code = 0;
  {
    App app(commands::dispatcher(commands::product_table()));
    assemble(app, args);
    log_keeper_failure(keeper);
    if (!claim) logging::warn(logging::modules::lib, "single instance unavailable", {logging::LogField::kind(claim.error())});
    bool headless = std::ranges::find(args, "--headless") != args.end();
    code = headless ? serve_headless(app, instance.get()) : desktop(app, instance.get());
    if (instance) instance->stop();
    on_exit(app, exit_hooks(app));
  }
  // The application is gone (its runtime waited for the bodies in flight, so every
  // answer is out); a restart request now runs the new version in this process.
  instance.reset();
  return restart::finish(args, code);
}

void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

int run_harness(const std::vector<std::string>& args) {
  openssl_state::keep_until_exit();
  const std::error_code keeper = platform::start_job_keeper();
  crash::install_panic_hook();
  int code = 0;
  {
    App app(commands::dispatcher(commands::product_table()));
    assemble(app, args);
    log_keeper_failure(keeper);
    code = bridge::run_harness(app, STDIN_FILENO, std::cout);
    on_exit(app, exit_hooks(app));
  }
  return restart::finish(args, code);
}

}  // namespace vorn
