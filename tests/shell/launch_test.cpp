// The launch hand-off on real windows (a private X server): a main page that never
// takes over the splash still ends up shown, by the back end's take-over watchdog.

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <regex>
#include <tuple>
#include <thread>

#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "app/app.hpp"
#include "bridge/windows.hpp"
#include "commands/table.hpp"
#include "app/context/context.hpp"
#include "app/launch.hpp"
#include "shell/first_frame.hpp"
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
// The splash page paints only its lower right part; elsewhere it is transparent.
constexpr std::string_view css =
    "html, body { margin: 0; width: 100%; height: 100%; background: rgb(10, 200, 30); }\n"
    "html.splash, html.splash body { background: transparent; }\n"
    "html.splash body::after { content: ''; position: fixed; left: 600px; top: 400px; right: 0; bottom: 0;"
    " background: rgb(200, 20, 120); }\n"
    "html.splash[data-first-frame] body::after { background: rgb(20, 120, 200); }\n";

const assets::Asset launch_assets[] = {
    {"index.html", "text/html", bytes_of(main_html)},
    {"splash.html", "text/html", bytes_of(launch_splash_html)},
    {"assets/launch-test.css", "text/css", bytes_of(css)},
};

const assets::Asset* find_asset(std::string_view path) { return test::find_in(launch_assets, path); }

