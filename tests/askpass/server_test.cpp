// The askpass server with its prompts, against raw socket clients and the real
// client executable.

#include "askpass/server.hpp"

#include <future>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "askpass/answers.hpp"
#include "askpass/loopback.hpp"
#include "askpass/sink.hpp"
#include "base/io.hpp"
#include "support/fixtures.hpp"

namespace vorn::askpass {
namespace {

using namespace std::chrono_literals;
using git::net::CredentialHelper;
using git::net::RememberEntry;
using git::net::RememberKind;
using git::net::RememberOffer;
namespace lb = test::loopback;
using Clock = std::chrono::steady_clock;
using Kind = PromptAnswer::Kind;

const std::string cancel_line = "{\"type\":\"cancel\"}\n";
std::string answer_line(const std::string& v) { return "{\"type\":\"answer\",\"value\":\"" + v + "\"}\n"; }

using answers::credentials;
using answers::simple;
using answers::text_answer;

// A credential store that records what it is asked.
class FakeStore : public git::net::CredentialStore {
 public:
  RememberOffer offer = RememberOffer::offer(CredentialHelper::manager);
  std::optional<std::string> fail_host;  // remember() fails for this host

  RememberOffer helper_status(const std::optional<std::string>& folder, const std::string& host,
                              const std::optional<std::string>& username) override {
    std::lock_guard guard(lock);
    status_calls.push_back({folder, host, username});
    return offer;
  }
  Status remember(const RememberEntry& entry) override {
    std::lock_guard guard(lock);
    remembered.push_back({entry.scheme, entry.host, entry.username, std::string(entry.secret.view()),
                          std::string(git::net::helper_name(entry.helper))});
    if (fail_host && entry.host == *fail_host) return std::unexpected(CommandError::io("disk full"));
    return {};
  }
  struct StatusCall {
    std::optional<std::string> folder;
    std::string host;
    std::optional<std::string> username;
  };
  std::mutex lock;
  std::vector<StatusCall> status_calls;
  std::vector<std::vector<std::string>> remembered;
};

class AskpassServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = server::start(sink, test::vorn_executable());
    ASSERT_TRUE(started) << started.error().message();
    srv = *started;
  }
  void TearDown() override {
    if (srv) srv->shutdown();
  }

  CancelFlag flag() { return std::make_shared<std::atomic<bool>>(false); }
  Registration repo_run(CancelFlag cancel = nullptr) {
    return srv->register_run(PromptTarget::repo("/r", RepoOp::fetch), cancel ? cancel : flag());
  }
  std::string line(const std::string& nonce, const std::string& prompt, std::optional<std::uint32_t> ppid = 100,
                   std::optional<std::string> ssh_mode = std::nullopt) {
    return encode_request({nonce, prompt, std::move(ssh_mode), ppid});
  }
  std::future<std::optional<std::string>> ask(const Registration& reg, const std::string& prompt,
                                              std::optional<std::uint32_t> ppid = 100,
                                              std::optional<std::string> ssh_mode = std::nullopt) {
    std::string request = line(reg.nonce(), prompt, ppid, std::move(ssh_mode));
    return std::async(std::launch::async, [path = srv->socket_path(), request] { return lb::exchange(path, request); });
  }
  Status answer(std::uint32_t id, const PromptAnswer& a) { return server::answer_credential_prompt(srv.get(), id, a); }

  std::shared_ptr<test::RecordingEvents> sink = std::make_shared<test::RecordingEvents>();
  std::shared_ptr<AskpassServer> srv;
};

bool refused_with(const Status& s, ErrorCode code) { return !s && s.error().is(code); }

