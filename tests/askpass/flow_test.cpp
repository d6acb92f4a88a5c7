// Network runs whose prompts travel through the askpass bridge to a recording
// user interface and back, against real peers: git http-backend behind Basic
// authentication, and a fake ssh that asks SSH's questions.

#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "askpass/answers.hpp"
#include "askpass/loopback.hpp"
#include "askpass/server.hpp"
#include "askpass/session.hpp"
#include "askpass/sink.hpp"
#include "git/net/failure.hpp"
#include "git/run/net_run.hpp"
#include "support/fixtures.hpp"
#include "support/git_http_server.hpp"

namespace vorn::askpass {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Kind = PromptAnswer::Kind;
using Clock = std::chrono::steady_clock;

using answers::credentials;
using answers::simple;
using answers::text_answer;

// A fetch's limits: the program's unless a test gives short ones.
struct Limits {
  std::chrono::milliseconds stall = 120s;
  std::chrono::milliseconds wait_notice = git::net_run::NetRunRequest{}.wait_notice_delay;
};

class AskpassFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = server::start(sink, test::vorn_executable());
    ASSERT_TRUE(started);
    srv = *started;
    attach(ops, srv);
    origin_head = source.commit("first");
    test::git(root.path(), {"clone", "-q", "--bare", source.path().string(), (root.path() / "repo.git").string()});
  }
  void TearDown() override { srv->shutdown(); }

  // A fetch of `url` into the local repository, on its own thread.
  std::future<Result<git::net_run::NetRunOutput>> fetch(const std::string& url, Limits limits = {}) {
    local.git({"remote", "add", "origin", url});
    git::net_run::NetRunRequest request;
    request.folder = local.path();
    request.args = {"fetch", "origin"};
    request.stall_limit = limits.stall;
    request.wait_notice_delay = limits.wait_notice;
    request.askpass = registrar(ops, PromptTarget::repo(local.path().string(), RepoOp::fetch));
    return std::async(std::launch::async, [this, request = std::move(request)]() mutable {
      return git::net_run::run_registered(ops, git::OpKey::repo(local.path()), std::move(request));
    });
  }
  bool fetched() const {
    return test::run({"git", "-C", local.path().string(), "rev-parse", "refs/remotes/origin/main"}).out ==
           origin_head + "\n";
  }
  Status answer(std::uint32_t id, const PromptAnswer& a) { return server::answer_credential_prompt(srv.get(), id, a); }

  test::IsolatedHome home;
  std::shared_ptr<test::RecordingEvents> sink = std::make_shared<test::RecordingEvents>();
  std::shared_ptr<AskpassServer> srv;
  git::NetOps ops;
  test::GitRepo source;
  test::GitRepo local;
  test::TempDir root;
  std::string origin_head;
};

TEST_F(AskpassFlowTest, FetchFromTheAuthenticatedServerWithOnePrompt) {
  test::GitHttpServer http(root.path(), "alice", "s3cret");
  auto run = fetch(http.url("repo.git"));
  auto prompt = sink->wait_for("credential-prompt");
  ASSERT_TRUE(prompt);
  const auto& p = prompt->payload;
  EXPECT_EQ(p["kind"], "username");
  EXPECT_EQ(p["host"], "127.0.0.1:" + std::to_string(http.port()));
  EXPECT_EQ(p["target"]["repo"]["path"], local.path().string());
  EXPECT_EQ(p["target"]["repo"]["op"], "fetch");
  EXPECT_EQ(p["remember"]["kind"], "unavailable");  // not https
  std::uint32_t id = p["id"];

  auto wrong = answer(id, simple(Kind::yes));
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().is(ErrorCode::wrongPromptAnswer));
  EXPECT_EQ(sink->count("credential-prompt-closed"), 0u);  // the prompt stays open

  ASSERT_TRUE(answer(id, credentials("alice", "s3cret")));
  auto again = answer(id, credentials("alice", "s3cret"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(ErrorCode::promptGone));

  auto result = run.get();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status, 0) << result->err;
  EXPECT_TRUE(fetched());
  // git's password prompt was answered from the credentials, without a second dialog.
  EXPECT_EQ(sink->count("credential-prompt"), 1u);
  EXPECT_EQ(sink->count("credential-prompt-closed"), 1u);
  EXPECT_GT(http.authorized_requests(), 0);
}

