/*
 * Checks how preferences and monitor data become a window's look, using a fake window that records
 * what is set on it. The size comes from the zoom and the monitor's logical size, the opening
 * position from the work area. Applying preferences sets theme, colours, zoom and size, and stores
 * the preferences and the computed size in a Look. The later background and size updates work from
 * that Look, so they do nothing until preferences have been applied once. Failures switched on in
 * the fake must reach the log without undoing what the Look records.
 */
#include <gtest/gtest.h>

#include "app/appearance.hpp"
#include "support/log_lines.hpp"
#include "support/fake_window.hpp"

using namespace vorn;
using namespace vorn::appearance;
using vorn::test::FakeWindow;
using vorn::test::LogLines;

namespace {

// Fields other than these two keep their defaults, so the result can be compared whole with what
// current_look returns.
settings::Preferences prefs(settings::Theme theme, std::uint16_t zoom) {
  settings::Preferences p;
  p.theme = theme;
  p.zoom = zoom;
  return p;
}

constexpr const char* failed_line = "could not apply the window appearance";

}  // namespace

TEST(WindowSize, ZoomTimesBaseWithinTheMonitor) {
  struct Case {
    std::uint16_t zoom;
    Monitor monitor;
    Size size;
  } cases[] = {
      {100, {1920, 1080, 1}, {1100, 700}}, {90, {1920, 1080, 1}, {990, 630}},  {70, {1920, 1080, 1}, {770, 490}},
      {115, {1920, 1080, 1}, {1265, 805}}, {150, {1280, 720, 1}, {1280, 720}}, {125, {2560, 1440, 2}, {1280, 720}},
      {105, {1000, 2000, 1}, {1000, 735}}, {100, {1001, 701, 1.5}, {667, 467}},
  };
  // The base is 1100 by 700 and each side is capped on its own: zoom 105 gives 1155 by 735, and a
  // monitor 1000 wide cuts only the width. The monitor is divided by its scale first, so 1001 by
  // 701 at 1.5 leaves 667 by 467.
  for (const Case& c : cases) {
    FakeWindow w;
    w.current = c.monitor;
    EXPECT_EQ(window_size(c.zoom, monitor_logical_size(w)), c.size) << c.zoom;
  }
  // With no monitor known there is no cap: 1.5 times the base stands as it is.
  EXPECT_EQ(window_size(150, std::nullopt), (Size{1650, 1050}));
}

TEST(OpeningOrigin, CentredInTheWorkAreaInWholePixelsNeverAboveOrLeftOfIt) {
  struct Case {
    context::Rect area;
    Size size;
    Point origin;
  } cases[] = {
      {{0, 0, 1920, 1080}, {1100, 700}, {410, 190}},
      // A panel at the top and one at the left: the window stands in what they leave.
      {{48, 32, 1872, 1048}, {1100, 700}, {434, 206}},
      // An odd difference rounds towards the area's corner.
      {{0, 0, 1366, 768}, {1101, 701}, {132, 33}},
      // A window as large as the area, or larger, starts at its corner.
      {{0, 27, 1280, 693}, {1280, 720}, {0, 27}},
      // A second screen to the right.
      {{1920, 0, 2560, 1440}, {1100, 700}, {2650, 370}},
  };
  // The origin is the area's corner plus half the space left over: 48 + (1872 - 1100) / 2 = 434.
  // For 1366 against 1101 the half is 132.5 and becomes 132. A negative remainder counts as zero,
  // so a window taller than its area still starts at y 27.
  for (const Case& c : cases) EXPECT_EQ(opening_origin(c.area, c.size), c.origin) << c.area.x << "," << c.area.y;
}

TEST(MonitorSize, CurrentThenPrimaryThenNone) {
  FakeWindow w;
  w.current = Monitor{3000, 2000, 2};
  w.primary = Monitor{800, 600, 1};
  EXPECT_EQ(monitor_logical_size(w), (Size{1500, 1000}));
  w.current.reset();
  EXPECT_EQ(monitor_logical_size(w), (Size{800, 600}));
  w.primary.reset();
  EXPECT_EQ(monitor_logical_size(w), std::nullopt);
  // Dividing by a scale of zero would give no finite size, so such a monitor counts as absent.
  w.primary = Monitor{800, 600, 0};  // no usable scale
  EXPECT_EQ(monitor_logical_size(w), std::nullopt);
}

