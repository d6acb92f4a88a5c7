// The desktop shell with real GTK windows and WebKit views on a private X server.
// The pages come from a test asset table; their script reports everything it
// receives back to the test as a "seen" call, so the test observes the page
// only through the bridge itself.

#include <unistd.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <fstream>
#include <algorithm>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/context/context.hpp"
#include "shell/shell.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"
#include "support/web_engine.hpp"

namespace vorn::shell {
namespace {

using namespace std::chrono_literals;
using test::bytes_of;
using test::find_view;
using test::pump_until;
using nlohmann::json;
namespace fs = std::filesystem;
using test::IsolatedHome;
using test::TempDir;

constexpr std::string_view index_html = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Vorn</title>
<link rel="stylesheet" href="/assets/app-test.css">
<script type="module" src="/assets/app-test.js"></script>
</head><body>
<script>window.webkit.messageHandlers.vorn.postMessage(JSON.stringify({id: 99, cmd: "inline-ran", args: {}}));</script>
<a id="web" href="https://127.0.0.1:47001/page" target="_blank">web</a>
<a id="file" href="file:///etc/hostname" target="_blank">file</a>
<a id="data" href="data:text/html,hello" target="_blank">data</a>
<a id="same" href="https://127.0.0.1:47001/same">same window</a>
</body></html>
)";

constexpr std::string_view splash_html = R"(<!doctype html>
<html lang="en" class="splash"><head><meta charset="UTF-8"><title>Vorn</title>
<link rel="stylesheet" href="/assets/app-test.css">
<script type="module" src="/assets/app-test.js"></script>
</head><body></body></html>
)";

constexpr std::string_view page_css =
    "html, body { margin: 0; width: 100%; height: 100%; background: rgb(10, 200, 30); }\n"
    "html.splash, html.splash body { background: rgb(200, 20, 120); }\n";

// Reports every message it is handed; a few test instructions make it act.
constexpr std::string_view page_js = R"(
const post = (m) => window.webkit.messageHandlers.vorn.postMessage(JSON.stringify(m));
window.__vornDispatch = (msg) => {
  post({id: 0, cmd: "seen", args: {msg}});
  if (msg && msg.do === "click") document.getElementById(msg.id).click();
  if (msg && msg.do === "go") location.href = msg.url;
  if (msg && msg.do === "call") post(msg.call);
  if (msg && msg.do === "where") {
    const r = document.getElementById(msg.id).getBoundingClientRect();
    post({id: 0, cmd: "where", args: {id: msg.id, x: r.left + r.width / 2, y: r.top + r.height / 2}});
  }
  if (msg && msg.do === "confirm") post({id: 0, cmd: "confirmed", args: {answer: confirm(msg.text)}});
  if (msg && msg.do === "alert") { alert(msg.text); post({id: 0, cmd: "alerted", args: {}}); }
  if (msg && msg.do === "eval") { try { eval("1"); } catch (e) {} }
};
document.addEventListener("mousedown", (e) => post({id: 0, cmd: "mousedown", args: {x: e.clientX, y: e.clientY}}));
document.addEventListener("mouseup", (e) => post({id: 0, cmd: "mouseup", args: {x: e.clientX, y: e.clientY}}));
document.addEventListener("securitypolicyviolation", (e) =>
  post({id: 0, cmd: "violation", args: {policy: e.originalPolicy, directive: e.effectiveDirective}}));
post({id: 1, cmd: "booted", args: {page: location.pathname, window: "forged"}});
)";

const assets::Asset test_assets[] = {
    {"index.html", "text/html", bytes_of(index_html)},
    {"splash.html", "text/html", bytes_of(splash_html)},
    {"assets/app-test.css", "text/css", bytes_of(page_css)},
    {"assets/app-test.js", "text/javascript", bytes_of(page_js)},
};

const assets::Asset* find_test_asset(std::string_view path) { return test::find_in(test_assets, path); }