TEST_F(AskpassFlowTest, CancelAnswerEndsTheRunCancelled) {
  test::GitHttpServer http(root.path(), "alice", "s3cret");
  auto run = fetch(http.url("repo.git"));
  ASSERT_TRUE(answer(sink->prompt_id(), simple(Kind::cancel)));
  auto result = run.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::cancelled));
  EXPECT_FALSE(fetched());
  EXPECT_EQ(http.authorized_requests(), 0);
}

TEST_F(AskpassFlowTest, WrongCredentialsFailAsGitFailure) {
  test::GitHttpServer http(root.path(), "alice", "s3cret");
  auto run = fetch(http.url("repo.git"));
  ASSERT_TRUE(answer(sink->prompt_id(), credentials("alice", "wrong")));
  auto result = run.get();
  ASSERT_TRUE(result);
  EXPECT_NE(result->status, 0);
  auto failure = git::net::classify_failure(result->err);
  ASSERT_TRUE(failure) << result->err;
  EXPECT_TRUE(failure->is(ErrorKind::authFailed));
}

TEST_F(AskpassFlowTest, OpenPromptHoldsTheStallClock) {
  test::GitHttpServer http(root.path(), "alice", "s3cret");
  // Far above any silence a loaded machine causes before the prompt opens (5 s was
  // not, on two busy cores); only the open prompt outlasts it.
  constexpr std::chrono::milliseconds stall = 30s;
  auto run = fetch(http.url("repo.git"), {.stall = stall});
  std::uint32_t id = sink->prompt_id();
  // The user takes longer than the stall limit: the run still waits for the answer. Had
  // the clock run on, it would have ended by now, counted from output before the prompt.
  // A load on the machine can only delay the run's end, never bring it early.
  EXPECT_EQ(run.wait_for(stall + 5s), std::future_status::timeout);
  // Ended by the user, not by the stall limit.
  ASSERT_TRUE(answer(id, simple(Kind::cancel)));
  auto result = run.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::cancelled)) << result.error().message();
}

TEST_F(AskpassFlowTest, CancellingTheOperationClosesItsPrompt) {
  test::GitHttpServer http(root.path(), "alice", "s3cret");
  auto run = fetch(http.url("repo.git"));
  std::uint32_t id = sink->prompt_id();
  auto start = Clock::now();
  EXPECT_TRUE(ops.cancel(git::OpKey::repo(local.path())));
  auto result = run.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::cancelled));
  EXPECT_LT(Clock::now() - start, 60s);  // well inside the run's 120 s stall limit
  auto closed = sink->wait_for("credential-prompt-closed", 1, 30s);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->payload, id);
  EXPECT_TRUE(answer(id, credentials("alice", "s3cret")).error().is(ErrorCode::promptGone));
}

TEST_F(AskpassFlowTest, SilentServerAnnouncesWaitingThenWithdrawsIt) {
  test::GitHttpServer http(root.path(), "alice", "s3cret");
  constexpr auto wait_notice = 200ms;
  // The remote stays silent until the notice is out, however long that takes.
  http.hold_next([this] { sink->wait_for("credential-wait", 1, 60s); });
  std::string url = http.url("repo.git");
  url.insert(url.find("127.0.0.1"), "alice:s3cret@");  // no prompt: the run only waits for the remote
  auto run = fetch(url, {.wait_notice = wait_notice});
  auto result = run.get();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status, 0) << result->err;
  EXPECT_EQ(sink->count("credential-prompt"), 0u);
  auto events = sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "credential-wait");
  EXPECT_EQ(events[0].payload["waiting"], true);
  EXPECT_EQ(events[0].payload["target"]["repo"]["op"], "fetch");
  EXPECT_EQ(events[1].name, "credential-wait");
  EXPECT_EQ(events[1].payload["waiting"], false);
}