TEST(Apply, SetsEverythingAndRecords) {
  struct Case {
    settings::Theme theme;
    std::optional<WindowTheme> system;
    std::optional<WindowTheme> fixed;
    Rgba colour;
  } cases[] = {
      {settings::Theme::dark, WindowTheme::light, WindowTheme::dark, dark_background},
      {settings::Theme::light, WindowTheme::dark, WindowTheme::light, light_background},
      {settings::Theme::system, WindowTheme::dark, std::nullopt, dark_background},
      {settings::Theme::system, WindowTheme::light, std::nullopt, light_background},
      {settings::Theme::system, std::nullopt, std::nullopt, light_background},  // unreadable counts as light
  };
  for (const Case& c : cases) {
    FakeWindow w;
    w.system_theme = c.system;
    Look look;
    LogLines log;
    apply(w, look, prefs(c.theme, 110));
    EXPECT_EQ(w.fixed_theme, c.fixed);
    EXPECT_EQ(w.background, c.colour);
    EXPECT_EQ(w.webview_background, c.colour);
    // The preference is a whole percentage while the web view takes a factor, so 110 becomes 1.1.
    EXPECT_DOUBLE_EQ(w.zoom.value(), 1.1);
    EXPECT_EQ(w.size, (Size{1210, 770}));
    EXPECT_EQ(current_look(look), prefs(c.theme, 110));
    EXPECT_EQ(look.size(), (Size{1210, 770}));
    EXPECT_EQ(log.size(), 0u);
  }
}

TEST(Apply, AFailingStepIsLoggedOnceAndTheRestStillRuns) {
  FakeWindow w;
  w.fail_background = true;
  w.fail_size = true;
  Look look;
  LogLines log;
  apply(w, look, prefs(settings::Theme::dark, 100));
  // The web view's colour waits for the window's.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"theme", "background", "zoom", "size"}));
  EXPECT_EQ(w.webview_background, std::nullopt);
  EXPECT_DOUBLE_EQ(w.zoom.value(), 1.0);
  // Two steps fail here, yet a single line is written for the whole call.
  EXPECT_EQ(log.count(failed_line), 1);
  EXPECT_EQ(log.size(), 1u);
  // The Look holds what was asked for, not what the window accepted.
  EXPECT_EQ(current_look(look), prefs(settings::Theme::dark, 100));
  EXPECT_EQ(look.size(), (Size{1100, 700}));
}

TEST(ApplyBackground, FollowsTheSystemOnlyForSystemTheme) {
  FakeWindow w;
  Look look;
  apply_background(w, look);
  EXPECT_TRUE(w.calls.empty());  // nothing applied yet

  apply(w, look, prefs(settings::Theme::system, 100));
  // The system theme changes after the preferences were applied, and only the background call
  // picks it up.
  w.system_theme = WindowTheme::dark;
  apply_background(w, look);
  EXPECT_EQ(w.background, dark_background);
  EXPECT_EQ(w.webview_background, dark_background);

  apply(w, look, prefs(settings::Theme::light, 100));
  w.system_theme = WindowTheme::dark;
  apply_background(w, look);
  EXPECT_EQ(w.background, light_background);

  LogLines log;
  w.fail_webview = true;
  apply_background(w, look);
  EXPECT_EQ(log.count(failed_line), 1);
}

TEST(ApplySize, OnlyWhenTheComputedSizeChanges) {
  FakeWindow w;
  Look look;
  apply_size(w, look);
  EXPECT_TRUE(w.calls.empty());

  apply(w, look, prefs(settings::Theme::light, 125));
  // Forgets the calls made by apply, so the next check sees those of apply_size alone.
  w.calls.clear();
  w.size = Size{900, 600};  // dragged by hand
  // The new size is compared with the one in the Look, not with the window's own, or a window
  // resized by hand would snap back.
  apply_size(w, look);      // same monitor: left alone
  EXPECT_TRUE(w.calls.empty());
  EXPECT_EQ(w.size, (Size{900, 600}));

  w.current = Monitor{1280, 720, 1};
  // Zoom 125 asks for 1375 by 875, which this monitor cuts to 1280 by 720.
  apply_size(w, look);
  EXPECT_EQ(w.size, (Size{1280, 720}));
  EXPECT_EQ(look.size(), (Size{1280, 720}));

  LogLines log;
  w.current = Monitor{1024, 768, 1};
  w.fail_size = true;
  apply_size(w, look);
  EXPECT_EQ(log.count(failed_line), 1);
  EXPECT_EQ(look.size(), (Size{1024, 768}));  // recorded even though the window refused
  EXPECT_EQ(current_look(look)->zoom, 125);
}
