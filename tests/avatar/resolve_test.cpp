/*
 * Runs the avatar lookup end to end against a loopback server that plays GitHub and Gravatar, then
 * tests request merging and the thread pool on their own. A test sets reply functions, asks
 * through call or one, and compares the answer, the cache file and the requests that the server
 * saw. Both clocks belong to the fixture, so expiry and waiting times are reached by moving a
 * value. Gates hold a reply back, which lets a test act while a request is in the air.
 */
#include "avatar/resolve.hpp"

#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "avatar/disk.hpp"
#include "git/github/hosts.hpp"
#include "support/fake_http_server.hpp"
#include "support/fixtures.hpp"
#include "support/log_lines.hpp"

namespace vorn::test {
namespace {

namespace resolve = avatar::resolve;
using avatar::AvatarResult;
using namespace std::chrono_literals;
using namespace std::string_literals;
using json = nlohmann::json;

const std::string png = "\x89PNG\r\n\x1A\nbody"s;
const std::string png_url = avatar::fetch::data_url("image/png", png);
const std::string sha_a(40, 'a'), sha_b(40, 'b'), sha_c(40, 'c');

// The saved login and the token, counted; no git and no helper run.
class CountingCredentials : public github::token::GithubCredentials {
 public:
  explicit CountingCredentials(git::NetOps& ops) : GithubCredentials(ops, "/") {}
  Result<std::optional<std::string>> saved_username() override { return std::optional<std::string>{}; }
  Result<std::optional<secret::SecretString>> token_for(std::optional<std::string_view>) override {
    // Counts before looking at the token, so an ask that finds none is counted too.
    ++asked;
    if (!token) return std::optional<secret::SecretString>{};
    return std::optional<secret::SecretString>{secret::SecretString(*token)};
  }
  std::optional<std::string> token = "tok";
  int asked = 0;
};

// Holds every reply of a path until opened.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  void wait() {
    std::unique_lock g(lock);
    // The flag stays set after a release, so replies that come later pass straight through.
    changed.wait(g, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard g(lock);
      open = true;
    }
    changed.notify_all();
  }
};

// A fake GitHub (GraphQL, avatar host) and Gravatar on one loopback server, a cache
// folder, clocks the test moves, and a repository whose origin is on GitHub.
class Avatars : public ::testing::Test {
 protected:
  // Members are built in declaration order: the server before the endpoints that need its address,
  // the cache folder and the clocks before the state whose config uses them. The handler is set in
  // the body, once the reply functions and the gates it reads exist.
  Avatars() : scoped_(endpoints(server_.base())), state_(config(), true), creds_(net_) {
    repo_.git({"remote", "add", "origin", "https://github.com/o/r.git"});
    server_.set_handler([this](const HttpRequest& r) { return route(r); });
  }
  ~Avatars() override {
    // Runs before the members are destroyed. A reply still held when a test ends early would
    // otherwise keep waiting on its gate.
    for (auto& g : gates_) g.second->release();
  }
  static github::hosts::Endpoints endpoints(const std::string& base) {
    // Fields not replaced below keep their public values. The avatar host gets the bare base and
    // Gravatar a path below it, which is how route can tell them apart on one server.
    auto e = github::hosts::public_endpoints();
    e.api_base = base;
    e.graphql_url = base + "/graphql";
    e.avatar_base = base;
    e.gravatar_base = base + "/avatar";
    return e;
  }
  avatar::AvatarsState::Config config() {
    auto c = avatar::AvatarsState::at(cache_ / "avatars");
    // The long limit leaves a reply held at a gate time to be released before the client gives up.
    c.client = http::agent().with_time_limit(120s);
    c.clock = [this] { return now_.load(); };
    c.monotonic = [this] { return mono_.load(); };
    return c;
  }

