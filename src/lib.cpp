#include "lib.hpp"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>

#include "app.hpp"
#include "app_dirs.hpp"
#include "bridge/harness.hpp"
#include "bridge/headless.hpp"
#include "bridge/hub.hpp"
#include "bridge/windows.hpp"
#include "commands/table.hpp"
#include "library/event.hpp"
#include "library/mod.hpp"
#include "library/scan.hpp"
#include "logging.hpp"
#include "profile_sync.hpp"
#include "settings/store.hpp"

namespace vorn {

namespace {

// No window opens: the windows exist as records and their pages are served to a
// browser on the loopback address printed here.
int serve_headless(App& app) {
  app.windows().create("main", false);
  app.windows().create("splash", true);  // the launch splash opens over the hidden main window
  auto server = bridge::HeadlessServer::start(app.hub(), app.windows());
  if (!server) {
    logging::error("headless server not started", {logging::LogField::io(server.error())});
    return 1;
  }
  bridge::HeadlessServer& s = **server;
  s.handle_termination_signals([&app] { app.request_exit(); });
  std::cout << "main: " << s.page_address("main") << '\n'
            << "splash: " << s.page_address("splash") << std::endl;
  int code = 0;
  app.set_loop_exit([&s, &code](int c) {
    code = c;
    s.stop();
  });
  s.run();
  app.set_loop_exit({});
  return code;
}

}  // namespace

void setup(App& app) {
  logging::install(app_dirs::log());
  logging::write_record("vorn_lib::app", logging::LogLevel::info, "run started (Vorn " VORN_VERSION ")");

  // The settings store, then profile sync's state, then the library, whose change
  // hook announces every change and wakes profile sync.
  auto settings = settings::open_at_start(app_dirs::config());
  app.manage(settings.store);
  auto sync = std::make_shared<ProfileSync>();
  auto data = library::load(app_dirs::config(), *settings.store);
  auto library = std::make_shared<library::LibraryState>(app_dirs::config(), std::move(data),
                                                          library::change_hook(app, sync));
  app.manage(library);
  settings.store->set_library_link(library::cloning_link(library));
  app.manage(sync);
  app.manage(std::make_shared<library::WatchRegistry>());
}

int run(const std::vector<std::string>& args) {
  App app(commands::product_table());
  setup(app);
  if (std::ranges::find(args, "--headless") != args.end()) return serve_headless(app);
  return 0;
}

int run_harness(const std::vector<std::string>& /*args*/) {
  App app(commands::product_table());
  setup(app);
  return bridge::run_harness(app, STDIN_FILENO, std::cout);
}

}  // namespace vorn