TEST_F(AskpassServerTest, RealClientGetsTheAnswerAndAWrongNonceIsRefused) {
  test::LogLines log;
  auto reg = repo_run();
  auto answering = std::async(std::launch::async, [&] { return answer(sink->prompt_id(), text_answer("pa55")); });
  auto run_client = [&](const std::string& nonce) {
    return test::run({test::vorn_executable().string(), "Password for 'https://u@h': "}, {},
                     {{"VORN_ASKPASS_PORT", srv->socket_path()}, {"VORN_ASKPASS_NONCE", nonce}});
  };
  test::RunResult ok = run_client(reg.nonce());
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "pa55\n");
  EXPECT_TRUE(answering.get());

  std::string wrong = reg.nonce();
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  test::RunResult refused = run_client(wrong);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(log.count("askpass request refused\x1f" "1"), 1u);
  EXPECT_EQ(sink->count("credential-prompt"), 1u);
}

TEST_F(AskpassServerTest, NoncesAreFreshAndTheEnvironmentNamesTheServer) {
  auto a = repo_run();
  auto b = repo_run();
  EXPECT_TRUE(std::regex_match(a.nonce(), std::regex("[0-9a-f]{64}")));
  EXPECT_NE(a.nonce(), b.nonce());
  using Vars = std::vector<std::pair<std::string, std::string>>;
  std::string exe = test::vorn_executable().string();
  EXPECT_EQ(a.environment(), (Vars{{"GIT_ASKPASS", exe},
                                   {"SSH_ASKPASS", exe},
                                   {"SSH_ASKPASS_REQUIRE", "force"},
                                   {"VORN_ASKPASS_PORT", srv->socket_path()},
                                   {"VORN_ASKPASS_NONCE", a.nonce()}}));
  EXPECT_TRUE(srv->is_registered(a.nonce()));
  a.unregister();
  EXPECT_FALSE(srv->is_registered(a.nonce()));
  EXPECT_TRUE(srv->is_registered(b.nonce()));
}

TEST_F(AskpassServerTest, RefusedRequestsGetNoReply) {
  // Every refusal its own line.
  srv->shutdown();
  server::Options every_line;
  every_line.refusal_log_interval = 0ms;
  srv = *server::start(sink, test::vorn_executable(), every_line);
  test::LogLines log;
  auto reg = repo_run();
  std::string nonce = reg.nonce();
  for (const std::string& other : {nonce.substr(0, 63), nonce + "0", std::string(), std::string(64, 'g')}) {
    EXPECT_EQ(lb::exchange(srv->socket_path(), line(other, "Password: ")), "");
  }
  reg.unregister();
  EXPECT_EQ(lb::exchange(srv->socket_path(), line(nonce, "Password: ")), "");
  EXPECT_EQ(log.count("askpass request refused\x1f" "1"), 5u);
  EXPECT_EQ(sink->count("credential-prompt"), 0u);
}

TEST_F(AskpassServerTest, RequestLineLimitIs8192BytesWithTheLineFeed) {
  auto cancel = flag();
  cancel->store(true);  // a cancelled run answers at once, without a prompt
  auto reg = repo_run(cancel);
  std::string request = line(reg.nonce(), "Password: ");
  request.pop_back();
  std::string exact = request + std::string(8191 - request.size(), ' ') + "\n";
  ASSERT_EQ(exact.size(), 8192u);
  EXPECT_EQ(lb::exchange(srv->socket_path(), exact), cancel_line);
  std::string over = request + std::string(8192 - request.size(), ' ') + "\n";
  EXPECT_EQ(lb::exchange(srv->socket_path(), over), "");
  EXPECT_EQ(lb::exchange(srv->socket_path(), "not json\n"), "");
  EXPECT_EQ(lb::exchange(srv->socket_path(), "{\"nonce\":\"" + reg.nonce() + "\",\"prompt\":\"\xff\"}\n"), "");
  EXPECT_EQ(sink->count("credential-prompt"), 0u);
}