// The first frame paints with the interface's own theme tokens, so that the page that
// replaces it shows the same colours in either scheme.
TEST(FirstFrame, ColoursAreTheInterfacesTokens) {
  std::ifstream in(test::source_dir() / "ui/src/styles/tokens.css");
  std::string css((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(css.empty());
  auto block = [&](std::string_view opening) {
    auto at = css.find(opening);
    EXPECT_NE(at, std::string::npos) << opening;
    return css.substr(at, css.find('}', at) - at);
  };
  auto token = [](const std::string& text, std::string_view name) {
    std::smatch m;
    std::regex pattern("--" + std::string(name) + ": ([0-9.]+) ([0-9.]+)% ([0-9.]+)%;");
    EXPECT_TRUE(std::regex_search(text, m, pattern)) << name;
    return Hsl{std::stod(m[1]), std::stod(m[2]), std::stod(m[3])};
  };
  for (auto [scheme, opening] : {std::pair{FrameScheme::light, ":root,\n.theme-light {"},
                                 std::pair{FrameScheme::dark, ".dark,\n.theme-dark {"}}) {
    std::string text = block(opening);
    CapsuleColours colours = capsule_colours(scheme);
    for (auto [name, ours] : {std::pair{"card", colours.card}, std::pair{"border", colours.border},
                              std::pair{"foreground", colours.foreground}}) {
      Hsl theirs = token(text, name);
      EXPECT_EQ(std::tie(ours.h, ours.s, ours.l), std::tie(theirs.h, theirs.s, theirs.l)) << opening << " --" << name;
    }
  }
  // hsl() as the browser converts it.
  for (auto [hsl, r, g, b] : {std::tuple{Hsl{0, 0, 100}, 255, 255, 255}, std::tuple{Hsl{215, 14, 17}, 37, 42, 49},
                              std::tuple{Hsl{240, 5.9, 84}, 212, 212, 217}}) {
    Rgb c = to_rgb(hsl);
    EXPECT_EQ(std::tuple(int(std::lround(c.r * 255)), int(std::lround(c.g * 255)), int(std::lround(c.b * 255))),
              std::tuple(r, g, b));
  }
}

// The capsule as the page lays it out: centred, 96 px high, its border line inside
// the edge, the arc from three o'clock clockwise, and a shadow that falls below it.
TEST(FirstFrame, CapsuleIsWhereThePageDrawsIt) {
  constexpr int w = 400, h = 300;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  CapsuleColours colours = capsule_colours(FrameScheme::dark);
  draw_capsule(cr, w, h, colours);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  auto at = [&](int x, int y) {
    auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                       y * cairo_image_surface_get_stride(surface));
    std::uint32_t p = row[x];
    return std::array<int, 4>{int(p >> 16 & 0xff), int(p >> 8 & 0xff), int(p & 0xff), int(p >> 24)};
  };
  auto rgb = [](Hsl c) {
    Rgb v = to_rgb(c);
    return std::array<int, 4>{int(std::lround(v.r * 255)), int(std::lround(v.g * 255)), int(std::lround(v.b * 255)), 255};
  };
  const int cx = w / 2, cy = h / 2;  // (300 - 96) / 2 + 48
  EXPECT_EQ(at(cx, cy), rgb(colours.card));
  auto near = [](std::array<int, 4> a, std::array<int, 4> b) {
    for (std::size_t i = 0; i < 4; ++i)
      if (std::abs(a[i] - b[i]) > 8) return false;
    return true;
  };
  EXPECT_PRED2(near, at(cx - 48, cy), rgb(colours.border));  // the line at the left edge
  EXPECT_EQ(at(cx - 46, cy), rgb(colours.card));             // and only one pixel wide
  EXPECT_EQ(at(cx, cy - 45), rgb(colours.card));            // inside the edge
  EXPECT_EQ(at(cx + 19, cy + 2), rgb(colours.foreground));   // the arc just below three o'clock
  EXPECT_EQ(at(cx + 19, cy - 3), rgb(colours.card));         // nothing above it
  EXPECT_EQ(at(cx - 19, cy), rgb(colours.card));             // nor on the far side
  EXPECT_EQ(at(0, 0)[3], 0);                                 // no background
  EXPECT_GT(at(cx, cy + 48 + 16)[3], at(cx, cy - 48 - 16)[3]);  // the shadow falls downwards
  EXPECT_GT(at(cx, cy + 48 + 16)[3], 0);
  cairo_surface_destroy(surface);
}

// Real windows of the test's own pages.
class LaunchOnScreen : public test::WebEngineTest {
 protected:
  void SetUp() override {
    WebEngineTest::SetUp();
    if (HasFatalFailure()) return;
    home_.emplace();
    make_shell(false);
  }
  // The shell, told whether the splash's first frame is on the screen.
  void make_shell(bool first_frame) {
    shell_.reset();
    Shell::Options options;
    options.engine = engine_;
    options.find = find_asset;
    options.table = launch_assets;
    options.first_frame = first_frame;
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

// The first frame, drawn before GTK and the web engine are there, stays over the
// splash window until the splash page says it has drawn, and the page knows it
// starts from a first frame.
TEST_F(LaunchOnScreen, TheFirstFrameStaysUntilTheSplashPageHasDrawn) {
  ASSERT_NO_FATAL_FAILURE(make_shell(true));
  App app{commands::dispatcher(commands::product_table())};
  auto windows = std::make_shared<ShellWindowControl>(*shell_, app.windows(), app.hub());
  windows->set_first_frame_end(close_first_frame);

  constexpr int width = 1100, height = 700;
  const std::array<int, 3> card{255, 255, 255}, marked{20, 120, 200};
  ASSERT_TRUE(open_first_frame(0, 0, width, height, FrameScheme::light));
  // The capsule's middle in the card colour, and the mark's arc where its spin begins
  // (three o'clock and a little below, 18.7 px out).
  ASSERT_TRUE(test::shows_colour(width / 2, height / 2, card, 3));
  Rgb ink = to_rgb(capsule_colours(FrameScheme::light).foreground);
  ASSERT_TRUE(test::shows_colour(width / 2 + 18, height / 2 + 3, {int(ink.r * 255), int(ink.g * 255), int(ink.b * 255)}, 40));

  ASSERT_TRUE(shell_->open_window(context::splash_window({0, 0, double(width), double(height)})));
  ASSERT_TRUE(test::shows_colour(800, 500, marked));  // the page has drawn, knowing of the frame
  gdk_display_sync(gdk_display_get_default());
  raise_first_frame();
  // The splash window is transparent there (black on a screen without a compositor):
  // the capsule shows because the frame lies over it.
  EXPECT_TRUE(test::shows_colour(width / 2, height / 2, card, 3, 0ms));

  windows->page_drawn("main");  // only the splash's page counts
  EXPECT_TRUE(test::shows_colour(width / 2, height / 2, card, 3, 0ms));
  windows->page_drawn("splash");
  ASSERT_TRUE(test::pump_until([&] { return test::screen_colour(width / 2, height / 2) != std::optional(card); }));
  EXPECT_TRUE(test::shows_colour(800, 500, marked, 3, 0ms));  // the page stays
  shell_->close("splash");
  ASSERT_TRUE(test::pump_until([&] { return !shell_->has_window("splash"); }));
  windows->detach();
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