  // The gate comes first, so it holds the reply back whichever function makes it. The map is read
  // without a lock, so a test must make its gates before it sends requests. A path that is neither
  // GraphQL's nor Gravatar's counts as the avatar host's.
  HttpResponse route(const HttpRequest& r) {
    if (auto it = gates_.find(r.path); it != gates_.end()) it->second->wait();
    if (r.path == "/graphql") return graphql_(r);
    if (r.path.starts_with("/avatar/")) return gravatar_(r);
    return avatar_host_(r);
  }
  static HttpResponse image(const std::string& bytes = png) { return {200, "Content-Type: image/png\r\n", bytes, {}}; }
  static HttpResponse status(int code) { return {code, {}, {}, {}}; }
  // A GraphQL reply whose commits c0.. have these users (JSON texts).
  static HttpResponse users(const std::vector<std::string>& users, const std::string& extra = {}) {
    // One text of null gives the repository {"c0":{"author":{"user":null}}}. The extra text lands
    // after the data object, so it must begin with its own comma.
    std::string repo;
    for (std::size_t i = 0; i < users.size(); ++i)
      repo += (i ? "," : "") + ("\"c" + std::to_string(i) + "\":{\"author\":{\"user\":" + users[i] + "}}");
    return HttpResponse::json("{\"data\":{\"repository\":{" + repo + "}}" + extra + "}");
  }

  // Without a path the fixture's own repository is used, whose origin names owner o and repository
  // r.
  Result<std::vector<resolve::AvatarAnswer>> call(const std::vector<resolve::AvatarRequest>& reqs,
                                                  std::optional<std::string> path = std::nullopt) {
    return resolve::resolve(state_, creds_, path.value_or(repo_.path().string()), reqs);
  }
  AvatarResult one(const std::string& email, std::optional<std::string> sha = std::nullopt) {
    auto answers = call({{email, std::move(sha)}});
    EXPECT_TRUE(answers.has_value());
    // ASSERT macros cannot be used in a function that returns a value, so a missing answer becomes
    // a retry.
    if (!answers || answers->size() != 1) return AvatarResult::retry();
    return answers->front().result;
  }
  fs::path file(const std::string& email) const { return cache_ / "avatars" / avatar::disk::cache_name(email); }
  // Targets carry the query string, unlike the paths that route and the gates go by.
  std::vector<std::string> targets(std::string_view prefix = "/") const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests())
      if (r.target.starts_with(prefix)) out.push_back(r.target);
    return out;
  }
  Gate& gate(const std::string& path) {
    // Made closed at first use. The map owns the gate, so the reference stays good as long as the
    // fixture lives.
    auto& g = gates_[path];
    if (!g) g = std::make_unique<Gate>();
    return *g;
  }

  FakeHttpServer server_;
  github::hosts::testing::ScopedEndpoints scoped_;
  TempDir cache_;
  // Atomic because other threads may read the clocks while a test moves them.
  std::atomic<avatar::WallTime> now_{std::chrono::file_clock::now()};
  std::atomic<avatar::MonoTime> mono_{std::chrono::steady_clock::now()};
  avatar::AvatarsState state_;
  git::NetOps net_;
  CountingCredentials creds_;
  GitRepo repo_;
  std::map<std::string, std::unique_ptr<Gate>> gates_;
  // With these defaults an ordinary address meets a 404 at Gravatar and a no-reply address gets a
  // picture; a test replaces just the functions it is about.
  std::function<HttpResponse(const HttpRequest&)> graphql_ = [](const HttpRequest&) { return users({}); };
  std::function<HttpResponse(const HttpRequest&)> gravatar_ = [](const HttpRequest&) { return status(404); };
  std::function<HttpResponse(const HttpRequest&)> avatar_host_ = [](const HttpRequest&) { return image(); };
};

// Digits before the plus sign become a path under /u/, and an address without them goes by its
// name. The complete list of targets shows one request per address and none to Gravatar or
// GraphQL.
TEST_F(Avatars, NoReplyAddressesAskTheAvatarHostOnce) {
  struct Case {
    std::string email, target;
  } cases[] = {{"12345+dev-1@users.noreply.github.com", "/u/12345?s=64"}, {"dev-1@users.noreply.github.com", "/dev-1?s=64"}};
  for (const auto& c : cases) {
    EXPECT_EQ(one(c.email), AvatarResult::image(png_url)) << c.email;
    EXPECT_EQ(read_file(file(c.email)), png) << c.email;
  }
  EXPECT_EQ(targets(), (std::vector<std::string>{"/u/12345?s=64", "/dev-1?s=64"}));
}