TEST_F(AskpassServerTest, SilentClientIsDroppedAfterTheRequestTimeOut) {
  EXPECT_EQ(server::Options{}.request_timeout, 5s);  // the program's limit
  constexpr auto limit = 300ms;
  server::Options short_limit;
  short_limit.request_timeout = limit;
  auto quick = server::start(sink, test::vorn_executable(), short_limit);
  ASSERT_TRUE(quick) << quick.error().message();
  auto cancel = flag();
  cancel->store(true);  // a cancelled run answers at once, without a prompt
  auto reg = repo_run(cancel);
  std::string request = line(reg.nonce(), "Password: ");
  const std::string partial = "{\"nonce\":";  // an incomplete line

  // The slow client stops halfway on a server with the program's limit; the
  // silent one on the short limit, which drops it without a reply.
  auto slow = lb::connect_to(srv->socket_path());
  ASSERT_FALSE(io::send_all(slow.get(), request.substr(0, partial.size())));
  auto start = Clock::now();
  auto silent = lb::connect_to((*quick)->socket_path());
  ASSERT_FALSE(io::send_all(silent.get(), partial));
  EXPECT_EQ(lb::read_to_end(silent.get()), "");
  // Not before its time (the system counts the receive time-out in timer ticks).
  EXPECT_GE(Clock::now() - start, limit * 9 / 10);

  // Longer than the short limit is still within the program's: the rest of the
  // line is read and answered.
  ASSERT_FALSE(io::send_all(slow.get(), request.substr(partial.size())));
  EXPECT_EQ(lb::read_to_end(slow.get()), cancel_line);
  (*quick)->shutdown();
}

TEST_F(AskpassServerTest, AtMost32ConnectionsAtOnce) {
  // Each open prompt holds its connection; its event comes after the connection
  // was counted. Declared before their run, so that the run's end (which answers
  // them cancel) comes first on any way out.
  std::vector<std::future<std::optional<std::string>>> held;
  auto reg = repo_run();
  auto cancel = flag();
  cancel->store(true);
  auto quick = repo_run(cancel);  // answers at once, without a prompt
  for (int i = 0; i < 32; ++i) held.push_back(ask(reg, "Token " + std::to_string(i) + ": "));
  ASSERT_TRUE(sink->wait_for("credential-prompt", 32));
  ASSERT_EQ(srv->active_connections(), 32u);

  auto start = Clock::now();
  EXPECT_EQ(lb::exchange(srv->socket_path(), line(quick.nonce(), "Password: "), 30s), "");
  EXPECT_LT(Clock::now() - start, 20s);  // the held prompts never end on their own

  // One of the 32 ends.
  std::optional<std::uint32_t> first;
  for (const auto& e : sink->events())
    if (e.name == "credential-prompt" && e.payload["text"] == "Token 0: ") first = e.payload["id"].get<std::uint32_t>();
  ASSERT_TRUE(first);
  ASSERT_TRUE(answer(*first, text_answer("x")));
  EXPECT_EQ(held[0].get(), answer_line("x"));
  // Its place is given back just after its socket closed, so a newcomer may still
  // be turned away in between; one is served once the place is free.
  std::optional<std::string> served;
  for (auto deadline = Clock::now() + 10s; served != cancel_line && Clock::now() < deadline;)
    served = lb::exchange(srv->socket_path(), line(quick.nonce(), "Password: "), 3s);
  EXPECT_EQ(served, cancel_line);

  reg.unregister();
  for (std::size_t i = 1; i < held.size(); ++i) EXPECT_EQ(held[i].get(), cancel_line);
}

