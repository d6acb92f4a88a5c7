// The shell's facilities under `--headless`: the windows are records, the
// clipboard a value, the pickers answer from a file, links go to the opener.

#include "carriers/headless_facilities.hpp"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/facilities/facilities.hpp"
#include "bridge/hub.hpp"
#include "bridge/windows.hpp"
#include "support/bridge_recorder.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace vorn::facilities {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A missing file gives the same empty list as an empty one; blank lines are kept as empty strings.
std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Two windows with a recording page each, and a shell working on the same hub and window records
// as the tests. Tests send calls through call() and then look at the answers, the events and the
// records.
class HeadlessShellTest : public ::testing::Test {
 protected:
  HeadlessShellTest() {
    windows.create("main", false);
    windows.create("splash", true);
    hub.attach("main", main_page);
    hub.attach("splash", splash_page);
    // Counts the requests instead of ending anything, so a test can tell none from one.
    shell.set_exit_request([this] { ++exit_requests; });
  }

  // Handles one call and returns the answer its page was sent, without the id.
  json call(const std::string& label, const std::string& cmd, json args = json::object()) {
    // Looked up at each call, so a test that attaches a new page must also assign main_page, or
    // the answer is sought on the old one. Any label but "main" means the splash.
    auto& page = label == "main" ? *main_page : *splash_page;
    // A fresh id for each call keeps an earlier answer from being taken for this one.
    int id = ++last_id;
    EXPECT_TRUE(shell.handle(label, json{{"id", id}, {"cmd", cmd}, {"args", args}})) << cmd;
    json answer = page.answer(id);
    // A call without an answer gives null, which has no id to erase and is returned as it is.
    if (answer.is_object()) answer.erase("id");
    return answer;
  }
  const json ok_null = json{{"ok", nullptr}};
  std::vector<json> events_of(const test::RecordingSink& page) {
    std::vector<json> out;
    for (const auto& m : page.messages())
      if (m.contains("event")) out.push_back(m);
    return out;
  }

  test::TempDir dir;
  // Only a path: the file does not exist until a test writes it.
  std::filesystem::path picks = dir.path() / "picks";
  bridge::Hub hub;
  bridge::Windows windows;
  std::shared_ptr<test::RecordingSink> main_page = std::make_shared<test::RecordingSink>();
  std::shared_ptr<test::RecordingSink> splash_page = std::make_shared<test::RecordingSink>();
  // Declared after the hub, the windows and the path it is built from, so it is also destroyed
  // before them.
  HeadlessShell shell{hub, windows, picks};
  int exit_requests = 0;
  int last_id = 0;
};

TEST_F(HeadlessShellTest, BackEndCommandsAreLeftToTheHub) {
  // False tells the caller that the command is not the shell's; the shell must then send nothing
  // itself, or the page could get two answers.
  EXPECT_FALSE(shell.handle("main", json{{"id", 1}, {"cmd", "app_info"}}));
  EXPECT_TRUE(main_page->messages().empty());
}

TEST_F(HeadlessShellTest, PickersAnswerFromTheFileInOrderThenCancel) {
  test::write_file(picks, "\"/srv/one\"\n\n[\"/a\",\"/b\"]\nnull\n{\"not\":\"a path\"}\n\"/srv/last\"\n");
  auto pick = [&](bool directory) {
    return call("main", "plugin:dialog|open", {{"options", {{"directory", directory}, {"multiple", false}}}});
  };
  EXPECT_EQ(pick(true)["ok"], "/srv/one");
  EXPECT_EQ(pick(false)["ok"], (json{"/a", "/b"}));
  // Each pick removes its line from the file. The second also passed over the blank line, so three
  // of the six lines remain.
  EXPECT_EQ(read_lines(picks), (std::vector<std::string>{"null", "{\"not\":\"a path\"}", "\"/srv/last\""}));
  EXPECT_EQ(pick(true), ok_null);
  EXPECT_EQ(pick(true)["reject"], "the picker's answer is not a path");
  // The file can be filled again between picks.
  test::write_file(picks, "\"/srv/refilled\"\n");
  EXPECT_EQ(pick(false)["ok"], "/srv/refilled");
  EXPECT_EQ(pick(false), ok_null);  // nothing left: cancelled
  std::filesystem::remove(picks);
  // A missing file counts as cancelled, just like an empty one.
  EXPECT_EQ(pick(false), ok_null);

  // The splash has no picker: refused before the file is read.
  test::write_file(picks, "\"/srv/kept\"\n");
  EXPECT_EQ(call("splash", "plugin:dialog|open", {{"options", {{"directory", true}}}})["reject"],
            "plugin:dialog|open not allowed on window splash");
  // The line is still there, so the refused call did not use up an answer meant for the main
  // window.
  EXPECT_EQ(read_lines(picks), std::vector<std::string>{"\"/srv/kept\""});
}

