// Terminal input and resizes posted by a page of a real window in one burst, through
// the window's script message handler and the hub to the program's commands: they
// take effect in the order the page posted them.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/context/context.hpp"
#include "bridge/hub.hpp"
#include "commands/dispatch.hpp"
#include "commands/table.hpp"
#include "shell/shell.hpp"
#include "support/fixtures.hpp"
#include "support/terminal_bursts.hpp"
#include "support/web_engine.hpp"
#include "terminal/env.hpp"
#include "terminal/registry.hpp"

namespace vorn::shell {
namespace terminal_order {

using nlohmann::json;
using test::bytes_of;
using test::pump_until;

constexpr std::string_view plain_page = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Vorn</title></head><body></body></html>
)";

const assets::Asset assets_table[] = {{"index.html", "text/html", bytes_of(plain_page)}};

const assets::Asset* find_asset(std::string_view path) { return test::find_in(assets_table, path); }

// What comes back, from the hub's port (answers) and from the terminal's outlet (its
// output, as channel 1), in arrival order.
class Inbox : public bridge::Sink {
 public:
  void deliver(std::string message) override {
    json value = json::parse(message);
    test::Received m;
    if (value.contains("id")) m.answer = value["id"].get<int>();
    m.value = std::move(value);
    push(std::move(m));
  }
  void output(const terminal::Bytes& bytes) {
    test::Received m;
    m.channel = 1;
    m.bytes.assign(bytes.begin(), bytes.end());
    push(std::move(m));
  }
  std::optional<test::Received> pop() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    test::Received m = std::move(queue_.front());
    queue_.pop_front();
    return m;
  }

 private:
  void push(test::Received m) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(m));
  }
  std::mutex mutex_;
  std::deque<test::Received> queue_;
};

// The page as a burst's peer: the calls of a burst are posted by one script in the page,
// one message each, as the interface posts them; the loop turns until something comes.
class PagePeer : public test::BurstPeer {
 public:
  PagePeer(WebKitWebView* view, Inbox& inbox) : view_(view), inbox_(inbox) {}
  int call(const std::string& cmd, const json& args) override {
    burst_.push_back(json{{"id", next_id_}, {"cmd", cmd}, {"args", args}}.dump());
    return next_id_++;
  }
  std::optional<test::Received> next() override {
    if (!burst_.empty()) {
      const std::string script = "for (const m of " + json(burst_).dump() +
                                 ") window.webkit.messageHandlers.vorn.postMessage(m); 'posted'";
      burst_.clear();
      EXPECT_EQ(test::evaluate(view_, script.c_str()), "posted");
    }
    std::optional<test::Received> got;
    pump_until([&] { return (got = inbox_.pop()).has_value(); });
    return got;
  }

 private:
  WebKitWebView* view_;
  Inbox& inbox_;
  std::vector<std::string> burst_;
  int next_id_ = 1;
};

class TerminalOrder : public test::WebEngineTest {
 protected:
  void SetUp() override {
    WebEngineTest::SetUp();
    if (HasFatalFailure()) return;
    home_.emplace();
    repo_.emplace();
    app_.manage(terminals_);
    port_ = app_.hub().attach("main", inbox_);
    Shell::Options o;
    o.engine = engine_;
    o.find = find_asset;
    o.table = assets_table;
    o.on_message = [this](std::string_view, std::string_view text) { app_.hub().receive(port_, text); };
    auto built = Shell::create(std::move(o));
    ASSERT_TRUE(built) << built.error().message();
    shell_ = std::move(*built);
    ASSERT_TRUE(shell_->open_window(context::main_window()));
    ASSERT_TRUE(pump_until([&] {
      view_ = test::find_view("/index.html");
      return view_ && test::evaluate(view_, "document.readyState") == "complete";
    }));
  }
  void TearDown() override {
    terminal::close_at_exit(*terminals_);
    shell_.reset();
    WebEngineTest::TearDown();
  }

  // A terminal running the program, its output going to the inbox as channel 1.
  test::BurstTerminal start(const std::string& program) {
    terminal::Outlet outlet{[inbox = inbox_](terminal::Bytes&& bytes) { return inbox->output(bytes), true; },
                            [](const nlohmann::ordered_json&) { return true; }};
    terminal::ChildSpec spec{program, {}, terminal::child_env(terminal::EnvSnapshot::capture().vars)};
    auto started = terminal::start_session(*terminals_, repo_->path(), spec, "child", 80, 24, std::move(outlet),
                                           terminals_->epoch());
    EXPECT_TRUE(started);
    return {started ? started->id : 0, 1};
  }

  std::optional<test::IsolatedHome> home_;
  std::optional<test::GitRepo> repo_;
  App app_{commands::dispatcher(commands::product_table())};
  std::shared_ptr<terminal::Terminals> terminals_ = std::make_shared<terminal::Terminals>();
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  std::shared_ptr<bridge::Port> port_;
  std::unique_ptr<Shell> shell_;
  WebKitWebView* view_ = nullptr;
};

TEST_F(TerminalOrder, WritesPostedInOneBurstReachTheChildInTheirOrder) {
  test::BurstTerminal t = start("/bin/cat");
  ASSERT_NE(t.id, 0u);
  PagePeer peer(view_, *inbox_);
  test::expect_writes_in_order(peer, t);
}

TEST_F(TerminalOrder, TheLastOfResizesPostedInOneBurstStaysInForce) {
  test::BurstTerminal t = start("/bin/sh");
  ASSERT_NE(t.id, 0u);
  PagePeer peer(view_, *inbox_);
  test::expect_last_size_in_force(peer, t);
}

}  // namespace terminal_order
}  // namespace vorn::shell