TEST_F(AskpassServerTest, PromptEventCarriesTheClassifiedPrompt) {
  auto store = std::make_shared<FakeStore>();
  srv->set_credential_store(store);
  auto reg = repo_run();
  auto reply = ask(reg, "Username for 'https://h.example': ");
  auto event = sink->wait_for("credential-prompt");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload.dump(),
            "{\"id\":1,\"target\":{\"repo\":{\"path\":\"/r\",\"op\":\"fetch\"}},\"kind\":\"username\","
            "\"host\":\"h.example\",\"username\":null,\"keyFile\":null,\"keyType\":null,\"fingerprint\":null,"
            "\"text\":null,\"attempt\":1,\"remember\":{\"kind\":\"offer\",\"helper\":\"manager\"}}");
  ASSERT_TRUE(answer(1, credentials("me", "pw")));
  EXPECT_EQ(reply.get(), answer_line("me"));
  auto closed = sink->wait_for("credential-prompt-closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->payload.dump(), "1");
  ASSERT_EQ(store->status_calls.size(), 1u);
  EXPECT_EQ(store->status_calls[0].folder, "/r");
  EXPECT_EQ(store->status_calls[0].host, "h.example");
  EXPECT_EQ(store->status_calls[0].username, std::nullopt);
}

TEST_F(AskpassServerTest, HostKeyAndPassphraseEvents) {
  auto reg = srv->register_run(PromptTarget::clone(7, "vorn"), flag());
  auto host = ask(reg, "The authenticity of host 'h' can't be established.\nED25519 key fingerprint is SHA256:x.\n");
  auto e = sink->wait_for("credential-prompt");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->payload["target"].dump(), "{\"clone\":{\"id\":7,\"name\":\"vorn\"}}");
  EXPECT_EQ(e->payload["kind"], "hostKey");
  EXPECT_EQ(e->payload["host"], "h");
  EXPECT_EQ(e->payload["keyType"], "ED25519");
  EXPECT_EQ(e->payload["fingerprint"], "SHA256:x");
  EXPECT_EQ(e->payload["remember"].dump(), "{\"kind\":\"unavailable\"}");
  EXPECT_TRUE(refused_with(answer(e->payload["id"], text_answer("yes")), ErrorCode::wrongPromptAnswer));
  EXPECT_TRUE(answer(e->payload["id"], simple(Kind::yes)));
  EXPECT_EQ(host.get(), answer_line("yes"));

  auto pass = ask(reg, "Enter passphrase for key '/k/id': ");
  auto p = sink->wait_for("credential-prompt", 2);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->payload["kind"], "passphrase");
  EXPECT_EQ(p->payload["keyFile"], "/k/id");
  EXPECT_TRUE(refused_with(answer(p->payload["id"], simple(Kind::yes)), ErrorCode::wrongPromptAnswer));
  EXPECT_TRUE(refused_with(answer(p->payload["id"], credentials("u", "s")), ErrorCode::wrongPromptAnswer));
  EXPECT_TRUE(answer(p->payload["id"], text_answer("phrase")));
  EXPECT_EQ(pass.get(), answer_line("phrase"));
}

TEST_F(AskpassServerTest, AnswerRules) {
  auto cancel = flag();
  auto reg = repo_run(cancel);
  auto reply = ask(reg, "Password for 'https://u@h': ");
  std::uint32_t id = sink->prompt_id();
  EXPECT_TRUE(refused_with(answer(id, simple(Kind::yes)), ErrorCode::wrongPromptAnswer));
  EXPECT_TRUE(refused_with(answer(id, credentials("u", "s")), ErrorCode::wrongPromptAnswer));
  EXPECT_TRUE(srv->is_pending(reg.nonce()));  // a wrong kind of answer leaves the prompt open
  EXPECT_TRUE(answer(id, text_answer("right")));
  EXPECT_EQ(reply.get(), answer_line("right"));
  EXPECT_TRUE(refused_with(answer(id, text_answer("again")), ErrorCode::promptGone));
  EXPECT_TRUE(refused_with(answer(999, text_answer("x")), ErrorCode::promptGone));
  EXPECT_TRUE(refused_with(server::answer_credential_prompt(nullptr, id, text_answer("x")), ErrorCode::promptGone));
  EXPECT_FALSE(cancel->load());

  auto cancelled = ask(reg, "Password for 'https://u@h': ");
  std::uint32_t second = sink->prompt_id(2);
  EXPECT_TRUE(answer(second, simple(Kind::cancel)));
  EXPECT_EQ(cancelled.get(), cancel_line);
  EXPECT_TRUE(cancel->load());  // cancelling a prompt stops the whole operation
  EXPECT_EQ(sink->count("credential-prompt-closed"), 2u);
}