TEST_F(HeadlessShellTest, WithoutAnswersFileThePickersSayThereIsNoPicker) {
  // A browser page shows no native picker: the refusal tells the page to ask for a path.
  HeadlessShell bare{hub, windows, std::filesystem::path()};
  // The empty path differs from a path whose file is missing: it rejects the call, where a missing
  // file cancels the pick. Both kinds of pick must say so.
  for (bool directory : {true, false}) {
    // Ids are chosen by hand because call() would go to the fixture's shell, not to this one.
    int id = directory ? 71 : 72;
    EXPECT_TRUE(bare.handle("main", json{{"id", id}, {"cmd", "plugin:dialog|open"}, {"args", {{"options", {{"directory", directory}}}}}}));
    EXPECT_EQ(main_page->answer(id), (json{{"id", id}, {"reject", std::string(no_picker)}}));
  }
}

TEST_F(HeadlessShellTest, ClipboardIsAValueInMemory) {
  // An unset clipboard is a rejection, not an empty string.
  EXPECT_EQ(call("main", "plugin:clipboard-manager|read_text")["reject"], "the clipboard holds no text");
  shell.set_clipboard_text("line one\nline \"two\"");
  EXPECT_EQ(call("main", "plugin:clipboard-manager|read_text")["ok"], "line one\nline \"two\"");
  // Text is present by now, so the rejection comes from the window that asked.
  EXPECT_TRUE(call("splash", "plugin:clipboard-manager|read_text").contains("reject"));
}

TEST_F(HeadlessShellTest, WindowActionsChangeTheRecordsAndReportTheState) {
  windows.set_visible("main", true);
  EXPECT_EQ(call("main", "plugin:window|is_maximized")["ok"], false);
  EXPECT_EQ(call("main", "plugin:window|is_fullscreen")["ok"], false);
  EXPECT_EQ(call("main", "plugin:window|is_focused")["ok"], true);
  EXPECT_EQ(call("main", "plugin:window|inner_size")["ok"], (json{{"width", 1440}, {"height", 900}}));

  // Not listening: no state events.
  call("main", "plugin:window|toggle_maximize");
  EXPECT_TRUE(events_of(*main_page).empty());
  // The toggle took effect although no event told of it; the next one therefore restores the
  // window.
  EXPECT_EQ(call("main", "plugin:window|is_maximized")["ok"], true);

  // Asserted, since the events expected below are sent only to a page that listens.
  ASSERT_TRUE(call("main", "plugin:event|listen", {{"event", "window:resized"}, {"target", "main"}})["ok"].is_number());
  ASSERT_TRUE(call("main", "plugin:event|listen", {{"event", "window:focus"}, {"target", "main"}})["ok"].is_number());
  EXPECT_EQ(call("main", "plugin:window|toggle_maximize"), ok_null);
  EXPECT_EQ(call("main", "plugin:window|is_maximized")["ok"], false);
  EXPECT_EQ(call("main", "plugin:window|start_dragging"), ok_null);
  EXPECT_EQ(call("main", "plugin:window|minimize"), ok_null);
  EXPECT_EQ(call("main", "plugin:window|is_minimized")["ok"], true);
  EXPECT_EQ(call("main", "plugin:window|is_focused")["ok"], false);
  // The whole list is compared: restoring sends one resize, minimizing one loss of focus, and
  // neither dragging nor the state queries add anything.
  EXPECT_EQ(events_of(*main_page),
            (std::vector<json>{
                {{"event", "window:resized"}, {"payload", {{"width", 1440}, {"height", 900}}}, {"target", "main"}},
                {{"event", "window:focus"}, {"payload", false}, {"target", "main"}},
            }));
  EXPECT_TRUE(events_of(*splash_page).empty());
  // The splash may not act on windows at all.
  EXPECT_EQ(call("splash", "plugin:window|close")["reject"], "plugin:window|close not allowed on window splash");
  EXPECT_TRUE(windows.is_open("splash"));
}