// Whether the message is the answer to the call (other messages may carry ids of other kinds).
bool answers(const json& message, int id) { return message.contains("id") && message.at("id") == id; }

struct Received {
  std::string label;
  json message;
};

class ShellTest : public test::WebEngineTest {
 protected:
  void SetUp() override {
    WebEngineTest::SetUp();
    if (HasFatalFailure()) return;
    home_ = std::make_unique<IsolatedHome>();
    Shell::Options o;
    o.engine = engine_;
    o.find = find_test_asset;
    o.table = test_assets;
    o.on_message = [this](std::string_view label, std::string_view text) {
      inbox_.push_back({std::string(label), json::parse(text)});
    };
    o.on_main_page_load = [this] { ++main_loads_; };
    auto built = Shell::create(std::move(o));
    ASSERT_TRUE(built) << built.error().message();
    shell_ = std::move(*built);
  }

  void TearDown() override {
    shell_.reset();
    WebEngineTest::TearDown();
  }

  // The first message from the window that satisfies the test, waiting for it.
  std::optional<json> wait_for(const std::string& label, const std::function<bool(const json&)>& match) {
    std::optional<json> found;
    pump_until([&] {
      for (const auto& r : inbox_)
        if (r.label == label && match(r.message)) return found = r.message, true;
      return false;
    });
    return found;
  }

  // The first message the page was handed that satisfies the test, waiting for it.
  std::optional<json> wait_seen(const std::string& label, const std::function<bool(const json&)>& match) {
    auto seen = wait_for(label, [&](const json& m) { return m.value("cmd", "") == "seen" && match(m["args"]["msg"]); });
    if (!seen) return std::nullopt;
    return (*seen)["args"]["msg"];
  }

  bool received(const std::string& label, const std::function<bool(const json&)>& match) const {
    for (const auto& r : inbox_)
      if (r.label == label && match(r.message)) return true;
    return false;
  }

  void open_and_boot(const context::WindowSettings& settings) {
    ASSERT_TRUE(shell_->open_window(settings));
    ASSERT_TRUE(wait_for(settings.label, [](const json& m) { return m.value("cmd", "") == "booted"; }))
        << settings.label << " did not boot";
  }

  // Round trip through the window: everything sent before this has been handled.
  void settle(const std::string& label) {
    int n = ++markers_;
    shell_->send(label, json{{"marker", n}}.dump());
    ASSERT_TRUE(wait_seen(label, [n](const json& m) { return m.value("marker", 0) == n; }));
  }

  // Makes the page post a call, then waits for the answer the page was handed.
  json page_call(const std::string& label, const std::string& cmd, const json& args = json::object()) {
    int id = 1000 + ++markers_;
    shell_->send(label, json{{"do", "call"}, {"call", {{"id", id}, {"cmd", cmd}, {"args", args}}}}.dump());
    auto answer = wait_seen(label, [id](const json& m) { return answers(m, id); });
    return answer.value_or(json());
  }

  // Leaves out of the inbox the messages of the command.
  void forget(const std::string& cmd) {
    std::erase_if(inbox_, [&](const Received& r) { return r.message.value("cmd", "") == cmd; });
  }