TEST_F(AskpassServerTest, PromptAnswerReadingIsStrict) {
  auto parsed = parse_prompt_answer(nlohmann::json::parse(R"({"kind":"credentials","username":"u","secret":"s","remember":true})"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->kind, Kind::credentials);
  EXPECT_EQ(parsed->username, "u");
  EXPECT_EQ(parsed->secret.view(), "s");
  EXPECT_TRUE(parsed->remember);
  EXPECT_EQ(parse_prompt_answer(nlohmann::json::parse(R"({"kind":"text","secret":"","remember":false})"))->kind,
            Kind::text);
  EXPECT_EQ(parse_prompt_answer(nlohmann::json::parse(R"({"kind":"yes"})"))->kind, Kind::yes);
  EXPECT_EQ(parse_prompt_answer(nlohmann::json::parse(R"({"kind":"cancel","extra":1})"))->kind, Kind::cancel);
  for (const char* bad : {R"({"kind":"credentials","username":"u","secret":"s"})",
                          R"({"kind":"credentials","username":1,"secret":"s","remember":true})",
                          R"({"kind":"text","secret":"s","remember":"yes"})", R"({"kind":"text","remember":true})",
                          R"({"kind":"no"})", R"({"secret":"s"})", R"("cancel")", "null"}) {
    EXPECT_FALSE(parse_prompt_answer(nlohmann::json::parse(bad))) << bad;
  }
}

TEST_F(AskpassServerTest, AttemptsCountPerPromptTextAndAskingProcess) {
  auto reg = repo_run();
  auto attempt_of = [&](const std::string& prompt, std::optional<std::uint32_t> ppid, std::size_t n) {
    auto reply = ask(reg, prompt, ppid);
    auto e = sink->wait_for("credential-prompt", n);
    EXPECT_TRUE(answer(e->payload["id"], text_answer("x")));
    reply.get();
    return e->payload["attempt"].get<int>();
  };
  EXPECT_EQ(attempt_of("Token: ", 1, 1), 1);
  EXPECT_EQ(attempt_of("Token: ", 1, 2), 2);
  EXPECT_EQ(attempt_of("Token: ", 1, 3), 3);
  EXPECT_EQ(attempt_of("Other: ", 1, 4), 1);
  EXPECT_EQ(attempt_of("Token: ", 2, 5), 1);
  reg.unregister();
  auto fresh = repo_run();
  auto reply = ask(fresh, "Token: ", 1);
  auto e = sink->wait_for("credential-prompt", 6);
  EXPECT_EQ(e->payload["attempt"], 1);
  EXPECT_TRUE(answer(e->payload["id"], text_answer("x")));
  reply.get();
}

TEST_F(AskpassServerTest, TwoPromptsOfOneRunAtOnce) {
  auto reg = repo_run();
  auto first = ask(reg, "First: ");
  auto second = ask(reg, "Second: ");
  auto a = sink->wait_for("credential-prompt", 1);
  auto b = sink->wait_for("credential-prompt", 2);
  ASSERT_TRUE(a && b);
  auto id_of = [&](const std::string& text) {
    return a->payload["text"] == text ? a->payload["id"].get<std::uint32_t>() : b->payload["id"].get<std::uint32_t>();
  };
  EXPECT_TRUE(answer(id_of("Second: "), text_answer("two")));
  EXPECT_EQ(second.get(), answer_line("two"));
  EXPECT_TRUE(answer(id_of("First: "), text_answer("one")));
  EXPECT_EQ(first.get(), answer_line("one"));
}

TEST_F(AskpassServerTest, FollowUpPasswordIsAnsweredOnceFromTheCredentials) {
  auto reg = repo_run();
  auto user = ask(reg, "Username for 'https://h': ", 100);
  EXPECT_TRUE(answer(sink->prompt_id(), credentials("me", "s3cret")));
  EXPECT_EQ(user.get(), answer_line("me"));
  EXPECT_EQ(ask(reg, "Password for 'https://me@h': ", 100).get(), answer_line("s3cret"));
  EXPECT_EQ(sink->count("credential-prompt"), 1u);
  // Taken once: asked again, the password goes to the user.
  auto again = ask(reg, "Password for 'https://me@h': ", 100);
  EXPECT_TRUE(answer(sink->prompt_id(2), text_answer("typed")));
  EXPECT_EQ(again.get(), answer_line("typed"));
}

TEST_F(AskpassServerTest, KeptCredentialsAnswerOnlyTheSameProcessSchemeHostAndUser) {
  struct Case {
    const char* name;
    std::string prompt;
    std::optional<std::uint32_t> ppid;
    std::optional<std::string> ssh_mode;
  };
  const Case cases[] = {
      {"other asking process", "Password for 'https://me@h': ", 101, {}},
      {"no asking process", "Password for 'https://me@h': ", std::nullopt, {}},
      {"other host", "Password for 'https://me@h2': ", 100, {}},
      {"other port", "Password for 'https://me@h:444': ", 100, {}},
      {"other scheme", "Password for 'http://me@h': ", 100, {}},
      {"other user", "Password for 'https://you@h': ", 100, {}},
      {"no user", "Password for 'https://h': ", 100, {}},
      {"from ssh", "Password for 'https://me@h': ", 100, "confirm"},
  };
  std::size_t prompts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reg = repo_run();
    auto user = ask(reg, "Username for 'https://h': ", 100);
    EXPECT_TRUE(answer(sink->prompt_id(++prompts), credentials("me", "s3cret")));
    user.get();
    auto password = ask(reg, c.prompt, c.ppid, c.ssh_mode);
    auto e = sink->wait_for("credential-prompt", ++prompts, 5s);
    ASSERT_TRUE(e) << "the password prompt must reach the user";
    EXPECT_TRUE(answer(e->payload["id"], text_answer("typed")));
    EXPECT_EQ(password.get(), answer_line("typed"));
  }
}

