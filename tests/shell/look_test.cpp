// The main window follows the theme and zoom preferences: the real command path
// (set_preferences through the bridge) into real GTK windows and web views on a
// private X server.

#include <unistd.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "app/app.hpp"
#include "base/app_dirs.hpp"
#include "app/appearance.hpp"
#include "avatar/state.hpp"
#include "bridge/hub.hpp"
#include "bridge/port.hpp"
#include "commands/table.hpp"
#include "app/context/context.hpp"
#include "settings/store.hpp"
#include "shell/look.hpp"
#include "shell/shell.hpp"
#include "support/bridge_recorder.hpp"
#include "support/fixtures.hpp"
#include "support/log_lines.hpp"
#include "support/web_engine.hpp"

namespace vorn::shell {
namespace {

using namespace std::chrono_literals;
using test::bytes_of;
using test::pump_until;
using nlohmann::json;
using test::IsolatedHome;

constexpr std::string_view look_html = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Vorn</title></head><body>look</body></html>
)";

const assets::Asset look_assets[] = {{"index.html", "text/html", bytes_of(look_html)}};

const assets::Asset* find_look_asset(std::string_view path) { return test::find_in(look_assets, path); }

constexpr context::Rgba dark = context::dark_background;
constexpr context::Rgba light = context::light_background;

std::string text(context::Rgba c) {
  return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + "," +
         std::to_string(c.alpha);
}

void set_theme_name(const char* name) { g_object_set(gtk_settings_get_default(), "gtk-theme-name", name, nullptr); }

bool gtk_prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

class LookTest : public test::WebEngineTest {
 protected:
  void SetUp() override {
    WebEngineTest::SetUp();
    if (HasFatalFailure()) return;
    home_ = std::make_unique<IsolatedHome>();
    gtk_theme_ = std::make_unique<test::ScopedEnv>("GTK_THEME", std::nullopt);
  }

  // The application with its settings state, the shell with the main window
  // shown, and the look connected as the desktop connects it.
  void start() {
    app_ = std::make_unique<App>(commands::dispatcher(commands::product_table()));
    // The settings command's state, as set-up registers it.
    look_ = std::make_shared<appearance::Look>();
    app_->manage(look_);
    app_->manage(settings::open_at_start(app_dirs::config()).store);
    app_->manage(std::make_shared<avatar::AvatarsState>(true));
    Shell::Options o;
    o.engine = engine_;
    o.find = find_look_asset;
    o.table = look_assets;
    auto forward = look_events(*app_);
    o.on_window_event = [this, forward](std::string_view label, WindowEvent event) {
      events_.emplace_back(std::string(label), event);
      forward(label, event);
    };
    auto built = Shell::create(std::move(o));
    ASSERT_TRUE(built) << built.error().message();
    shell_ = std::move(*built);
    ASSERT_TRUE(shell_->open_window(context::main_window()));
    shell_->show("main");
    ASSERT_TRUE(pump_until([&] { return shell_->window_state("main")->visible; }));
    link_ = connect_look(*app_, *shell_);
    ASSERT_TRUE(link_);
    inbox_ = std::make_shared<test::RecordingSink>();
    port_ = app_->hub().attach("main", inbox_);
  }

  void TearDown() override {
    link_.reset();
    shell_.reset();
    app_.reset();
    WebEngineTest::TearDown();
  }

  // A call from the page of "main", answered while the main loop runs.
  json call(const std::string& cmd, const json& args) {
    int id = ++calls_;
    app_->hub().receive(port_, test::call_text(id, cmd, args));
    // The answer comes while the main loop turns, so it is polled, not waited for.
    json answer;
    EXPECT_TRUE(pump_until([&] { return !(answer = inbox_->answer(id, std::chrono::milliseconds(0))).is_null(); }))
        << cmd;
    return answer;
  }

  json set_preferences(const json& changes) {
    json p = json::parse(settings::write_preferences(settings::Preferences{}).dump());
    for (const auto& [k, v] : changes.items()) p[k] = v;
    return call("set_preferences", {{"preferences", p}});
  }

  WindowState state() { return *shell_->window_state("main"); }

  // The main window's GTK window.
  GtkWidget* main_window() {
    WebKitWebView* view = test::find_view("/index.html");
    return view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  }

