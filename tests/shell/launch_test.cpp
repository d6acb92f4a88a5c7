// The launch hand-off on real windows (a private X server): a main page that never
// takes over the splash still ends up shown, by the back end's take-over watchdog.

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "app/app.hpp"
#include "bridge/windows.hpp"
#include "commands/table.hpp"
#include "app/context/context.hpp"
#include "app/launch.hpp"
#include "shell/shell.hpp"
#include "shell/shell_windows.hpp"
#include "support/fixtures.hpp"
#include "support/log_lines.hpp"
#include "support/web_engine.hpp"

namespace vorn::shell {
namespace {

using namespace std::chrono_literals;
using test::bytes_of;
using test::pump_until;
namespace fs = std::filesystem;

// Pages without scripts: the main page never calls `launch_splash`.
constexpr std::string_view main_html = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Vorn</title>
<link rel="stylesheet" href="/assets/launch-test.css"></head><body></body></html>
)";
constexpr std::string_view launch_splash_html = R"(<!doctype html>
<html lang="en" class="splash"><head><meta charset="UTF-8"><title>Vorn</title>
<link rel="stylesheet" href="/assets/launch-test.css"></head><body></body></html>
)";
constexpr std::string_view css =
    "html, body { margin: 0; width: 100%; height: 100%; background: rgb(10, 200, 30); }\n"
    "html.splash, html.splash body { background: rgb(200, 20, 120); }\n";

const assets::Asset launch_assets[] = {
    {"index.html", "text/html", bytes_of(main_html)},
    {"splash.html", "text/html", bytes_of(launch_splash_html)},
    {"assets/launch-test.css", "text/css", bytes_of(css)},
};

const assets::Asset* find_asset(std::string_view path) { return test::find_in(launch_assets, path); }

// Real windows of the test's own pages.
class LaunchOnScreen : public test::WebEngineTest {
 protected:
  void SetUp() override {
    WebEngineTest::SetUp();
    if (HasFatalFailure()) return;
    home_.emplace();
    Shell::Options options;
    options.engine = engine_;
    options.find = find_asset;
    options.table = launch_assets;
    auto built = Shell::create(std::move(options));
    ASSERT_TRUE(built) << built.error().message();
    shell_ = std::move(*built);
  }
  void TearDown() override {
    shell_.reset();
    WebEngineTest::TearDown();
  }

  std::optional<test::IsolatedHome> home_;
  std::unique_ptr<Shell> shell_;
};

TEST_F(LaunchOnScreen, AMainPageThatNeverTakesOverIsShownByTheWatchdog) {
  App app{commands::dispatcher(commands::product_table())};
  auto state = std::make_shared<launch::LaunchState>(launch::Delays{.takeover = 1000ms});
  app.manage(state);
  auto windows = std::make_shared<ShellWindowControl>(*shell_, app.windows(), app.hub());
  app.set_window_control(windows);

  auto main_settings = context::main_window();
  main_settings.x = 0;
  main_settings.y = 0;
  ASSERT_TRUE(shell_->open_window(main_settings));
  app.windows().create("main", false);
  ASSERT_TRUE(shell_->open_window(context::splash_window({0, 0, 1440, 900})));
  app.windows().create("splash", true);

  // First the splash's page shows over the hidden main window.
  ASSERT_TRUE(test::shows_colour(720, 450, {200, 20, 120}, 0));
  EXPECT_FALSE(shell_->window_state("main")->visible);

  test::LogLines logs;
  auto armed = std::chrono::steady_clock::now();
  launch::spawn_takeover_watchdog(app);
  EXPECT_TRUE(shell_->has_window("splash"));
  EXPECT_TRUE(logs.texts().empty());
  ASSERT_TRUE(pump_until([&] { return !shell_->has_window("splash") && shell_->window_state("main")->visible; }));
  EXPECT_EQ(logs.texts(), (std::vector<std::string>{"UI did not take over the launch splash in time; closing it",
                                                    "UI did not show the window in time; showing it from the backend"}));
  EXPECT_GE(std::chrono::steady_clock::now() - armed, 1000ms);  // not before its time
  EXPECT_EQ(state->takeover(), launch::Takeover::by_backend);
  EXPECT_TRUE(app.windows().is_visible("main"));
  EXPECT_FALSE(app.windows().is_open("splash"));

  auto st = *shell_->window_state("main");
  ASSERT_TRUE(test::shows_colour(st.x + st.width / 2, st.y + st.height / 2, {10, 200, 30}));  // painted
  auto png = test::build_dir() / "launch-takeover.png";
  auto middle = test::screenshot(st.x, st.y, st.width, st.height, png);
  ASSERT_TRUE(middle);
  EXPECT_GT(fs::file_size(png), 0u);
  // The main page fills the window where the splash was.
  EXPECT_NEAR((*middle)[0], 10, 3);
  EXPECT_NEAR((*middle)[1], 200, 3);
  EXPECT_NEAR((*middle)[2], 30, 3);

  state->stop_watchdogs();
  windows->detach();
  app.set_window_control(nullptr);
  shell_.reset();
}

// A question asked off the main thread is answered by the main thread, and fails
// (instead of waiting for ever) once the shell is gone.
TEST_F(LaunchOnScreen, WindowQuestionsFromAWatchdogThread) {
  App app{commands::dispatcher(commands::product_table())};
  // The answered question may wait as long as a loaded machine needs; the one nobody
  // answers runs out after a short limit.
  auto windows = std::make_shared<ShellWindowControl>(*shell_, app.windows(), app.hub(), 60s);
  auto impatient = std::make_shared<ShellWindowControl>(*shell_, app.windows(), app.hub(), 300ms);
  ASSERT_TRUE(shell_->open_window(context::main_window()));

  std::optional<std::optional<bool>> seen;
  std::thread asker([&] { seen = windows->visible("main"); });
  ASSERT_TRUE(pump_until([&] { return seen.has_value(); }));
  asker.join();
  EXPECT_EQ(*seen, std::optional<bool>(false));

  // Nobody runs the main loop: the question runs out instead of hanging.
  auto started = std::chrono::steady_clock::now();
  std::optional<bool> unanswered = true;
  std::thread late([&] { unanswered = impatient->visible("main"); });
  late.join();
  EXPECT_EQ(unanswered, std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // ran out, did not hang

  impatient->detach();
  windows->detach();
  EXPECT_FALSE(windows->exists("main"));
  EXPECT_FALSE(windows->show("main"));
  shell_.reset();
}

}  // namespace
}  // namespace vorn::shell
