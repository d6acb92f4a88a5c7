/*
 * Sends JSON calls to the shell's command handling and checks both the answer each window gets and
 * what was asked of the host. A call goes through handle, which returns whether the command was
 * taken; the answer comes back through the host's send, where the fake parses it and files it
 * under the window's label. A refused call must leave the fake's lists of picks, opened addresses
 * and actions untouched. Event subscriptions live in the Facilities object and last between calls
 * of one test.
 */
#include "app/facilities/facilities.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorn::facilities {
namespace {

using nlohmann::json;

// Records what the facilities ask of the shell; answers queries at once.
struct FakeHost : Host {
  std::vector<std::pair<std::string, json>> sent;
  std::vector<std::string> opened, actions, queries;
  std::vector<PickRequest> picks;
  // Only the latest reply is kept. It is stored, not run, so a test can give the answer after
  // handle has returned.
  Reply pending_pick;
  std::optional<std::string> clipboard;

  void pick(std::string_view, const PickRequest& r, Reply done) override {
    picks.push_back(r);
    pending_pick = std::move(done);
  }
  void read_clipboard_text(Reply done) override {
    // The reply carries JSON text, so dump adds the quotes and escapes; the error side carries the
    // plain reason that the page sees as its reject.
    if (clipboard) done(json(*clipboard).dump());
    else done(std::unexpected(std::string("the clipboard holds no text")));
  }
  Outcome open_url(std::string_view url) override {
    opened.emplace_back(url);
    return std::string("null");
  }
  void window_action(std::string_view, std::string_view a, Reply done) override {
    actions.emplace_back(a);
    done(std::string("null"));
  }
  void window_query(std::string_view, std::string_view q, Reply done) override {
    queries.emplace_back(q);
    done(std::string("true"));
  }
  // Parsing at once means that text which is not JSON throws here, inside the call that sent it.
  void send(std::string_view label, std::string text) override { sent.emplace_back(label, json::parse(text)); }
  std::vector<std::string> window_labels() override { return {"main", "splash"}; }
};

class FacilitiesTest : public ::testing::Test {
 protected:
  // Handles one call and returns the answer the window was sent.
  json call(const std::string& label, const std::string& cmd, json args = json::object()) {
    // Exactly one new message must be there once handle returns. This helper therefore does not
    // suit a call answered later, or one that also sends an event to a listener.
    std::size_t before = host.sent.size();
    EXPECT_TRUE(facilities.handle(label, json{{"id", ++id}, {"cmd", cmd}, {"args", args}}));
    EXPECT_EQ(host.sent.size(), before + 1) << cmd;
    // A failed EXPECT does not end the function, and back() on an empty vector is undefined, so a
    // missing answer yields a null value.
    if (host.sent.size() != before + 1) return json();
    EXPECT_EQ(host.sent.back().first, label);
    EXPECT_EQ(host.sent.back().second["id"], id);
    return host.sent.back().second;
  }