  // Everything asked of the window so far has reached the display server and come
  // back: a change that was wrongly made would show now.
  void settle() { ASSERT_TRUE(test::settle_window(main_window())); }

  // Waits until the window's colours are the expected ones.
  ::testing::AssertionResult painted(context::Rgba expected) {
    bool ok = pump_until([&] {
      auto st = state();
      return st.window_background == expected && st.view_background == expected;
    });
    if (ok) return ::testing::AssertionSuccess();
    auto st = state();
    return ::testing::AssertionFailure() << "window " << text(st.window_background) << ", view "
                                         << text(st.view_background) << ", expected " << text(expected);
  }

  ::testing::AssertionResult sized(int width, int height) {
    if (pump_until([&] { return state().width == width && state().height == height; }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << state().width << "x" << state().height << ", expected " << width << "x"
                                         << height;
  }

  // What the page's style sees: does it match "prefers-color-scheme: dark"?
  std::optional<bool> page_prefers_dark() {
    WebKitWebView* view = test::find_view("/index.html");
    if (!view) return std::nullopt;
    auto answer = test::evaluate(view, "matchMedia('(prefers-color-scheme: dark)').matches");
    if (!answer) return std::nullopt;
    return *answer == "true";
  }

  std::unique_ptr<IsolatedHome> home_;
  std::unique_ptr<test::ScopedEnv> gtk_theme_;
  std::unique_ptr<App> app_;
  std::shared_ptr<appearance::Look> look_;
  std::unique_ptr<Shell> shell_;
  std::unique_ptr<LookLink> link_;
  std::shared_ptr<test::RecordingSink> inbox_;
  std::shared_ptr<bridge::Port> port_;
  std::vector<std::pair<std::string, WindowEvent>> events_;
  int calls_ = 0;
};

bool answered_null(const json& answer) { return answer.contains("ok") && answer["ok"].is_null(); }

TEST_F(LookTest, TheMainWindowOpensStyledAsTheSettingsSay) {
  test::write_file(home_->config() / "settings.json", R"({"preferences": {"theme": "light", "zoom": 120}})");
  start();
  EXPECT_TRUE(painted(light));
  EXPECT_TRUE(sized(1320, 840));
  WindowState st = state();
  EXPECT_DOUBLE_EQ(st.zoom, 1.2);
  EXPECT_EQ(shell_->color_scheme(), ColorScheme::light);
  EXPECT_FALSE(gtk_prefers_dark());
  auto recorded = appearance::current_look(*look_);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->zoom, 120);
  EXPECT_EQ(look_->size(), (appearance::Size{1320, 840}));
}

TEST_F(LookTest, SetPreferencesRestylesTheWindowWhenTheThemeOrZoomChanges) {
  start();  // no settings file: the defaults, following the system's light theme
  EXPECT_TRUE(painted(light));
  EXPECT_TRUE(sized(1100, 700));
  EXPECT_EQ(page_prefers_dark(), false);

  ASSERT_TRUE(answered_null(set_preferences({{"theme", "dark"}})));
  EXPECT_TRUE(painted(dark));
  EXPECT_EQ(shell_->color_scheme(), ColorScheme::dark);
  EXPECT_TRUE(gtk_prefers_dark());
  EXPECT_EQ(page_prefers_dark(), true);  // the page's own styles follow

  ASSERT_TRUE(answered_null(set_preferences({{"theme", "dark"}, {"zoom", 110}})));
  EXPECT_TRUE(sized(1210, 770));
  EXPECT_DOUBLE_EQ(state().zoom, 1.1);
  EXPECT_TRUE(painted(dark));

  // Changes of anything else leave the window alone: a colour put there by hand stays.
  shell_->set_background("main", {200, 10, 10, 255});
  shell_->set_inner_size("main", 1300, 800);
  ASSERT_TRUE(sized(1300, 800));
  ASSERT_TRUE(answered_null(
      set_preferences({{"theme", "dark"}, {"zoom", 110}, {"diffMode", "split"}, {"keybindings", {{"a", "b"}}}})));
  settle();
  EXPECT_TRUE(painted({200, 10, 10, 255}));
  EXPECT_TRUE(sized(1300, 800));

  ASSERT_TRUE(answered_null(set_preferences({{"theme", "light"}, {"zoom", 110}})));
  EXPECT_TRUE(painted(light));
  EXPECT_TRUE(sized(1210, 770));
  EXPECT_EQ(page_prefers_dark(), false);

  // Under 100 the size asked for is below the window's minimum, which holds.
  ASSERT_TRUE(answered_null(set_preferences({{"theme", "light"}, {"zoom", 90}})));
  EXPECT_EQ(look_->size(), (appearance::Size{990, 630}));
  EXPECT_TRUE(sized(1100, 700));
  EXPECT_DOUBLE_EQ(state().zoom, 0.9);
}

TEST_F(LookTest, ARefusedChangeLeavesTheWindowAlone) {
  start();
  ASSERT_TRUE(painted(light));
  json refused = set_preferences({{"theme", "dark"}, {"zoom", 130}, {"uiFont", {{"kind", "family"}, {"family", " "}}}});
  ASSERT_TRUE(refused.contains("err")) << refused;
  EXPECT_EQ(refused["err"]["kind"], "nameEmpty");
  settle();
  EXPECT_TRUE(painted(light));
  EXPECT_TRUE(sized(1100, 700));
  EXPECT_EQ(shell_->color_scheme(), ColorScheme::light);
}

TEST_F(LookTest, TheBackgroundFollowsTheSystemThemeOnlyWhenThePreferenceDoes) {
  start();
  ASSERT_TRUE(painted(light));
  set_theme_name("Adwaita-dark");  // the desktop switches to a dark theme
  EXPECT_TRUE(painted(dark));
  EXPECT_EQ(shell_->system_color_scheme(), ColorScheme::dark);
  bool told = false;
  for (const auto& [label, event] : events_) told |= label == "main" && event == WindowEvent::theme_changed;
  EXPECT_TRUE(told);
  set_theme_name("Adwaita");
  EXPECT_TRUE(painted(light));

  ASSERT_TRUE(answered_null(set_preferences({{"theme", "light"}})));
  set_theme_name("Adwaita-dark");
  settle();
  EXPECT_TRUE(painted(light));  // a fixed theme does not follow
  EXPECT_EQ(shell_->color_scheme(), ColorScheme::light);
}

TEST_F(LookTest, MovesAndScaleChangesRefitTheSizeOnlyWhenItsComputedValueChanged) {
  start();
  ASSERT_TRUE(sized(1100, 700));
  // A size the user dragged stays while the computed size is the one applied.
  shell_->set_inner_size("main", 1250, 780);
  ASSERT_TRUE(sized(1250, 780));
  GtkWindow* window = GTK_WINDOW(main_window());
  ASSERT_NE(window, nullptr);
  events_.clear();
  gtk_window_move(window, 40, 30);
  ASSERT_TRUE(pump_until([&] {
    for (const auto& [label, event] : events_)
      if (label == "main" && event == WindowEvent::moved) return true;
    return false;
  }));
  settle();
  EXPECT_TRUE(sized(1250, 780));

  // Once the size last applied differs from the computed one (as after a move to
  // another monitor), the next move or scale change applies the computed size.
  auto refitted = [&] { return pump_until([&] { return look_->size() == appearance::Size{1100, 700}; }); };
  look_->record(std::nullopt, appearance::Size{640, 480});
  g_object_notify(G_OBJECT(window), "scale-factor");
  EXPECT_TRUE(refitted());
  EXPECT_TRUE(sized(1100, 700));

  shell_->set_inner_size("main", 1250, 780);
  ASSERT_TRUE(sized(1250, 780));
  look_->record(std::nullopt, appearance::Size{640, 480});
  gtk_window_move(window, 80, 60);
  EXPECT_TRUE(refitted());
  EXPECT_TRUE(sized(1100, 700));
}

TEST_F(LookTest, AFailedWindowStepIsLoggedAndTheCallStillSucceeds) {
  start();
  ASSERT_TRUE(painted(light));
  test::LogLines log;
  // The window closes; the look still records what was asked.
  shell_->close("main");
  ASSERT_TRUE(pump_until([&] { return !shell_->has_window("main"); }));
  ASSERT_TRUE(answered_null(set_preferences({{"theme", "dark"}, {"zoom", 130}})));
  auto recorded = appearance::current_look(*look_);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->zoom, 130);
  EXPECT_EQ(log.count("could not apply the window appearance"), 1);
}

}  // namespace
}  // namespace vorn::shell