TEST_F(Avatars, OtherLocalPartsAndDomainsGoToGravatarOnly) {
  // In turn: no digits, a letter among the digits, no name, an underscore, a second plus sign,
  // nothing at all. Each falls outside the two forms that the avatar host serves.
  for (const std::string local : {"+dev-1", "12a+dev-1", "12345+", "dev_1", "12345+dev+1", ""})
    EXPECT_EQ(one(local + "@users.noreply.github.com"), AvatarResult::miss(false)) << local;
  // The domain is compared as it stands; entries_of is where addresses get lower-cased.
  EXPECT_EQ(avatar::fetch::noreply_url("dev-1@USERS.NOREPLY.GITHUB.COM", "http://x"), std::nullopt);
  EXPECT_EQ(targets().size(), 6u);
  EXPECT_EQ(targets("/avatar/").size(), 6u);
  // The Gravatar path uses the same SHA-256 name as the cache file, and d=404 asks for a 404 in
  // place of a default picture.
  EXPECT_EQ(targets("/avatar/" + avatar::disk::cache_name("dev_1@users.noreply.github.com") + "?s=64&d=404").size(), 1u);
}

TEST_F(Avatars, OneLookupAsksForEveryCommitInJobOrder) {
  auto answers = call({{"a@x", sha_a}, {"b@x", sha_b}, {"c@x", sha_c}});
  ASSERT_TRUE(answers);
  auto posts = server_.requests_to("/graphql");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  auto body = json::parse(posts[0].body);
  EXPECT_EQ(body["variables"], (json{{"owner", "o"}, {"repo", "r"}}));
  std::string alias = "{... on Commit{author{user{avatarUrl(size:64)}}}}";
  // The aliases c0, c1 and c2 follow the order of the requests, so a reply can be matched back to
  // its commits; users builds replies with the same names.
  EXPECT_EQ(body["query"], "query($owner:String!,$repo:String!){repository(owner:$owner,name:$repo){c0:object(oid:\"" + sha_a +
                               "\")" + alias + "c1:object(oid:\"" + sha_b + "\")" + alias + "c2:object(oid:\"" + sha_c +
                               "\")" + alias + "}}");
  // The first space in the body must be the one right after the three dots, so no JSON formatting
  // has put a space ahead of it.
  EXPECT_EQ(posts[0].body.find(' '), posts[0].body.find("... on") + 3) << "compact JSON";
}