TEST_F(AskpassFlowTest, RunsWithoutPromptsNeverRegister) {
  test::GitHttpServer http(root.path(), "alice", "s3cret");
  local.git({"remote", "add", "origin", http.url("repo.git")});
  git::net_run::NetRunRequest request;
  request.folder = local.path();
  request.args = {"fetch", "origin"};
  request.no_prompts = true;
  request.askpass = registrar(ops, PromptTarget::repo(local.path().string(), RepoOp::fetch));
  auto result = git::net_run::run_registered(ops, git::OpKey::repo(local.path()), std::move(request));
  ASSERT_TRUE(result);
  EXPECT_NE(result->status, 0);
  EXPECT_TRUE(sink->events().empty());
  // Nor does a run without a target, or without a server.
  EXPECT_FALSE(registrar(ops, PromptTarget::none()));
  EXPECT_FALSE(registrar(std::shared_ptr<AskpassServer>{}, PromptTarget::repo("/r", RepoOp::push)));
}

TEST_F(AskpassFlowTest, RememberedCredentialGoesToTheCredentialManager) {
  // A fake Git Credential Manager first on PATH: it answers its version and logs
  // what git asks it to store.
  test::TempDir tools;
  fs::path log = tools.path() / "stored.txt";
  test::write_file(tools.path() / "git-credential-manager",
                   "#!/bin/sh\ncase \"$1\" in --version) echo 2.6.0 ;; store) cat >> '" + log.string() +
                       "' ;; esac\nexit 0\n");
  ::chmod((tools.path() / "git-credential-manager").c_str(), 0755);
  test::ScopedEnv path("PATH", tools.path().string() + ":" + std::getenv("PATH"));
  int grants = 0;
  srv->set_credential_store(std::make_shared<git::net::GitCredentialStore>(git::net::ConsentAccess{
      [&]() -> Result<bool> { return grants > 0; },
      [&]() -> Status {
        ++grants;
        return {};
      }}));
  test::LogLines lines;

  auto sign_in = [&](const std::string& user, const std::string& offer) {
    auto reg = srv->register_run(PromptTarget::repo(local.path().string(), RepoOp::push),
                                 std::make_shared<std::atomic<bool>>(false));
    auto ask = [&](const std::string& prompt) {
      return std::async(std::launch::async, [path = srv->socket_path(), line = encode_request({reg.nonce(), prompt, {}, 42})] {
        return test::loopback::exchange(path, line);
      });
    };
    std::size_t seen = sink->count("credential-prompt");
    auto name = ask("Username for 'https://example.com': ");
    auto prompt = sink->wait_for("credential-prompt", seen + 1);
    EXPECT_EQ(prompt->payload["remember"].dump(), R"({"kind":")" + offer + R"(","helper":"manager"})");
    PromptAnswer answer = credentials(user, "s3cret");
    answer.remember = true;
    EXPECT_TRUE(this->answer(prompt->payload["id"], answer));
    name.get();
    std::string encoded = user == "alice" ? "alice" : "bad%0Auser";
    EXPECT_TRUE(ask("Password for 'https://" + encoded + "@example.com': ").get()->find("s3cret") != std::string::npos);
    reg.remember(true);
  };

  // A user name with a line feed never reaches git's credential machinery.
  sign_in("bad\nuser", "offer");
  EXPECT_EQ(lines.count("remember failed\x1f" "credentialNotSaved"), 1u);
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(grants, 0);

  sign_in("alice", "offer");
  const std::string stored = "protocol=https\nhost=example.com\nusername=alice\npassword=s3cret\n";
  EXPECT_EQ(test::run({"git", "config", "--global", "--get-all", "credential.helper"}).out, "manager\n");
  EXPECT_EQ(grants, 1);
  EXPECT_EQ(test::read_file(log), stored);

  // From now on the user's own helper (the manager) stores credentials itself.
  sign_in("alice", "byHelper");
  EXPECT_EQ(test::run({"git", "config", "--global", "--get-all", "credential.helper"}).out, "manager\n");
  EXPECT_EQ(test::read_file(log), stored);
}

