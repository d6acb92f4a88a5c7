// answer_credential_prompt and the credential events through the command layer,
// as a page sees them.

#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "app/app.hpp"
#include "askpass/events.hpp"
#include "askpass/loopback.hpp"
#include "askpass/server.hpp"
#include "askpass/session.hpp"
#include "bridge/hub.hpp"
#include "commands/table.hpp"
#include "git/run/net_run.hpp"
#include "support/bridge_recorder.hpp"
#include "support/fixtures.hpp"
#include "support/git_http_server.hpp"

namespace vorn::askpass {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Plays the page: commands go in through the hub as call texts, and both answers and events come
// back out of the recording sink. Tests that need a listener call start_server() first.
class CredentialCommand : public ::testing::Test {
 protected:
  void start_server() {
    // The callback reaches app through this, so the fixture must outlive the server's use of it.
    auto events = std::make_shared<EmittingPromptEvents>(
        [this](std::string_view event, const nlohmann::ordered_json& payload) { return app.hub().emit(event, payload); });
    auto started = server::start(events, test::vorn_executable());
    ASSERT_TRUE(started);
    srv = *started;
    // The command finds the server through the app; srv is kept as well so that tests can register
    // runs directly.
    app.manage(srv);
  }
  void TearDown() override {
    // Null in tests that never start the server. The members still exist during TearDown, so app
    // is there for events raised while the server shuts down.
    if (srv) srv->shutdown();
  }
  json call(const json& args) {
    // The id is raised before use, so the first call is 1, and the answer is then looked up under
    // that same id.
    app.hub().receive(port, test::call_text(++next_id, "answer_credential_prompt", args));
    return page->answer(next_id);
  }
  json event(const std::string& name, std::size_t n = 1) {
    std::size_t seen = 0;
    // Matches are counted across calls of the predicate, so n = 2 passes over the first event of
    // that name. A wait that finds nothing yields a null value, which tests check before reading
    // fields.
    auto found = page->wait_for([&](const json& m) { return m.value("event", "") == name && ++seen == n; });
    return found ? *found : json();
  }
  std::size_t count(const std::string& name) {
    return page->events(name).size();
  }

  // Members are built in declaration order: port attaches page to the app's hub, so app and page
  // must come first.
  App app{commands::dispatcher(commands::product_table())};
  std::shared_ptr<test::RecordingSink> page = std::make_shared<test::RecordingSink>();
  std::shared_ptr<bridge::Port> port = app.hub().attach("main", page);
  std::shared_ptr<AskpassServer> srv;
  int next_id = 0;
};

TEST_F(CredentialCommand, WithoutTheListenerEveryPromptIsGone) {
  json answer = call({{"id", 1}, {"answer", {{"kind", "cancel"}}}});
  EXPECT_EQ(answer["err"]["kind"], "promptGone");
}

TEST_F(CredentialCommand, AnswersThroughTheCommand) {
  start_server();
  auto reg = srv->register_run(PromptTarget::repo("/r", RepoOp::push), std::make_shared<std::atomic<bool>>(false));
  // The exchange blocks until the prompt is answered, so it runs on its own thread while this one
  // plays the user. The path and the encoded line are captured by value.
  auto reply = std::async(std::launch::async, [path = srv->socket_path(), line = encode_request({reg.nonce(), "Token: ", {}, 1})] {
    return test::loopback::exchange(path, line);
  });
  json opened = event("credential-prompt");
  ASSERT_FALSE(opened.is_null());
  // This is the target of the surrounding message, not the one inside the payload.
  EXPECT_TRUE(opened["target"].is_null());
  EXPECT_EQ(opened["payload"]["kind"], "secret");
  EXPECT_EQ(opened["payload"]["text"], "Token: ");
  json id = opened["payload"]["id"];

  json wrong = call({{"id", id}, {"answer", {{"kind", "yes"}}}});
  EXPECT_EQ(wrong["err"]["kind"], "wrongPromptAnswer");
  // With remember missing, the argument cannot be read as an answer at all, so the call is
  // rejected with a text instead of returning a typed error as above.
  json unreadable = call({{"id", id}, {"answer", {{"kind", "text"}, {"secret", "x"}}}});
  ASSERT_TRUE(unreadable.contains("reject")) << unreadable;
  EXPECT_NE(unreadable["reject"].get<std::string>().find("not a prompt answer"), std::string::npos);
  // Neither failed call used up the prompt, so the same id can still be answered below.
  EXPECT_EQ(count("credential-prompt-closed"), 0u);

  json ok = call({{"id", id}, {"answer", {{"kind", "text"}, {"secret", "t0ken"}, {"remember", false}}}});
  EXPECT_TRUE(ok.contains("ok") && ok["ok"].is_null()) << ok;
  EXPECT_EQ(reply.get(), "{\"type\":\"answer\",\"value\":\"t0ken\"}\n");
  EXPECT_EQ(event("credential-prompt-closed")["payload"], id);
  json again = call({{"id", id}, {"answer", {{"kind", "text"}, {"secret", "t0ken"}, {"remember", false}}}});
  EXPECT_EQ(again["err"]["kind"], "promptGone");
}

TEST_F(CredentialCommand, FetchFromTheAuthenticatedServer) {
  start_server();
  test::IsolatedHome home;
  test::GitRepo source;
  std::string head = source.commit("first");
  test::TempDir root;
  test::git(root.path(), {"clone", "-q", "--bare", source.path().string(), (root.path() / "repo.git").string()});
  test::GitHttpServer http(root.path(), "alice", "s3cret");
  test::GitRepo local;
  local.git({"remote", "add", "origin", http.url("repo.git")});
  git::NetOps ops;
  attach(ops, srv);

  git::net_run::NetRunRequest request;
  request.folder = local.path();
  request.args = {"fetch", "origin"};
  request.stall_limit = 120s;
  request.askpass = registrar(ops, PromptTarget::repo(local.path().string(), RepoOp::fetch));
  // The run blocks until git exits, and git waits for the answers given below, so it needs its own
  // thread. It borrows ops, local and request by reference; all three are declared earlier and so
  // outlive the future, whose destructor waits for the run.
  auto run = std::async(std::launch::async, [&] {
    return git::net_run::run_registered(ops, git::OpKey::repo(local.path()), std::move(request));
  });

  json opened = event("credential-prompt");
  ASSERT_FALSE(opened.is_null());
  EXPECT_EQ(opened["payload"]["kind"], "username");
  json id = opened["payload"]["id"];
  EXPECT_EQ(call({{"id", id}, {"answer", {{"kind", "yes"}}}})["err"]["kind"], "wrongPromptAnswer");
  // One answer covers both of git's questions: the username goes out now and the password prompt
  // that follows is met from the same credentials, hence the single prompt counted at the end.
  json ok = call({{"id", id},
                  {"answer", {{"kind", "credentials"}, {"username", "alice"}, {"secret", "s3cret"}, {"remember", false}}}});
  EXPECT_TRUE(ok.contains("ok")) << ok;
  // The prompt is gone once answered, even though the fetch may still be running.
  EXPECT_EQ(call({{"id", id}, {"answer", {{"kind", "cancel"}}}})["err"]["kind"], "promptGone");

  auto result = run.get();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status, 0) << result->err;
  EXPECT_EQ(test::run({"git", "-C", local.path().string(), "rev-parse", "origin/main"}).out, head + "\n");
  EXPECT_EQ(count("credential-prompt"), 1u);
  EXPECT_EQ(count("credential-prompt-closed"), 1u);
}

}  // namespace
}  // namespace vorn::askpass