  FakeHost host;
  // Must stay below host, which it is built from: members are constructed in the order of
  // declaration.
  Facilities facilities{host};
  int id = 0;
};

// False means the call was not taken and nothing was sent, whether the command belongs elsewhere
// or the value is no call object at all.
TEST_F(FacilitiesTest, BackEndCommandsAreNotTheShells) {
  EXPECT_FALSE(facilities.handle("main", json{{"id", 1}, {"cmd", "launch_message"}, {"args", json::object()}}));
  EXPECT_FALSE(facilities.handle("splash", json{{"id", 1}, {"cmd", "app_info"}}));
  EXPECT_FALSE(facilities.handle("main", json::array()));
  EXPECT_TRUE(host.sent.empty());
  // This check works on the raw text, before any parsing.
  EXPECT_FALSE(Facilities::may_be_shell_call(R"({"id":1,"cmd":"get_status","args":{"path":"/x"}})"));
  EXPECT_TRUE(Facilities::may_be_shell_call(R"({"id":1,"cmd":"plugin:dialog|open"})"));
}

TEST_F(FacilitiesTest, EachWindowGetsOnlyWhatItsCapabilityGrants) {
  host.clipboard = "text";
  struct Case {
    std::string label, cmd;
    bool allowed;
  };
  for (const auto& c : std::vector<Case>{
           {"splash", "plugin:clipboard-manager|read_text", false},
           {"splash", "plugin:dialog|open", false},
           {"splash", "plugin:opener|open_url", false},
           {"splash", "plugin:window|minimize", false},
           {"splash", "plugin:window|is_maximized", false},
           {"splash", "plugin:event|emit", true},
           {"main", "plugin:clipboard-manager|read_text", true},
           {"main", "plugin:clipboard-manager|write_text", false},
           {"main", "plugin:window|minimize", true},
           {"main", "plugin:window|set_size", false},
           {"main", "plugin:window|show", false},
           {"main", "plugin:dialog|save", false},
           {"elsewhere", "plugin:event|listen", false},
       }) {
    // One set of arguments serves every row: the event commands need a name, the opener a url.
    json answer = call(c.label, c.cmd, {{"event", "e"}, {"url", "https://example.test"}});
    if (c.allowed) {
      // A permitted call may still be rejected for another reason, so only the words "not allowed"
      // fail the row. The test for "ok" comes first because get would throw on an answer without a
      // reject.
      EXPECT_TRUE(answer.contains("ok") || answer["reject"].get<std::string>().find("not allowed") == std::string::npos)
          << c.label << " " << c.cmd << " " << answer;
    } else {
      ASSERT_TRUE(answer.contains("reject")) << c.label << " " << c.cmd;
      EXPECT_EQ(answer["reject"], c.cmd + " not allowed on window " + c.label);
    }
  }
  EXPECT_TRUE(host.picks.empty());
  EXPECT_TRUE(host.opened.empty());
  // Of all the rows only main's minimize leaves an action; its clipboard read is allowed too, but
  // the fake does not record reads.
  EXPECT_EQ(host.actions, std::vector<std::string>{"minimize"});
}

TEST_F(FacilitiesTest, GrantedButUnbuiltCommandsAreRefusedPlainly) {
  // The window check has passed here, or the text would say "not allowed on window main"; the
  // command then turns out to have no implementation.
  json answer = call("main", "plugin:tray|set_icon");
  EXPECT_EQ(answer["reject"], "plugin:tray|set_icon is not available");
}

TEST_F(FacilitiesTest, OpenUrlPassesOnlyAddressesInScope) {
  EXPECT_TRUE(call("main", "plugin:opener|open_url", {{"url", "https://github.com"}}).contains("ok"));
  EXPECT_TRUE(call("main", "plugin:opener|open_url", {{"url", "mailto:a@b.test"}}).contains("ok"));
  for (std::string url : {"file:///etc/passwd", "data:,x", "tel:1", "vorn://localhost/index.html"})
    EXPECT_TRUE(call("main", "plugin:opener|open_url", {{"url", url}}).contains("reject")) << url;
  // The address is under the wrong key, so url is missing; that is answered with a reject as well.
  EXPECT_TRUE(call("main", "plugin:opener|open_url", {{"link", "https://x"}}).contains("reject"));
  EXPECT_EQ(host.opened, (std::vector<std::string>{"https://github.com", "mailto:a@b.test"}));
}

TEST_F(FacilitiesTest, OpenUrlRefusesAddressesWithControlCharacters) {
  using namespace std::string_literals;
  for (std::string url : {"https://github.com/a\0/b"s, "https://github.com/a\nb"s, "https://github.com/\x1b[31m"s,
                          "https://github.com/a\tb"s, "https://github.com/a\x7f"s, "https://github.com/a\u0085b"s,
                          "mailto:a@b.test\r\nBcc: c@d.test"s}) {
    json answer = call("main", "plugin:opener|open_url", {{"url", url}});
    EXPECT_EQ(answer["reject"], "url not allowed: " + url) << answer.dump();
  }
  EXPECT_TRUE(host.opened.empty());
  // The same kind of address without them still opens.
  EXPECT_TRUE(call("main", "plugin:opener|open_url", {{"url", "https://github.com/a/b"}}).contains("ok"));
  EXPECT_EQ(host.opened, std::vector<std::string>{"https://github.com/a/b"});
}

TEST_F(FacilitiesTest, PickerRequestAndAnswer) {
  // Calls handle directly, because call() insists on an answer at once.
  EXPECT_TRUE(facilities.handle("main", json{{"id", 7},
                                             {"cmd", "plugin:dialog|open"},
                                             {"args", {{"options", {{"directory", true}, {"title", "Pick"}}}}}}));
  ASSERT_EQ(host.picks.size(), 1u);
  EXPECT_TRUE(host.picks[0].directory);
  EXPECT_FALSE(host.picks[0].multiple);
  EXPECT_EQ(host.picks[0].title, "Pick");
  EXPECT_TRUE(host.sent.empty());  // answered only when the person has chosen
  // Plays the end of the dialog; the answer must still carry id 7, from the call made earlier.
  host.pending_pick(std::string("null"));
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0].second, (json{{"id", 7}, {"ok", nullptr}}));
}