// A plain null user is a final answer from GitHub: the miss is flagged as tried and stored as an
// empty file. With errors beside it the answer is in doubt, so the miss is stored as n. A failed
// or odd reply stores nothing and ends as a retry, although Gravatar was asked and had no picture.
TEST_F(Avatars, WhatTheCommitLookupSays) {
  struct Case {
    const char* name;
    HttpResponse reply;
    AvatarResult result;
    std::optional<std::string> file;
    std::size_t gravatar_asks;
  };
  const std::string url = "\"" + server_.base() + "/pic/1?s=64\"";
  const Case cases[] = {
      {"avatar URL", users({"{\"avatarUrl\":" + url + "}"}), AvatarResult::image(png_url), png, 0},
      {"no user", users({"null"}), AvatarResult::miss(true), "", 1},
      {"no user with errors", users({"null"}, ",\"errors\":[{}]"), AvatarResult::miss(false), "n", 1},
      {"no repository with errors", HttpResponse::json(R"({"data":{"repository":null},"errors":[{}]})"), AvatarResult::miss(false), "n", 1},
      {"server failure", status(502), AvatarResult::retry(), std::nullopt, 1},
      {"odd body", HttpResponse::json(R"({"data":{}})"), AvatarResult::retry(), std::nullopt, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new address per case keeps one case's cached answer out of the next.
    const std::string email = "e" + std::to_string(n++) + "@x";
    graphql_ = [&](const HttpRequest&) { return c.reply; };
    const auto before = targets("/avatar/").size();
    EXPECT_EQ(one(email, sha_a), c.result) << c.name;
    EXPECT_EQ(targets("/avatar/").size() - before, c.gravatar_asks) << c.name;
    if (c.file) { EXPECT_EQ(read_file(file(email)), *c.file) << c.name; }
    else { EXPECT_FALSE(fs::exists(file(email))) << c.name; }
  }
  EXPECT_EQ(targets("/pic/").size(), 1u);
}

// Both requests share one lookup, so the 401 costs one request and one log line but gives two
// misses. The block runs on the monotonic clock: at 599 seconds not even the token is asked for,
// at 600 both the token and GitHub are asked again.
TEST_F(Avatars, AnUnauthorisedLookupBlocksTheLoginForTenMinutes) {
  graphql_ = [](const HttpRequest&) { return status(401); };
  LogLines logs;
  auto first = call({{"a@x", sha_a}, {"b@x", sha_b}});
  ASSERT_TRUE(first);
  for (const auto& a : *first) EXPECT_EQ(a.result, AvatarResult::miss(false)) << a.email;
  EXPECT_EQ(logs.count("avatar GitHub lookup failed\x1Funauthorized"), 1);
  EXPECT_EQ(server_.requests_to("/graphql").size(), 1u);
  EXPECT_EQ(creds_.asked, 1);

  mono_ = mono_.load() + 599s;
  EXPECT_EQ(one("c@x", sha_c), AvatarResult::miss(false));
  EXPECT_EQ(creds_.asked, 1);
  EXPECT_EQ(server_.requests_to("/graphql").size(), 1u);

  mono_ = mono_.load() + 1s;
  (void)one("d@x", sha_c);
  EXPECT_EQ(creds_.asked, 2);
  EXPECT_EQ(server_.requests_to("/graphql").size(), 2u);
}

TEST_F(Avatars, WithoutATokenTheLookupWaitsBeforeAskingAgain) {
  // Having no token starts the same wait as a 401: one ask at the start, none at 599 seconds, the
  // second at 600. GraphQL sees no request, since there is no token to send with it.
  creds_.token.reset();
  EXPECT_EQ(one("a@x", sha_a), AvatarResult::miss(false));
  mono_ = mono_.load() + 599s;
  EXPECT_EQ(one("b@x", sha_a), AvatarResult::miss(false));
  EXPECT_EQ(creds_.asked, 1);
  mono_ = mono_.load() + 1s;
  (void)one("c@x", sha_a);
  EXPECT_EQ(creds_.asked, 2);
  EXPECT_TRUE(server_.requests_to("/graphql").empty());
}

TEST_F(Avatars, GravatarReplies) {
  // png has 12 bytes, so 65,524 fillers reach the limit of 65,536 exactly.
  const std::string big = png + std::string(65'536 - png.size(), 'x');
  struct Case {
    const char* name;
    HttpResponse reply;
    AvatarResult result;
    std::optional<std::string> file;
  };
  // 404 and 410 mean that there is no picture, and a body that is too large or not an image is
  // treated alike: these misses are stored as n. The other failing statuses say nothing about the
  // picture, so no file is written and a later call can ask afresh.
  const Case cases[] = {
      {"404", status(404), AvatarResult::miss(false), "n"},
      {"410", status(410), AvatarResult::miss(false), "n"},
      {"401", status(401), AvatarResult::retry(), std::nullopt},
      {"408", status(408), AvatarResult::retry(), std::nullopt},
      {"429", status(429), AvatarResult::retry(), std::nullopt},
      {"500", status(500), AvatarResult::retry(), std::nullopt},
      {"503", status(503), AvatarResult::retry(), std::nullopt},
      {"HTML", {200, "Content-Type: text/html\r\n", "<html></html>", {}}, AvatarResult::miss(false), "n"},
      {"65,537 bytes", image(big + "x"), AvatarResult::miss(false), "n"},
      {"65,536 bytes", image(big), AvatarResult::image(avatar::fetch::data_url("image/png", big)), big},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string email = "g" + std::to_string(n++) + "@x";
    gravatar_ = [&](const HttpRequest&) { return c.reply; };
    // Each case is a call of its own. The HTML case comes after five failures and still reaches
    // Gravatar, so a failure is not held against the host in later calls.
    EXPECT_EQ(one(email), c.result) << c.name;
    if (c.file) { EXPECT_EQ(read_file(file(email)), *c.file) << c.name; }
    else { EXPECT_FALSE(fs::exists(file(email))) << c.name; }
  }
}

TEST_F(Avatars, AFailedHostIsNotAskedAgainInTheCall) {
  avatar::fetch::HostFlags flags;
  auto refused = "http://127.0.0.1:" + std::to_string(FakeHttpServer::closed_port()) + "/avatar/x";
  EXPECT_EQ(avatar::fetch::fetch_image(state_.client, refused, flags, flags.gravatar).kind, avatar::fetch::FetchOutcome::Kind::retry);
  EXPECT_TRUE(flags.is_set(flags.gravatar));
  // This address would work, but the flag set by the refusal ends the fetch before a request is
  // made, as the list of targets below proves. The avatar host has a flag of its own and is still
  // asked.
  EXPECT_EQ(avatar::fetch::fetch_image(state_.client, server_.base() + "/avatar/y", flags, flags.gravatar).kind,
            avatar::fetch::FetchOutcome::Kind::retry);
  EXPECT_EQ(avatar::fetch::fetch_image(state_.client, server_.base() + "/u/1?s=64", flags, flags.avatarHost).kind,
            avatar::fetch::FetchOutcome::Kind::image);
  EXPECT_EQ(targets(), std::vector<std::string>{"/u/1?s=64"});
}

TEST_F(Avatars, RefusedGravatarAnswersRetryWhileTheAvatarHostGoesOn) {
  auto e = endpoints(server_.base());
  e.gravatar_base = "http://127.0.0.1:" + std::to_string(FakeHttpServer::closed_port()) + "/avatar";
  github::hosts::testing::ScopedEndpoints refused(e);
  avatar::AvatarsState state(config(), true);
  // The answers come back in request order. None of these requests names a commit, so the path
  // needs no repository behind it.
  auto answers = resolve::resolve(state, creds_, "/nowhere", {{"a@x", {}}, {"b@x", {}}, {"7+dev@users.noreply.github.com", {}}});
  ASSERT_TRUE(answers);
  EXPECT_EQ(answers->at(0).result, AvatarResult::retry());
  EXPECT_EQ(answers->at(1).result, AvatarResult::retry());
  EXPECT_EQ(answers->at(2).result, AvatarResult::image(png_url));
}

TEST_F(Avatars, TwoCallsForOneEmailMakeOneRequest) {
  gravatar_ = [](const HttpRequest&) { return image(); };
  Gate& held = gate("/avatar/" + avatar::disk::cache_name("a@x"));
  auto first = std::async(std::launch::async, [&] { return one("a@x"); });
  // Makes sure that the first call has its request at the server before the second call begins.
  ASSERT_TRUE(server_.wait_in_flight(1));
  auto second = std::async(std::launch::async, [&] { return one("a@x"); });
  // The second call holds the first one's slot once it waits for it.
  for (;;) {
    {
      // Let go before the yield, so that the second call can get in and join.
      std::lock_guard g(state_.in_flight_lock);
      auto it = state_.in_flight.find("a@x");
      ASSERT_NE(it, state_.in_flight.end());
      // Three owners are the map and the two calls. Opening the gate sooner could let the second
      // call find a finished answer in the cache, which would prove nothing about sharing a
      // request.
      if (it->second.use_count() >= 3) break;
    }
    std::this_thread::yield();
  }
  held.release();
  EXPECT_EQ(first.get(), AvatarResult::image(png_url));
  EXPECT_EQ(second.get(), AvatarResult::image(png_url));
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(Avatars, AStaleImageIsTheFallback) {
  struct Case {
    const char* name;
    std::optional<std::string> sha;
    std::function<HttpResponse(const HttpRequest&)> graphql, gravatar;
    AvatarResult result;
    std::string file;
  };
  // Without a commit there is nothing to ask GitHub about, so a Gravatar miss or failure leaves
  // the old picture as the answer. Once GitHub says that the commit has no user, the miss wins and
  // an empty file replaces the picture.
  const Case cases[] = {
      {"gravatar 404, no sha", std::nullopt, graphql_, [](auto&) { return status(404); }, AvatarResult::image(png_url), png},
      {"no GitHub user", sha_a, [](auto&) { return users({"null"}); }, [](auto&) { return status(404); }, AvatarResult::miss(true), ""},
      {"gravatar failing", std::nullopt, graphql_, [](auto&) { return status(503); }, AvatarResult::image(png_url), png},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string email = "s" + std::to_string(n++) + "@x";
    fs::create_directories(cache_ / "avatars");
    write_file(file(email), png);
    // Eight days, one past the week for which a picture is fresh.
    const auto written = now_.load() - 8 * 24h;
    fs::last_write_time(file(email), written);
    graphql_ = c.graphql;
    gravatar_ = c.gravatar;
    EXPECT_EQ(one(email, c.sha), c.result) << c.name;
    EXPECT_EQ(read_file(file(email)), c.file) << c.name;
    // The write time must not move, or the old picture would pass as fresh again.
    if (c.file == png) { EXPECT_EQ(fs::last_write_time(file(email)), written) << c.name; }
  }
}

// An empty file says that GitHub was already tried, so it answers by itself. An n file leaves that
// open: with a commit at hand it costs two requests, one to GraphQL and one to Gravatar, and
// without a commit it answers at once.
TEST_F(Avatars, FreshMissFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> sha;
    AvatarResult result;
    std::size_t requests;
  } cases[] = {
      {"empty, with a sha", "", sha_a, AvatarResult::miss(true), 0},
      {"n, with a sha and a GitHub remote", "n", sha_a, AvatarResult::miss(false), 2},
      {"n, no sha", "n", std::nullopt, AvatarResult::miss(false), 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string email = "f" + std::to_string(n++) + "@x";
    fs::create_directories(cache_ / "avatars");
    write_file(file(email), c.bytes);
    fs::last_write_time(file(email), now_.load() - 1h);
    const auto before = server_.requests().size();
    EXPECT_EQ(one(email, c.sha), c.result) << c.name;
    EXPECT_EQ(server_.requests().size() - before, c.requests) << c.name;
  }
  EXPECT_EQ(server_.requests_to("/graphql").size(), 1u);
}

TEST_F(Avatars, SwitchedOff) {
  avatar::AvatarsState off(config(), false);
  // The switch is checked before the path: a relative path would otherwise give notARepo.
  for (const std::string path : {"/abs", "relative"})
    EXPECT_EQ(resolve::resolve(off, creds_, path, {}).error().to_json()["kind"], "avatarsOff") << path;
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Avatars, SwitchedOffWhileAReplyIsHeld) {
  gravatar_ = [](const HttpRequest&) { return image(); };
  Gate& held = gate("/avatar/" + avatar::disk::cache_name("a@x"));
  auto answer = std::async(std::launch::async, [&] { return one("a@x"); });
  ASSERT_TRUE(server_.wait_in_flight(1));
  // The request is already at the server, so the picture is still sent. It must be dropped, with a
  // retry as the answer and no file written.
  state_.set_enabled(false);
  held.release();
  EXPECT_EQ(answer.get(), AvatarResult::retry());
  EXPECT_FALSE(fs::exists(file("a@x")));
}

// A relative path is an error for the whole call. An absolute one with no repository behind it is
// not: the commit lookup is skipped without asking for a token, and the address ends as an
// ordinary miss.
TEST_F(Avatars, Paths) {
  auto relative = call({{"a@x", {}}}, "repo");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().to_json()["kind"], "notARepo");
  EXPECT_EQ(relative.error().to_json()["message"], "not a git repository: repo");
  auto empty = call({}, "/");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto elsewhere = call({{"a@x", sha_a}}, (cache_ / "missing").string());
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->at(0).result, AvatarResult::miss(false));
  EXPECT_TRUE(server_.requests_to("/graphql").empty());
  EXPECT_EQ(creds_.asked, 0);
}

TEST_F(Avatars, OnlyTheFirstHundredRequestsAreLookedAt) {
  std::vector<resolve::AvatarRequest> reqs;
  // The addresses differ, so merging cannot shorten the list; p0 to p99 are answered and the other
  // fifty get no answer.
  for (int i = 0; i < 150; ++i) reqs.push_back({"p" + std::to_string(i) + "@x", {}});
  auto answers = call(reqs);
  ASSERT_TRUE(answers);
  ASSERT_EQ(answers->size(), 100u);
  EXPECT_EQ(answers->back().email, "p99@x");
}

// Addresses are trimmed and lower-cased, then merged in order of first appearance; blank ones drop
// out. The trim takes U+FEFF and U+3000 but leaves U+0085. A commit id must have 40 hex digits and
// keeps its case. A missing one does not block a later one: nothing, sha_b and sha_c for a@x give
// sha_b.
TEST(AvatarEntries, NormalisedAndMerged) {
  const std::string upper(40, 'A');
  struct Case {
    const char* name;
    std::vector<resolve::AvatarRequest> reqs;
    std::vector<resolve::Entry> entries;
  } cases[] = {
      {"blanks and case", {{" Ann@Example.COM ", {}}, {"ann@example.com", {}}}, {{"ann@example.com", {}}}},
      {"only U+FEFF", {{"\uFEFF", {}}, {" \u3000 ", {}}}, {}},
      {"a trailing U+0085 stays", {{"a@x\u0085", {}}, {"a@x", {}}}, {{"a@x\u0085", {}}, {"a@x", {}}}},
      {"full lower-case mapping", {{"\u0130@X", {}}}, {{"i\u0307@x", {}}}},
      {"short, long or non-hex shas", {{"a@x", std::string(39, 'a')}, {"a@x", std::string(41, 'a')}, {"a@x", std::string(39, 'a') + "g"}}, {{"a@x", {}}}},
      {"an upper-case sha as sent", {{"a@x", upper}}, {{"a@x", upper}}},
      {"the first valid sha wins", {{"a@x", {}}, {"a@x", sha_b}, {"A@x", sha_c}}, {{"a@x", sha_b}}},
  };
  for (const auto& c : cases) {
    auto got = resolve::entries_of(c.reqs);
    ASSERT_EQ(got.size(), c.entries.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].email, c.entries[i].email) << c.name;
      EXPECT_EQ(got[i].sha, c.entries[i].sha) << c.name;
    }
  }
}

TEST(AvatarPool, EachItemRunsOnceOnAtMostFourThreads) {
  // The sizes cover a single item, fewer items than the four threads, and more.
  for (std::size_t n : {1u, 2u, 9u}) {
    std::mutex lock;
    std::set<std::thread::id> threads;
    auto out = avatar::fetch::run_pool<std::size_t>(n, [&](std::size_t i) {
      std::lock_guard g(lock);
      threads.insert(std::this_thread::get_id());
      return i * 10;
    });
    // Results sit at their item's index, whatever order the threads finish in.
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], i * 10);
    // A bound and not an exact count, as a quick thread may take several items.
    EXPECT_LE(threads.size(), std::min<std::size_t>(n, 4)) << n;
    // A single item runs on the calling thread; with more, the caller runs none itself.
    if (n == 1) { EXPECT_EQ(*threads.begin(), std::this_thread::get_id()); }
    else { EXPECT_FALSE(threads.contains(std::this_thread::get_id())) << n; }
  }
}

}  // namespace
}  // namespace vorn::test