TEST_F(AskpassServerTest, RememberedCredentialIsStoredOnceAfterSuccess) {
  auto store = std::make_shared<FakeStore>();
  srv->set_credential_store(store);
  auto reg = repo_run();
  for (int round = 0; round < 2; ++round) {
    auto user = ask(reg, "Username for 'https://h': ");
    EXPECT_TRUE(answer(sink->prompt_id(round + 1), credentials("me", "s3cret", true)));
    user.get();
    EXPECT_EQ(ask(reg, "Password for 'https://me@h': ").get(), answer_line("s3cret"));
  }
  reg.remember(true);
  ASSERT_EQ(store->remembered.size(), 1u);
  EXPECT_EQ(store->remembered[0], (std::vector<std::string>{"https", "h", "me", "s3cret", "manager"}));
}

TEST_F(AskpassServerTest, RememberFollowsTheOfferTheAnswerAndTheOutcome) {
  struct Case {
    const char* name;
    RememberOffer offer;
    bool remember;
    bool succeeded;
    std::size_t stored;
  };
  const Case cases[] = {
      {"offered and ticked", RememberOffer::offer(CredentialHelper::manager), true, true, 1},
      {"not ticked", RememberOffer::offer(CredentialHelper::manager), false, true, 0},
      {"run failed", RememberOffer::offer(CredentialHelper::manager), true, false, 0},
      {"own helper", RememberOffer::by_helper(CredentialHelper::store), true, true, 0},
      {"unavailable", RememberOffer::unavailable(), true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<FakeStore>();
    store->offer = c.offer;
    sink = std::make_shared<test::RecordingEvents>();
    srv->shutdown();
    srv = *server::start(sink, test::vorn_executable());
    srv->set_credential_store(store);
    auto reg = repo_run();
    auto reply = ask(reg, "Password for 'https://me@h': ");
    EXPECT_TRUE(answer(sink->prompt_id(), text_answer("s3cret", c.remember)));
    reply.get();
    reg.remember(c.succeeded);
    EXPECT_EQ(store->remembered.size(), c.stored);
  }
}

TEST_F(AskpassServerTest, RememberFailureIsLoggedAndTheNextEntryTried) {
  test::LogLines log;
  auto store = std::make_shared<FakeStore>();
  store->fail_host = "a";
  srv->set_credential_store(store);
  auto reg = repo_run();
  for (std::string host : {"a", "b"}) {
    auto reply = ask(reg, "Password for 'https://me@" + host + "': ");
    EXPECT_TRUE(answer(sink->prompt_id(host == "a" ? 1 : 2), text_answer("s", true)));
    reply.get();
  }
  reg.remember(true);
  ASSERT_EQ(store->remembered.size(), 2u);
  EXPECT_EQ(store->remembered[1][1], "b");
  EXPECT_EQ(log.count("remember failed\x1fio"), 1u);
}

TEST_F(AskpassServerTest, OffersNeedHttpsAUserForSecretsAndAStore) {
  auto store = std::make_shared<FakeStore>();
  struct Case {
    std::string prompt;
    std::optional<std::string> ssh_mode;
    const char* remember;
  };
  const Case cases[] = {
      {"Password for 'http://me@h': ", {}, "unavailable"},
      {"Password for 'https://h': ", {}, "unavailable"},
      {"Enter passphrase for key '/k': ", {}, "unavailable"},
      {"The authenticity of host 'h' can't be established.", {}, "unavailable"},
      {"Username for 'h': ", {}, "unavailable"},
      {"Password for 'https://me@h': ", {}, "offer"},
      {"Username for 'https://h': ", {}, "offer"},
  };
  auto reg = repo_run();
  std::size_t n = 0;
  // Without a store every offer is unavailable.
  auto before = ask(reg, "Username for 'https://h': ");
  EXPECT_EQ(sink->wait_for("credential-prompt", ++n)->payload["remember"]["kind"], "unavailable");
  EXPECT_TRUE(answer(sink->prompt_id(n), credentials("u", "s")));
  before.get();
  srv->set_credential_store(store);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    auto run = repo_run();  // a cancel answer stops its run
    auto reply = ask(run, c.prompt);
    auto e = sink->wait_for("credential-prompt", ++n);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->payload["remember"]["kind"], c.remember);
    EXPECT_TRUE(answer(e->payload["id"], simple(Kind::cancel)));
    reply.get();
  }
  EXPECT_EQ(store->status_calls.size(), 2u);
}