  // A real primary-button click (with modifiers) on an element of the shown page;
  // returns once the page has handled the press and the release.
  void click(const std::string& id, GdkModifierType mods = GdkModifierType(0)) {
    shell_->send("main", json{{"do", "where"}, {"id", id}}.dump());
    auto where = wait_for("main", [&](const json& m) {
      return m.value("cmd", "") == "where" && m["args"]["id"] == id;
    });
    ASSERT_TRUE(where);
    forget("where");
    WebKitWebView* view = find_view("/index.html");
    ASSERT_NE(view, nullptr);
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view));
    int x = int((*where)["args"]["x"].get<double>()), y = int((*where)["args"]["y"].get<double>());
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(target));
      event->button.send_event = TRUE;
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = x;
      event->button.y = y;
      event->button.x_root = x;
      event->button.y_root = y;
      event->button.state = mods | (type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0);
      event->button.button = 1;
      gdk_event_set_device(event, pointer);
      gtk_main_do_event(event);
      gdk_event_free(event);
      // The view passes a button on only once the page has handled the one before.
      const char* handled = type == GDK_BUTTON_PRESS ? "mousedown" : "mouseup";
      ASSERT_TRUE(wait_for("main", [&](const json& m) { return m.value("cmd", "") == handled; })) << id << " " << handled;
      forget(handled);
    }
  }

  // Shows the window "main" and waits until its page has the window's size, so
  // that clicks land where the page's layout says.
  void show_main() {
    shell_->show("main");
    ASSERT_TRUE(pump_until([&] { return shell_->window_state("main")->visible; }));
    WebKitWebView* view = find_view("/index.html");
    ASSERT_NE(view, nullptr);
    auto st = *shell_->window_state("main");
    std::string expected = std::to_string(st.width) + "x" + std::to_string(st.height);
    ASSERT_TRUE(pump_until([&] { return test::evaluate(view, "innerWidth + 'x' + innerHeight") == expected; }))
        << "the page never had the window's size " << expected;
  }

  static context::WindowSettings splash() { return context::splash_window({100, 100, 600, 400}); }

  std::unique_ptr<IsolatedHome> home_;
  std::unique_ptr<Shell> shell_;
  std::vector<Received> inbox_;
  int main_loads_ = 0;
  int markers_ = 0;
};

TEST_F(ShellTest, CallIsAnsweredAndCarriesTheLabelOfTheWindowItCameFrom) {
  open_and_boot(context::main_window());
  auto booted = wait_for("main", [](const json& m) { return m.value("cmd", "") == "booted"; });
  ASSERT_TRUE(booted);
  EXPECT_EQ((*booted)["args"]["page"], "/index.html");
  EXPECT_EQ((*booted)["args"]["window"], "forged");  // the page's claim is carried, not believed

  shell_->send("main", json{{"id", 1}, {"ok", "pong"}}.dump());
  auto answer = wait_seen("main", [](const json& m) { return m.value("id", 0) == 1; });
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["ok"], "pong");
}

// A window made without its page loads nothing until asked (the desktop loads the splash's
// page first); with VORN_LAUNCH_TRACE set, the page's load steps and what it fetched are noted.
TEST_F(ShellTest, WindowMadeWithoutItsPageLoadsItWhenAskedAndItsStepsAreTraced) {
  TempDir dir;
  const auto file = dir.path() / "launch.trace";
  test::ScopedEnv traced("VORN_LAUNCH_TRACE", file.string());
  ASSERT_TRUE(shell_->open_window(context::main_window(), false));
  // The splash's page is asked for and runs while the main window has still loaded nothing.
  open_and_boot(context::splash_window({0, 0, 800, 600}));
  EXPECT_FALSE(received("main", [](const json& m) { return m.value("cmd", "") == "booted"; }));
  EXPECT_EQ(find_view("/index.html"), nullptr);
  EXPECT_EQ(main_loads_, 0);

  shell_->load_page("main", "index.html");
  ASSERT_TRUE(wait_for("main", [](const json& m) { return m.value("cmd", "") == "booted"; }));
  EXPECT_EQ(main_loads_, 1);
  const auto lines = [&] {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  };
  ASSERT_TRUE(pump_until([&] { return std::ranges::count(lines(), std::string("main load-finished")) == 1; }));
  const auto steps = lines();
  const auto at = [&](std::string_view step) { return std::ranges::find(steps, step) - steps.begin(); };
  for (std::string_view step : {"splash load-started", "splash load-committed", "splash.html fetch:/splash.html",
                                "splash.html fetch:/assets/app-test.js", "main load-started", "main load-committed",
                                "index.html fetch:/index.html", "index.html fetch:/assets/app-test.js"})
    EXPECT_LT(at(step), std::ssize(steps)) << step << " not noted";
  EXPECT_LT(at("splash load-started"), at("main load-started"));
  EXPECT_LT(at("main load-started"), at("main load-committed"));
  EXPECT_LT(at("main load-committed"), at("main load-finished"));
}

