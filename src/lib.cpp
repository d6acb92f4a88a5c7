#include "lib.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <variant>

#include "app.hpp"
#include "app_dirs.hpp"
#include "bridge/harness.hpp"
#include "bridge/headless.hpp"
#include "bridge/hub.hpp"
#include "bridge/windows.hpp"
#include "commands/table.hpp"
#include "logging.hpp"
#include "platform/single_instance.hpp"
#include "settings/start.hpp"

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
  // Settings: Store, Look and AvatarsState registered (the set-up sequence places them later).
  settings::manage_at_start(app);
}

int run(const std::vector<std::string>& args, const EventLoop& desktop) {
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

  App app(commands::product_table());
  setup(app);
  if (!claim) logging::warn("single instance unavailable", {logging::LogField::kind(claim.error())});
  bool headless = std::ranges::find(args, "--headless") != args.end();
  int code = headless ? serve_headless(app) : desktop(app, instance.get());
  if (instance) instance->stop();
  return code;
}

int run_harness(const std::vector<std::string>& /*args*/) {
  App app(commands::product_table());
  setup(app);
  return bridge::run_harness(app, STDIN_FILENO, std::cout);
}

}  // namespace vorn