TEST_F(AskpassServerTest, CancelledOrEndedRunClosesItsOpenPrompt) {
  auto cancel = flag();
  auto reg = repo_run(cancel);
  auto reply = ask(reg, "Password for 'https://u@h': ");
  std::uint32_t id = sink->prompt_id();
  auto start = Clock::now();
  cancel->store(true);
  EXPECT_EQ(reply.get(), cancel_line);
  EXPECT_LT(Clock::now() - start, 20s);  // the prompt never ends on its own
  EXPECT_EQ(sink->wait_for("credential-prompt-closed")->payload, id);
  EXPECT_TRUE(refused_with(answer(id, text_answer("late")), ErrorCode::promptGone));
  // Further prompts of a cancelled run are refused without reaching the user.
  EXPECT_EQ(ask(reg, "Password for 'https://u@h': ").get(), cancel_line);
  EXPECT_EQ(sink->count("credential-prompt"), 1u);

  auto other = repo_run();
  auto open = ask(other, "Token: ");
  std::uint32_t second = sink->prompt_id(2);
  other.unregister();
  EXPECT_EQ(open.get(), cancel_line);
  EXPECT_EQ(sink->wait_for("credential-prompt-closed", 2)->payload, second);
  EXPECT_TRUE(refused_with(answer(second, text_answer("late")), ErrorCode::promptGone));
}