TEST_F(ShellTest, EventSentToOneWindowIsNotSeenByTheOther) {
  open_and_boot(context::main_window());
  open_and_boot(splash());
  json event = {{"event", "launch"}, {"payload", {{"kind", "handoff"}}}};
  shell_->send("splash", event.dump());
  ASSERT_TRUE(wait_seen("splash", [](const json& m) { return m.value("event", "") == "launch"; }));
  settle("main");  // main has handled everything sent to it so far
  EXPECT_FALSE(received("main", [](const json& m) { return m.dump().find("handoff") != std::string::npos; }));
  EXPECT_TRUE(received("splash", [](const json& m) { return m.value("cmd", "") == "booted"; }));
}

TEST_F(ShellTest, MessagesFromAWorkerThreadArriveInOrder) {
  open_and_boot(context::main_window());
  std::thread worker([this] {
    for (int i = 0; i < 200; ++i) shell_->send("main", json{{"seq", i}}.dump());
  });
  worker.join();
  ASSERT_TRUE(wait_seen("main", [](const json& m) { return m.value("seq", -1) == 199; }));
  std::vector<int> order;
  for (const auto& r : inbox_)
    if (r.message.value("cmd", "") == "seen" && r.message["args"]["msg"].contains("seq"))
      order.push_back(r.message["args"]["msg"]["seq"]);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[std::size_t(i)], i);
}

// The main thread's own sends run at once, while a worker's wait for the main loop: the
// worker's text, handed over first, still reaches the page first.
TEST_F(ShellTest, AMainThreadSendNeverOvertakesAWorkersEarlierOne) {
  open_and_boot(context::main_window());
  std::thread worker([this] { shell_->send("main", json{{"seq", 0}}.dump()); });
  worker.join();
  shell_->send("main", json{{"seq", 1}}.dump());
  ASSERT_TRUE(wait_seen("main", [](const json& m) { return m.value("seq", -1) == 0; }));
  ASSERT_TRUE(wait_seen("main", [](const json& m) { return m.value("seq", -1) == 1; }));
  std::vector<int> order;
  for (const auto& r : inbox_)
    if (r.message.value("cmd", "") == "seen" && r.message["args"]["msg"].contains("seq"))
      order.push_back(r.message["args"]["msg"]["seq"]);
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
}

TEST_F(ShellTest, ScreenshotShowsThePage) {
  open_and_boot(context::main_window());
  EXPECT_FALSE(shell_->window_state("main")->visible);  // hidden until shown
  shell_->show("main");
  ASSERT_TRUE(pump_until([&] { return shell_->window_state("main")->visible; }));
  auto st = *shell_->window_state("main");
  EXPECT_EQ(st.width, 1440);
  EXPECT_EQ(st.height, 900);
  ASSERT_TRUE(test::shows_colour(st.x + st.width / 2, st.y + st.height / 2, {10, 200, 30}));  // painted

  st = *shell_->window_state("main");
  TempDir out;
  auto png = out / "main.png";
  auto centre = test::screenshot(st.x, st.y, st.width, st.height, png);
  ASSERT_TRUE(centre);
  EXPECT_GT(fs::file_size(png), 0u);
  // The page's own background fills the window.
  EXPECT_NEAR((*centre)[0], 10, 3);
  EXPECT_NEAR((*centre)[1], 200, 3);
  EXPECT_NEAR((*centre)[2], 30, 3);
}