TEST_F(FacilitiesTest, ClipboardWithoutTextIsARefusal) {
  // The host's error text becomes the reject word for word.
  EXPECT_EQ(call("main", "plugin:clipboard-manager|read_text")["reject"], "the clipboard holds no text");
  host.clipboard = "copied \"text\"";
  EXPECT_EQ(call("main", "plugin:clipboard-manager|read_text")["ok"], "copied \"text\"");
}

TEST_F(FacilitiesTest, WindowActionsAndQueries) {
  call("main", "plugin:window|toggle_maximize");
  // Both spellings reach the host as toggle_maximize, so it has one action to know.
  call("main", "plugin:window|internal_toggle_maximize");
  call("main", "plugin:window|close");
  call("main", "plugin:window|start_dragging");
  EXPECT_EQ(call("main", "plugin:window|is_maximized")["ok"], true);
  EXPECT_EQ(host.actions, (std::vector<std::string>{"toggle_maximize", "toggle_maximize", "close", "start_dragging"}));
  EXPECT_EQ(host.queries, std::vector<std::string>{"is_maximized"});
}

TEST_F(FacilitiesTest, EventsReachListenersOnlyAndEndWithTheirPage) {
  facilities.emit_to("main", "window:drag-drop", json{{"paths", {"/a"}}});
  EXPECT_TRUE(host.sent.empty());

  json listen = call("main", "plugin:event|listen", {{"event", "window:drag-drop"}});
  // This number names the subscription; unlisten hands it back as its id further down.
  ASSERT_TRUE(listen["ok"].is_number_unsigned());
  call("splash", "plugin:event|listen", {{"event", "ping"}});
  host.sent.clear();

  facilities.emit_to("main", "window:drag-drop", json{{"paths", {"/a", "/b"}}});
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0].second,
            (json{{"event", "window:drag-drop"}, {"payload", {{"paths", {"/a", "/b"}}}}, {"target", "main"}}));
  facilities.emit_to("splash", "window:drag-drop", nullptr);  // splash does not listen for it
  EXPECT_EQ(host.sent.size(), 1u);

  // emit goes to every window that listens, emit_to to the one named.
  host.sent.clear();
  EXPECT_TRUE(facilities.handle(
      "main", json{{"id", 50}, {"cmd", "plugin:event|emit"}, {"args", {{"event", "ping"}, {"payload", 5}}}}));
  // The event goes out before the answer to the call that caused it. Its target is null for emit
  // and a window's label for emit_to.
  ASSERT_EQ(host.sent.size(), 2u);
  EXPECT_EQ(host.sent[0].first, "splash");
  EXPECT_EQ(host.sent[0].second, (json{{"event", "ping"}, {"payload", 5}, {"target", nullptr}}));
  EXPECT_EQ(host.sent[1], (std::pair<std::string, json>{"main", {{"id", 50}, {"ok", nullptr}}}));
  host.sent.clear();
  call("splash", "plugin:event|emit_to", {{"target", "main"}, {"event", "ping"}, {"payload", 1}});
  EXPECT_EQ(host.sent.size(), 1u);  // only the answer: main does not listen for "ping"

  call("main", "plugin:event|unlisten", {{"event", "window:drag-drop"}, {"id", listen["ok"]}});
  EXPECT_FALSE(facilities.listens("main", "window:drag-drop"));
  EXPECT_TRUE(facilities.listens("splash", "ping"));
  // Drops a window's subscriptions without needing their numbers.
  facilities.forget("splash");
  EXPECT_FALSE(facilities.listens("splash", "ping"));
}

TEST_F(FacilitiesTest, AnswersAreFramedWithTheCallsId) {
  // frame_ok takes JSON text, so "[1,2]" arrives as an array, while frame_reject takes plain
  // words. An id may be a string or a number and comes back with its type.
  EXPECT_EQ(json::parse(Facilities::frame_ok(json("a-1"), "[1,2]")), (json{{"id", "a-1"}, {"ok", {1, 2}}}));
  EXPECT_EQ(json::parse(Facilities::frame_reject(json(3), "no")), (json{{"id", 3}, {"reject", "no"}}));
  EXPECT_EQ(json::parse(Facilities::frame_event("e", nullptr, std::nullopt)),
            (json{{"event", "e"}, {"payload", nullptr}, {"target", nullptr}}));
  EXPECT_EQ(json::parse(Facilities::frame_event("e", 1, "main")), (json{{"event", "e"}, {"payload", 1}, {"target", "main"}}));
}

}  // namespace
}  // namespace vorn::facilities