TEST_F(AskpassServerTest, NoticesAnswerAtOnceAndCloseWhenTheRunEnds) {
  auto reg = repo_run();
  EXPECT_EQ(ask(reg, "Confirm user presence for key ED25519 SHA256:x", 100, "none").get(), answer_line(""));
  auto e = sink->wait_for("credential-prompt");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->payload["kind"], "notice");
  EXPECT_EQ(e->payload["text"], "Confirm user presence for key ED25519 SHA256:x");
  std::uint32_t id = e->payload["id"];
  EXPECT_TRUE(refused_with(answer(id, simple(Kind::cancel)), ErrorCode::promptGone));
  EXPECT_EQ(sink->count("credential-prompt-closed"), 0u);
  reg.unregister();
  EXPECT_EQ(sink->count("credential-prompt-closed"), 1u);
  EXPECT_EQ(sink->events().back().payload, id);
}

TEST_F(AskpassServerTest, WaitNoticeIsAnnouncedAndWithdrawnOnce) {
  auto reg = repo_run();
  reg.announce_wait(false);
  EXPECT_EQ(sink->count("credential-wait"), 0u);
  reg.announce_wait(true);
  reg.announce_wait(true);
  ASSERT_EQ(sink->count("credential-wait"), 1u);
  EXPECT_EQ(sink->events().back().payload.dump(),
            "{\"target\":{\"repo\":{\"path\":\"/r\",\"op\":\"fetch\"}},\"waiting\":true}");
  reg.announce_wait(false);
  reg.announce_wait(false);
  ASSERT_EQ(sink->count("credential-wait"), 2u);
  EXPECT_EQ(sink->events().back().payload["waiting"], false);
  reg.unregister();
  EXPECT_EQ(sink->count("credential-wait"), 2u);

  // A notice that is still out is withdrawn when the run ends.
  auto other = srv->register_run(PromptTarget::clone(3, "c"), flag());
  other.announce_wait(true);
  other.unregister();
  ASSERT_EQ(sink->count("credential-wait"), 4u);
  EXPECT_EQ(sink->events().back().payload.dump(), "{\"target\":{\"clone\":{\"id\":3,\"name\":\"c\"}},\"waiting\":false}");
}

TEST_F(AskpassServerTest, PromptTextsAndSecretsAreNeverLogged) {
  logging::detailed_logs = true;
  test::LogLines log;
  auto store = std::make_shared<FakeStore>();
  srv->set_credential_store(store);
  auto reg = repo_run();
  auto user = ask(reg, "Username for 'https://h-marker': ");
  EXPECT_TRUE(answer(sink->prompt_id(1), credentials("user-marker", "secret-marker", true)));
  user.get();
  ask(reg, "Password for 'https://user-marker@h-marker': ").get();
  auto token = ask(reg, "Token-marker: ");
  EXPECT_TRUE(answer(sink->prompt_id(2), text_answer("token-secret-marker")));
  token.get();
  auto dropped = ask(reg, "Other-marker: ");
  EXPECT_TRUE(answer(sink->prompt_id(3), simple(Kind::cancel)));
  dropped.get();
  store->fail_host = "h-marker";
  reg.remember(true);
  logging::detailed_logs = false;

  auto lines = log.lines();
  EXPECT_EQ(log.count("prompt opened\x1fusername"), 1u);
  EXPECT_EQ(log.count("prompt opened\x1fsecret"), 2u);
  EXPECT_EQ(log.count("prompt answered"), 2u);
  EXPECT_EQ(log.count("prompt cancelled"), 1u);
  EXPECT_EQ(log.count("remember failed\x1fio"), 1u);
  for (const auto& [level, text] : lines) EXPECT_EQ(text.find("marker"), std::string::npos) << text;
}

}  // namespace
}  // namespace vorn::askpass