TEST_F(ShellTest, BothPagesRunUnderTheContentSecurityPolicy) {
  open_and_boot(context::main_window());
  open_and_boot(splash());
  std::string expected = context::content_security_policy(context::script_hashes(test_assets));
  for (std::string label : {"main", "splash"}) {
    shell_->send(label, json{{"do", "eval"}}.dump());
    auto violation = wait_for(label, [](const json& m) { return m.value("cmd", "") == "violation"; });
    ASSERT_TRUE(violation) << label;
    EXPECT_EQ((*violation)["args"]["policy"], expected) << label;
  }
  // The page's inline script was refused by that policy.
  EXPECT_FALSE(received("main", [](const json& m) { return m.value("cmd", "") == "inline-ran"; }));
}

TEST_F(ShellTest, NavigationToAnotherOriginIsRefusedAndHandedToNothing) {
  test::StubPrograms opener({"xdg-open"}, true);
  open_and_boot(context::main_window());
  test::NavigationsAsked asked;
  shell_->send("main", json{{"do", "go"}, {"url", "http://127.0.0.1:47001/elsewhere"}}.dump());
  // The engine asks about a navigation after the page has started it; a click sent before
  // that question could start a navigation that replaces it unasked.
  ASSERT_TRUE(pump_until([&] { return asked.asked("http://127.0.0.1:47001/elsewhere"); }));
  shell_->send("main", json{{"do", "click"}, {"id", "same"}}.dump());
  ASSERT_TRUE(pump_until([&] { return asked.asked("https://127.0.0.1:47001/same"); }));
  settle("main");  // the same page still answers, after both were decided
  WebKitWebView* view = find_view("/index.html");
  ASSERT_NE(view, nullptr);
  EXPECT_STREQ(webkit_web_view_get_uri(view), page_url("index.html").c_str());
  EXPECT_EQ(main_loads_, 1);
  EXPECT_TRUE(opener.lines().empty());
}

TEST_F(ShellTest, BlankTargetWebLinkGoesToTheSystemOpenerAndFileLinkDoesNot) {
  test::StubPrograms opener({"xdg-open"}, true);
  open_and_boot(context::main_window());
  show_main();
  test::NavigationsAsked asked;
  click("file");
  click("data");
  click("same", GDK_MOD1_MASK);  // Alt keeps a click inside, and a same-window link goes nowhere
  // The engine itself refuses the file link; whatever it asked of it came before these.
  ASSERT_TRUE(pump_until([&] { return asked.asked("data:text/html,hello") && asked.asked("https://127.0.0.1:47001/same"); }))
      << testing::PrintToString(asked.urls());
  settle("main");
  EXPECT_TRUE(opener.lines().empty());
  click("web");
  ASSERT_TRUE(pump_until([&] { return !opener.lines().empty(); }));
  click("same", GDK_CONTROL_MASK);  // Ctrl opens a web link outside whatever its target
  ASSERT_TRUE(pump_until([&] { return opener.lines().size() == 2; }));
  // An opener started last: any other the clicks started is recorded before it.
  ASSERT_TRUE(page_call("main", "plugin:opener|open_url", {{"url", "mailto:last@opener"}}).contains("ok"));
  ASSERT_TRUE(pump_until([&] { return opener.lines().size() >= 3; }));
  EXPECT_EQ(opener.lines(), (std::vector<std::string>{"xdg-open https://127.0.0.1:47001/page",
                                                      "xdg-open https://127.0.0.1:47001/same",
                                                      "xdg-open mailto:last@opener"}));
  EXPECT_STREQ(webkit_web_view_get_uri(find_view("/index.html")), page_url("index.html").c_str());
  EXPECT_EQ(main_loads_, 1);
}