TEST_F(HeadlessShellTest, CloseEndsTheWindowAndItsPageAndTheLastOneAsksToExit) {
  // The answer still reaches the page before its socket is closed.
  EXPECT_EQ(call("main", "plugin:window|close"), ok_null);
  EXPECT_EQ(windows.state("main"), bridge::WindowState::closed);
  EXPECT_TRUE(main_page->wait_closed(2s));
  EXPECT_EQ(hub.labels(), std::vector<std::string>{"splash"});
  EXPECT_EQ(exit_requests, 0);  // the splash is still open
  // A closed window's page is gone: a late call is not answered.
  EXPECT_TRUE(shell.handle("main", json{{"id", 99}, {"cmd", "plugin:window|is_visible"}}));
  // That no answer comes can only be shown by waiting a while for it.
  EXPECT_TRUE(main_page->answer(99, 200ms).is_null());

  windows.create("main", true);
  auto again = std::make_shared<test::RecordingSink>();
  hub.attach("main", again);
  main_page = again;
  // Closed in the records, not through the shell, so the main window is the last one open when the
  // shell closes it next.
  windows.close("splash");
  call("main", "plugin:window|close");
  EXPECT_EQ(exit_requests, 1);
}

TEST_F(HeadlessShellTest, AHeldCloseKeepsTheWindowAndItsPage) {
  std::vector<std::string> asked;
  bool hold = true;
  // Returning true holds the close back. The check refers to locals of this test, so no close may
  // be asked for after the body ends.
  shell.set_close_check([&](std::string_view label) {
    asked.emplace_back(label);
    return hold;
  });
  // A held close is answered like one that went through; only the records and the page show the
  // difference.
  EXPECT_EQ(call("main", "plugin:window|close"), ok_null);
  EXPECT_TRUE(windows.is_open("main"));
  EXPECT_FALSE(main_page->closed());
  hold = false;
  EXPECT_EQ(call("main", "plugin:window|close"), ok_null);
  EXPECT_FALSE(windows.is_open("main"));
  EXPECT_EQ(asked, (std::vector<std::string>{"main", "main"}));
}

TEST_F(HeadlessShellTest, ANewPageStartsWithoutTheOldPagesListeners) {
  call("main", "plugin:event|listen", {{"event", "window:resized"}, {"target", "main"}});
  // Drops the listeners registered under this label. Without it, the toggle below would send the
  // fresh page a resize event it never asked for.
  shell.page_attached("main");
  auto fresh = std::make_shared<test::RecordingSink>();
  hub.attach("main", fresh);
  main_page = fresh;
  call("main", "plugin:window|toggle_maximize");
  EXPECT_TRUE(events_of(*main_page).empty());
}

TEST_F(HeadlessShellTest, LinksGoToTheSystemOpenerWithinScope) {
  // Put in place before any link is opened, so that the calls are recorded here instead of
  // reaching a real opener.
  test::StubPrograms opener({"xdg-open"});

  // The main window may open links, so here it is the file URL that is refused; in the next call
  // it is the splash.
  EXPECT_TRUE(call("main", "plugin:opener|open_url", {{"url", "file:///etc/passwd"}}).contains("reject"));
  EXPECT_TRUE(call("splash", "plugin:opener|open_url", {{"url", "https://github.com/y"}}).contains("reject"));
  // Allowed after them: once it is recorded, a refused call that had wrongly gone
  // through before it would be recorded too.
  EXPECT_EQ(call("main", "plugin:opener|open_url", {{"url", "https://github.com/x"}}), ok_null);
  EXPECT_EQ(opener.calls(1), std::vector<std::string>{"xdg-open https://github.com/x"});
}

}  // namespace
}  // namespace vorn::facilities
