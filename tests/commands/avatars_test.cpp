/*
 * Runs get_avatars and github_fork_parent in the harness process against a fake HTTP server, and
 * checks both the answers and the requests that reached the server. The fixture writes a
 * credential helper, registers it in the global git config and adds a GitHub remote before a test
 * starts its harness. services() then passes the server's address to that process through an
 * environment variable. The helper's log shows how often a token was asked for.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/fake_http_server.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"

namespace vorn::test {
namespace avatars_harness {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::string_literals;

// The 8-byte PNG signature and the word "picture" make 15 bytes, which encode to 20 base64
// characters without padding, as in the data URL expected below.
const std::string picture = "\x89PNG\r\n\x1A\npicture"s;

// The harness with every service at one fake server, in an isolated home whose
// credential helper records each question and holds no token.
class AvatarCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Paths under /u/ give the picture and those under /repos/ a fork with its parent. The rest
    // gets 404, so an address without a GitHub user id ends as a miss.
    server_.set_handler([](const HttpRequest& r) {
      if (r.path.starts_with("/u/")) return HttpResponse{200, "Content-Type: image/png\r\n", picture, {}};
      if (r.path.starts_with("/repos/")) return HttpResponse::json(R"({"fork":true,"parent":{"full_name":"octo/proj","clone_url":"https://github.com/octo/proj.git","ssh_url":"git@github.com:octo/proj.git"}})");
      return HttpResponse{404, {}, {}, {}};
    });
    // Each run adds one line with its first argument, reads its input to the end and prints
    // nothing, which git takes as no credentials.
    write_file(bin_ / "helper", "#!/bin/sh\necho \"$1\" >> '" + (bin_ / "helper.log").string() + "'\ncat > /dev/null\n");
    fs::permissions(bin_ / "helper", fs::perms::owner_all);
    git(repo_.path(), {"config", "--global", "credential.helper", (bin_ / "helper").string()});
    repo_.git({"remote", "add", "origin", "git@github.com:me/fork.git"});
  }
  std::map<std::string, std::string> services() const {
    const std::string base = server_.base();
    return {{"VORN_TEST_SERVICES", json{{"api", base}, {"graphql", base + "/graphql"}, {"avatars", base}, {"gravatar", base + "/avatar"}}.dump()}};
  }
  json avatars(HarnessProcess& h, const json& reqs, const std::string& path) {
    return h.call("get_avatars", {{"path", path}, {"reqs", reqs}});
  }
  // No log file means the helper has not run yet; otherwise each newline is one run.
  int helper_runs() const {
    if (!fs::exists(bin_ / "helper.log")) return 0;
    auto log = read_file(bin_ / "helper.log");
    return int(std::count(log.begin(), log.end(), '\n'));
  }

  // Declared first so that the home is already isolated when the other members and the --global
  // config in SetUp are made.
  IsolatedHome home_;
  TempDir bin_;
  FakeHttpServer server_;
  GitRepo repo_;
};

TEST_F(AvatarCommands, PicturesComeAsDataUrlsAndAreCached) {
  HarnessProcess h(services());
  const std::string email = "12345+dev-1@users.noreply.github.com";
  // The spaces and capitals are there to be normalised: the answer carries the trimmed lower-case
  // address. The 12345 before the plus sign is the user id asked for at /u/12345.
  auto answers = h.ok(avatars(h, json::array({{{"email", " 12345+DEV-1@users.noreply.github.com"}, {"sha", nullptr}}, {{"email", "x@y"}}}),
                              repo_.path().string()));
  ASSERT_EQ(answers.size(), 2u);
  const json expected = {{"email", email}, {"result", {{"kind", "image"}, {"url", "data:image/png;base64,iVBORw0KGgpwaWN0dXJl"}}}};
  EXPECT_EQ(answers[0], expected);
  EXPECT_EQ(answers[1]["result"], (json{{"kind", "miss"}, {"githubTried", false}}));
  auto cached = home_.home() / ".cache/com.tamsk.vorn/avatars" / "";
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(cached)) {
    ++files;
    if (read_file(entry.path()) == picture) { EXPECT_EQ(entry.path().filename().string().size(), 64u); }
  }
  // Two addresses leave two files. Only one holding the picture's bytes is required to have a
  // 64-character name.
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(server_.requests_to("/u/12345").size(), 1u);

  auto relative = h.err(avatars(h, json::array(), "repo"));
  EXPECT_EQ(relative["kind"], "notARepo");
  EXPECT_EQ(relative["message"], "not a git repository: repo");
}

TEST_F(AvatarCommands, WithoutATokenTheHelperIsNotAskedAgainSoon) {
  HarnessProcess h(services());
  const json reqs = json::array({{{"email", "a@x"}, {"sha", std::string(40, 'a')}}});
  EXPECT_EQ(h.ok(avatars(h, reqs, repo_.path().string()))[0]["result"]["githubTried"], false);
  EXPECT_EQ(helper_runs(), 1);
  // Another address and commit, so the first result can't serve this call. The helper still isn't
  // run again, as its empty answer is remembered.
  EXPECT_EQ(h.ok(avatars(h, json::array({{{"email", "b@x"}, {"sha", std::string(40, 'b')}}}), repo_.path().string())).size(), 1u);
  EXPECT_EQ(helper_runs(), 1);
  EXPECT_TRUE(server_.requests_to("/graphql").empty());
}

TEST_F(AvatarCommands, OffRefusesBeforeLookingAtThePath) {
  fs::create_directories(home_.config());
  write_file(home_.config() / "settings.json", json{{"preferences", {{"avatars", false}}}}.dump());
  HarnessProcess h(services());
  // A valid repository and a relative path get the same refusal, so the setting is tested before
  // the path.
  for (const std::string& path : std::vector<std::string>{repo_.path().string(), "relative"})
    EXPECT_EQ(h.err(avatars(h, json::array(), path))["kind"], "avatarsOff") << path;
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AvatarCommands, TheForkParentOfARemote) {
  HarnessProcess h(services());
  EXPECT_EQ(h.raw_ok(h.call("github_fork_parent", {{"path", repo_.path().string()}, {"url", "git@github.com:me/fork.git"}})),
            R"({"fullName":"octo/proj","httpsUrl":"https://github.com/octo/proj.git","sshUrl":"git@github.com:octo/proj.git"})");
  EXPECT_EQ(server_.requests().at(0).target, "/repos/me/fork");
  // Another host than GitHub gives null without a request, and the relative path is refused
  // without one, so the server's count stays at 1.
  EXPECT_EQ(h.ok(h.call("github_fork_parent", {{"path", repo_.path().string()}, {"url", "https://example.com/me/fork.git"}})), nullptr);
  auto relative = h.err(h.call("github_fork_parent", {{"path", "repo"}, {"url", "git@github.com:me/fork.git"}}));
  EXPECT_EQ(relative["kind"], "notARepo");
  EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace avatars_harness
}  // namespace vorn::test