TEST_F(ShellTest, SplashIsRefusedWhatItsCapabilityDoesNotGrantButReachesTheBackEnd) {
  test::StubPrograms opener({"xdg-open"}, true);
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "clip text", -1);
  open_and_boot(context::main_window());
  open_and_boot(splash());

  json refused = page_call("splash", "plugin:clipboard-manager|read_text");
  ASSERT_TRUE(refused.contains("reject")) << refused;
  EXPECT_NE(refused["reject"].get<std::string>().find("not allowed"), std::string::npos);
  EXPECT_TRUE(page_call("splash", "plugin:window|inner_size").contains("reject"));
  EXPECT_TRUE(page_call("splash", "plugin:opener|open_url", {{"url", "https://127.0.0.1:47001/s"}}).contains("reject"));
  EXPECT_TRUE(page_call("splash", "plugin:dialog|open", {{"directory", true}}).contains("reject"));

  json allowed = page_call("main", "plugin:clipboard-manager|read_text");
  EXPECT_EQ(allowed.value("ok", ""), "clip text") << allowed;
  EXPECT_EQ(page_call("main", "plugin:window|inner_size")["ok"], (json{{"width", 1440}, {"height", 900}}));
  EXPECT_TRUE(page_call("splash", "plugin:event|listen", {{"event", "x"}}).contains("ok"));

  // Back-end commands are not the shell's to refuse: they reach the message receiver.
  shell_->send("splash", json{{"do", "call"},
                              {"call", {{"id", 5}, {"cmd", "launch_message"}, {"args", {{"message", {{"kind", "listening"}}}}}}}}
                             .dump());
  auto call = wait_for("splash", [](const json& m) { return m.value("cmd", "") == "launch_message"; });
  ASSERT_TRUE(call);
  EXPECT_EQ((*call)["args"]["message"]["kind"], "listening");
  EXPECT_TRUE(opener.lines().empty());
}

TEST_F(ShellTest, OpenUrlKeepsItsScope) {
  test::StubPrograms opener({"xdg-open"}, true);
  open_and_boot(context::main_window());
  for (std::string url : {"file:///etc/passwd", "data:text/plain,x", "tel:123", "javascript:alert(1)"})
    EXPECT_TRUE(page_call("main", "plugin:opener|open_url", {{"url", url}}).contains("reject")) << url;
  // The address allowed is handed over last: a refused one handed over would be recorded before it.
  EXPECT_TRUE(page_call("main", "plugin:opener|open_url", {{"url", "mailto:a@b.c"}}).contains("ok"));
  ASSERT_TRUE(pump_until([&] { return !opener.lines().empty(); }));
  EXPECT_EQ(opener.lines(), std::vector<std::string>{"xdg-open mailto:a@b.c"});
}

TEST_F(ShellTest, ReloadOfMainIsReportedAndSplashLoadsAreNot) {
  open_and_boot(context::main_window());
  EXPECT_EQ(main_loads_, 1);
  open_and_boot(splash());
  shell_->reload("splash");
  ASSERT_TRUE(pump_until([&] {
    int boots = 0;
    for (const auto& r : inbox_) boots += r.label == "splash" && r.message.value("cmd", "") == "booted";
    return boots == 2;
  }));
  EXPECT_EQ(main_loads_, 1);
  shell_->reload("main");
  ASSERT_TRUE(pump_until([&] { return main_loads_ == 2; }));
}

TEST_F(ShellTest, ShellEventsReachOnlyAPageThatListens) {
  open_and_boot(context::main_window());
  shell_->emit("main", "window:focus", "true");
  settle("main");
  EXPECT_FALSE(received("main", [](const json& m) { return m.dump().find("focus-changed") != std::string::npos; }));
  json id = page_call("main", "plugin:event|listen", {{"event", "window:focus"}});
  ASSERT_TRUE(id.contains("ok"));
  shell_->emit("main", "window:focus", "true");
  ASSERT_TRUE(wait_seen("main", [](const json& m) { return m.value("event", "") == "window:focus"; }));
}