// A stand-in for ssh: asks SSH's host-key and passphrase questions through
// SSH_ASKPASS (and shows a notice), then serves the repository locally.
const char* fake_ssh = R"(#!/bin/sh
for last; do :; done
[ "$SSH_ASKPASS_REQUIRE" = force ] || { echo "Host key verification failed." >&2; exit 255; }
SSH_ASKPASS_PROMPT=none "$SSH_ASKPASS" "Confirm user presence for key ED25519 SHA256:notice" >/dev/null
answer=$("$SSH_ASKPASS" "The authenticity of host 'fakehost (192.0.2.1)' can't be established.
ED25519 key fingerprint is SHA256:fakeprint.
This key is not known by any other names.
Are you sure you want to continue connecting (yes/no/[fingerprint])? ") || answer=
[ "$answer" = yes ] || { echo "Host key verification failed." >&2; exit 255; }
phrase=$("$SSH_ASKPASS" "Enter passphrase for key '/home/test/.ssh/id_ed25519': ") || phrase=
[ "$phrase" = "open sesame" ] || { echo "git@fakehost: Permission denied (publickey)." >&2; exit 255; }
exec sh -c "$last"
)";

class AskpassSshFlowTest : public AskpassFlowTest {
 protected:
  std::future<Result<git::net_run::NetRunOutput>> ssh_fetch() {
    fs::path script = root.path() / "fake-ssh";
    test::write_file(script, fake_ssh);
    ::chmod(script.c_str(), 0755);
    local.git({"config", "core.sshCommand", script.string()});
    local.git({"config", "ssh.variant", "simple"});
    return fetch("fakehost:" + (root.path() / "repo.git").string());
  }
};

TEST_F(AskpassSshFlowTest, HostKeyPassphraseAndNotice) {
  auto run = ssh_fetch();
  auto notice = sink->wait_for("credential-prompt", 1);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->payload["kind"], "notice");
  auto host = sink->wait_for("credential-prompt", 2);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->payload["kind"], "hostKey");
  EXPECT_EQ(host->payload["host"], "fakehost");
  EXPECT_EQ(host->payload["keyType"], "ED25519");
  EXPECT_EQ(host->payload["fingerprint"], "SHA256:fakeprint");
  ASSERT_TRUE(answer(host->payload["id"], simple(Kind::yes)));
  auto phrase = sink->wait_for("credential-prompt", 3);
  ASSERT_TRUE(phrase);
  EXPECT_EQ(phrase->payload["kind"], "passphrase");
  EXPECT_EQ(phrase->payload["keyFile"], "/home/test/.ssh/id_ed25519");
  ASSERT_TRUE(answer(phrase->payload["id"], text_answer("open sesame")));

  auto result = run.get();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status, 0) << result->err;
  EXPECT_TRUE(fetched());
  // Each prompt closed once; the notice when its run ended.
  EXPECT_EQ(sink->count("credential-prompt-closed"), 3u);
  EXPECT_EQ(sink->events().back().payload, notice->payload["id"]);
}

TEST_F(AskpassSshFlowTest, RefusedHostKeyIsCancelled) {
  auto run = ssh_fetch();
  auto host = sink->wait_for("credential-prompt", 2);
  ASSERT_TRUE(host);
  ASSERT_TRUE(answer(host->payload["id"], simple(Kind::cancel)));
  auto result = run.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::cancelled));
  EXPECT_FALSE(fetched());
}

}  // namespace
}  // namespace vorn::askpass