TEST_F(ShellTest, FolderPickerAnswersNullWhenCancelledAndThePathWhenChosen) {
  open_and_boot(context::main_window());
  TempDir folder;
  auto pick = [&](bool accept) {
    int id = 1000 + ++markers_;
    shell_->send("main", json{{"do", "call"},
                              {"call", {{"id", id}, {"cmd", "plugin:dialog|open"}, {"args", {{"options", {{"directory", true}, {"multiple", false}}}}}}}}
                             .dump());
    GtkFileChooser* chooser = nullptr;
    EXPECT_TRUE(pump_until([&] {
      GList* tops = gtk_window_list_toplevels();
      for (GList* t = tops; t; t = t->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)))
          chooser = GTK_FILE_CHOOSER(t->data);
      g_list_free(tops);
      return chooser != nullptr;
    }));
    if (!chooser) return json();
    if (accept) {
      gtk_file_chooser_set_filename(chooser, folder.path().c_str());
      pump_until([&] {
        gchar* f = gtk_file_chooser_get_filename(chooser);
        bool ok = f && folder.path() == f;
        g_free(f);
        return ok;
      });
    }
    gtk_dialog_response(GTK_DIALOG(chooser), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    return wait_seen("main", [id](const json& m) { return answers(m, id); }).value_or(json());
  };
  json cancelled = pick(false);
  ASSERT_TRUE(cancelled.contains("ok")) << cancelled;
  EXPECT_TRUE(cancelled["ok"].is_null());
  json chosen = pick(true);
  EXPECT_EQ(chosen.value("ok", ""), folder.path().string()) << chosen;
}

// The message box the page opened, once it shows.
GtkMessageDialog* wait_message_box(const std::function<bool(const std::function<bool()>&)>& pump) {
  GtkMessageDialog* box = nullptr;
  pump([&] {
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next)
      if (GTK_IS_MESSAGE_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)))
        box = GTK_MESSAGE_DIALOG(t->data);
    g_list_free(tops);
    return box != nullptr;
  });
  return box;
}

TEST_F(ShellTest, AlertAndConfirmAreNativeMessageBoxes) {
  open_and_boot(context::main_window());
  auto pump = [this](const std::function<bool()>& done) { return pump_until(done); };
  for (auto [response, expected] : {std::pair(GTK_RESPONSE_OK, true), std::pair(GTK_RESPONSE_CANCEL, false)}) {
    shell_->send("main", json{{"do", "confirm"}, {"text", "Sure?"}}.dump());
    GtkMessageDialog* box = wait_message_box(pump);
    ASSERT_NE(box, nullptr);
    gchar* text = nullptr;
    g_object_get(box, "text", &text, nullptr);
    EXPECT_STREQ(text, "Sure?");
    g_free(text);
    // OK and Cancel, as confirm asks.
    EXPECT_NE(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL), nullptr);
    gtk_dialog_response(GTK_DIALOG(box), response);
    auto answer = wait_for("main", [](const json& m) { return m.value("cmd", "") == "confirmed"; });
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["args"]["answer"], expected);
    inbox_.clear();
  }
  shell_->send("main", json{{"do", "alert"}, {"text", "Done"}}.dump());
  GtkMessageDialog* box = wait_message_box(pump);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL), nullptr);
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  EXPECT_TRUE(wait_for("main", [](const json& m) { return m.value("cmd", "") == "alerted"; }));
}

TEST_F(ShellTest, ResizeIsReportedToAListeningPage) {
  open_and_boot(context::main_window());
  show_main();
  ASSERT_TRUE(page_call("main", "plugin:event|listen", {{"event", "window:resized"}}).contains("ok"));
  shell_->set_inner_size("main", 1200, 800);
  auto resized = wait_seen("main", [](const json& m) {
    return m.value("event", "") == "window:resized" && m["payload"] == json{{"width", 1200}, {"height", 800}};
  });
  EXPECT_TRUE(resized);
  EXPECT_EQ(shell_->window_state("main")->width, 1200);
}

TEST_F(ShellTest, WindowStateCanBeAskedFromAnotherThread) {
  open_and_boot(context::main_window());
  std::optional<WindowState> seen;
  std::atomic<bool> done = false;
  std::thread asker([&] {
    seen = shell_->window_state("main");
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  asker.join();
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->visible);
  EXPECT_EQ(seen->width, 1440);
  EXPECT_FALSE(shell_->window_state("nowhere"));
}

// The program's own pages from the embedded table boot in the windows under the
// policy (their scripts run, and nothing inline) and reach the back end.
TEST_F(ShellTest, EmbeddedPagesBootAndCallTheBackEnd) {
  shell_.reset();
  Shell::Options o;
  o.engine = engine_;
  o.on_message = [this](std::string_view label, std::string_view text) {
    inbox_.push_back({std::string(label), json::parse(text)});
  };
  auto built = Shell::create(std::move(o));
  ASSERT_TRUE(built);
  shell_ = std::move(*built);
  ASSERT_TRUE(shell_->open_window(context::main_window()));
  ASSERT_TRUE(shell_->open_window(splash()));

  // The splash page listens for launch messages (a shell facility) and then says so.
  auto listening = wait_for("splash", [](const json& m) { return m.value("cmd", "") == "launch_message"; });
  ASSERT_TRUE(listening);
  EXPECT_EQ((*listening)["args"]["message"]["kind"], "listening");

  for (std::string page : {"/index.html", "/splash.html"}) {
    WebKitWebView* view = find_view(page);
    ASSERT_NE(view, nullptr) << page;
    // The page's own script connects the bridge once it has run; the splash's
    // message says nothing of when the main page's script runs.
    std::optional<std::string> type;
    pump_until([&] { return (type = test::evaluate(view, "typeof window.__vornDispatch")) == "function"; });
    ASSERT_TRUE(type) << page;
    EXPECT_EQ(*type, "function") << page;
  }
}


// A page that preloads the script its module imports, as the program's pages preload the
// script both share: the engine fetches that script once and runs the preloaded answer.
constexpr std::string_view preloading_html = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Vorn</title>
<script type="module" crossorigin src="/assets/entry-test.js"></script>
<link rel="modulepreload" crossorigin href="/assets/shared-test.js">
</head><body></body></html>
)";
constexpr std::string_view entry_js = R"(
import { post } from "./shared-test.js";
post({id: 1, cmd: "booted", args: {page: location.pathname}});
)";
constexpr std::string_view shared_js =
    "export const post = (m) => window.webkit.messageHandlers.vorn.postMessage(JSON.stringify(m));\n";

TEST_F(ShellTest, PreloadedScriptIsFetchedOnceAndItsAnswerUsed) {
  static const assets::Asset preloading[] = {
      {"index.html", "text/html", bytes_of(preloading_html)},
      {"assets/entry-test.js", "text/javascript", bytes_of(entry_js)},
      {"assets/shared-test.js", "text/javascript", bytes_of(shared_js)},
  };
  std::map<std::string, int> asked;
  shell_.reset();
  Shell::Options o;
  o.engine = engine_;
  o.table = preloading;
  o.find = [&asked](std::string_view path) {
    ++asked[std::string(path)];
    return test::find_in(preloading, path);
  };
  o.on_message = [this](std::string_view label, std::string_view text) {
    inbox_.push_back({std::string(label), json::parse(text)});
  };
  auto built = Shell::create(std::move(o));
  ASSERT_TRUE(built) << built.error().message();
  shell_ = std::move(*built);
  open_and_boot(context::main_window());
  EXPECT_EQ(asked, (std::map<std::string, int>{{"index.html", 1}, {"assets/entry-test.js", 1}, {"assets/shared-test.js", 1}}));
  shell_.reset();
}

}  // namespace
}  // namespace vorn::shell
