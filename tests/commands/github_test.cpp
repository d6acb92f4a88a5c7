/*
 * Runs the GitHub sign-in and repository listing commands through the harness, with both the
 * credential source and the network faked. Shell scripts first on PATH play the credential helper,
 * gh and, where needed, git, and leave records of what they were asked; a local HTTP server
 * answers in GitHub's place. A test arranges the scripts and the server's handler first, then
 * starts the harness with the service addresses in its environment. Results are judged by the
 * answer, the pages sent on the channel, the recorded helper input, the server's requests and the
 * saved list.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "support/fake_http_server.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/processes.hpp"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

// Builds a page of count repositories named octo/r0, octo/r1 and so on; a count of 0 gives an
// empty array.
std::string repos_body(int count) {
  std::string body = "[";
  for (int i = 0; i < count; ++i) {
    if (i) body += ",";
    body += R"({"full_name":"octo/r)" + std::to_string(i) + R"(","clone_url":"https://x/r.git","pushed_at":"2024-01-01T00:00:00Z","owner":{"login":"octo","id":1}})";
  }
  return body + "]";
}

// An isolated home whose global configuration names a recording credential helper, a
// folder of fake programs first on PATH, and a fake GitHub for the harness.
class GithubCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scripts' folder comes before the real PATH, so a script called git or gh hides the
    // installed program. A harness has to be started after this to inherit it.
    path_ = std::make_unique<ScopedEnv>("PATH", bin_.path().string() + ":" + std::getenv("PATH"));
    server_.set_handler([](const HttpRequest&) { return HttpResponse::json(repos_body(2)); });
  }

  // Points the four service addresses at the fake server through one variable holding JSON. A
  // harness started without this map would not know of the server.
  std::map<std::string, std::string> services() const {
    const std::string base = server_.base();
    return {{"VORN_TEST_SERVICES", json{{"api", base}, {"graphql", base + "/graphql"}, {"avatars", base}, {"gravatar", base + "/avatar"}}.dump()}};
  }
  fs::path bin(const std::string& name) const { return bin_ / name; }
  fs::path list_file(const std::string& name) const {
    return home_.home() / ".local/share/com.tamsk.vorn/github" / (name + ".json");
  }

  // A helper that records each action's input ("helper.<action>") and answers `output`
  // to "get" after running `before`.
  void helper(const std::string& output, const std::string& before = {}) {
    // The script reads up to a blank line or the end of input and appends each line to a file
    // named after the action. Because it appends, a test that compares helper.get exactly also
    // proves that the helper was asked once. Anything but get ends there without output. The
    // output is pasted between single quotes, so it must not contain one.
    auto script = write_script(bin("helper"), "while IFS= read -r line; do [ -z \"$line\" ] && break; printf '%s\\n' \"$line\" >> '" +
                                                  bin_.path().string() + "/helper.'\"$1\"; done\n"
                                                  "[ \"$1\" = get ] || exit 0\n" + before + "printf '%s' '" + output + "'\n");
    set_helper(script.string());
  }
  void set_helper(const std::string& value) {
    auto r = run({"git", "config", "--global", "credential.helper", value});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // A gh that answers `token` to "auth token".
  void gh(const std::string& token) {
    // Both ways of asking gh are covered, the direct one and the one git takes when gh is its
    // helper; other arguments exit with 1. The token must not contain a single quote.
    write_script(bin("gh"), "if [ \"$1 $2\" = 'auth token' ]; then printf '%s\\n' '" + token + "'; exit 0; fi\n"
                            "if [ \"$1 $2 $3\" = 'auth git-credential get' ]; then printf 'username=octo\\npassword=%s\\n' '" + token +
                            "'; exit 0; fi\nexit 1\n");
  }
  // A git first on PATH that logs its arguments; "credential fill" output goes through `filter`.
  void git_wrapper(const std::string& filter = "") {
    // The real git is looked up through PATH, where the scripts' folder comes first. A wrapper
    // still in place would be found instead and end up calling itself, so remove it before calling
    // this again.
    auto real = run({"sh", "-c", "command -v git"}).out;
    real.erase(real.find_last_not_of("\n") + 1);
    // The answer of credential fill is captured first, so that a failing git passes on its own
    // exit status rather than that of the filter. Other commands replace the script by the real
    // git. With no filter the answer goes through as it is.
    write_script(bin("git"), "printf '%s\\n' \"$*\" >> '" + bin("git.log").string() + "'\n" +
                                 "case \"$*\" in *'credential fill') out=$('" + real + "' \"$@\") || exit $?; printf '%s\\n' \"$out\" " +
                                 filter + "; exit 0;; esac\nexec '" + real + "' \"$@\"\n");
  }
  std::string read_or_empty(const fs::path& p) const { return fs::exists(p) ? read_file(p) : std::string(); }

  // The number after the colon is the channel on which pages arrive, to be read back with
  // h.payloads. login is JSON so that null can be sent for no login.
  int call_with_pages(HarnessProcess& h, const std::string& cmd, const json& login, int channel) {
    return h.call(cmd, {{"login", login}, {"onPage", "__CHANNEL__:" + std::to_string(channel)}});
  }

  IsolatedHome home_;
  TempDir bin_;
  // Members are destroyed in reverse order, so this goes before the folder it names.
  std::unique_ptr<ScopedEnv> path_;
  FakeHttpServer server_;
};

TEST_F(GithubCommands, SignInListsApprovesAndSaves) {
  helper("protocol=https\nhost=github.com\nusername=Octo\npassword=tok_secret_1\n");
  HarnessProcess h(services());
  int id = call_with_pages(h, "github_sign_in", "octo", 7);
  // The raw text is compared because the order of the fields matters here, which parsed JSON would
  // hide.
  std::string raw = h.raw_ok(id);
  EXPECT_TRUE(raw.starts_with(R"({"kind":"listed","repos":[{"fullName":"octo/r0",)")) << raw;
  EXPECT_TRUE(raw.ends_with(R"("truncated":false,"hiddenOrgs":[],"credential":"credentialManager"})")) << raw;
  auto pages = h.payloads(7);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0]["loaded"], 2);
  EXPECT_EQ(pages[0]["total"], 2);
  EXPECT_EQ(read_file(bin("helper.get")), "protocol=https\nhost=github.com\nusername=octo\n");
  // The login was sent as octo but the helper answered Octo, and the approval must repeat the
  // helper's own spelling.
  EXPECT_EQ(read_or_empty(bin("helper.store")), "protocol=https\nhost=github.com\nusername=Octo\npassword=tok_secret_1\n");
  EXPECT_TRUE(fs::exists(list_file("octo")));
  EXPECT_EQ(server_.requests().at(0).header("Authorization"), "Bearer tok_secret_1");

  // The list was saved under octo, so the lookup has to ignore case.
  auto cached = h.ok(h.call("cached_github_repos", {{"login", "OCTO"}}));
  EXPECT_EQ(cached["repos"].size(), 2u);
  EXPECT_EQ(cached["credential"], nullptr);
  // Tells seconds from milliseconds: a present-day time is about 1.7 thousand million in seconds,
  // well under the bound, and a thousand times that in milliseconds, well over it.
  EXPECT_LT(cached["savedAt"].get<std::uint64_t>(), 100000000000ull);
  EXPECT_EQ(h.finish(), 0);
  // The token may appear neither in what the harness printed nor in a file under the home. The
  // helper's own records do hold it, but they lie in the scripts' folder, which is not searched.
  for (const auto& line : h.lines) EXPECT_EQ(line.find("tok_secret_1"), std::string::npos);
  for (const auto& entry : fs::recursive_directory_iterator(home_.home()))
    if (entry.is_regular_file()) {
      EXPECT_EQ(read_file(entry.path()).find("tok_secret_1"), std::string::npos) << entry.path();
    }
}

TEST_F(GithubCommands, TheHelpersAnswerMustFitTheLogin) {
  struct Case {
    std::string name;
    std::string output;
    // Git repeats the username it was asked about even when the helper gives none, so the wrapper
    // has to filter that line out to produce this case.
    bool strip_username;  // git's fill answers without a username line
    std::string kind;
  };
  for (const auto& c : std::vector<Case>{{"another account", "username=other\npassword=t\n", false, "githubAccountMismatch"},
                                         {"no username", "password=t\n", true, "githubAccountMismatch"},
                                         {"blank password", "username=octo\npassword=   \n", false, "authFailed"}}) {
    // Clears what an earlier case left: a stale store record would fail the check below, and a
    // leftover wrapper would be picked up as the real git.
    fs::remove(bin("helper.store"));
    fs::remove(bin("git"));
    if (c.strip_username) git_wrapper("| grep -v '^username='");
    helper(c.output);
    HarnessProcess h(services());
    EXPECT_EQ(h.err(call_with_pages(h, "github_sign_in", "octo", 1))["kind"], c.kind) << c.name;
    EXPECT_TRUE(h.payloads(1).empty()) << c.name;
    EXPECT_FALSE(fs::exists(bin("helper.store"))) << c.name;
  }
  // Checked after the loop, so it covers the three cases together: a refused answer's token is not
  // sent anywhere.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(fs::exists(list_file("octo")));
}

TEST_F(GithubCommands, InvalidLoginsNeverReachTheHelper) {
  helper("username=x\npassword=t\n");
  HarnessProcess h(services());
  // GitHub logins have at most 39 characters and no two hyphens in a row; these break one rule
  // each.
  for (const std::string& login : {std::string(40, 'a'), std::string("a--b")}) {
    EXPECT_EQ(h.err(call_with_pages(h, "github_sign_in", login, 1))["kind"], "githubLoginInvalid");
    EXPECT_EQ(h.err(call_with_pages(h, "github_repos", login, 2))["kind"], "githubLoginInvalid");
    EXPECT_EQ(h.err(h.call("github_account", {{"login", login}}))["kind"], "githubLoginInvalid");
    EXPECT_EQ(h.err(h.call("cached_github_repos", {{"login", login}}))["kind"], "githubLoginInvalid");
  }
  EXPECT_FALSE(fs::exists(bin("helper.get")));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(GithubCommands, WithoutALoginTheDefaultListIsUsed) {
  helper("username=whoever\npassword=tok\n");
  HarnessProcess h(services());
  EXPECT_EQ(h.ok(call_with_pages(h, "github_sign_in", nullptr, 1))["kind"], "listed");
  // With no login the query carries no username line, so whichever account the helper offers is
  // accepted.
  EXPECT_EQ(read_file(bin("helper.get")), "protocol=https\nhost=github.com\n");
  EXPECT_TRUE(fs::exists(list_file("_default")));
  EXPECT_EQ(h.ok(h.call("cached_github_repos", {{"login", nullptr}}))["repos"].size(), 2u);
  // A login without a saved list gets null and does not fall back to the default list.
  EXPECT_EQ(h.ok(h.call("cached_github_repos", {{"login", "someone"}})), nullptr);
}

TEST_F(GithubCommands, ASecondSignInIsBusyAndCancelStopsTheFirst) {
  // Only the sign-in, which allows prompts, waits in the helper.
  helper("username=octo\npassword=t\n",
         "[ \"$GCM_INTERACTIVE\" = never ] || { echo $$ > '" + bin("helper.pid").string() + "'; sleep 600; }\n");
  HarnessProcess h(services());
  int first = call_with_pages(h, "github_sign_in", "octo", 1);
  // The helper writes its process id before it sleeps, so the file shows that the first sign-in is
  // really under way. The wait is at most 6000 steps of 10 ms, about a minute.
  for (int i = 0; i < 6000 && !fs::exists(bin("helper.pid")); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(bin("helper.pid")));
  EXPECT_EQ(h.err(call_with_pages(h, "github_sign_in", "octo", 2))["kind"], "repoBusy");
  // The account check runs under a key of its own and answers at once.
  EXPECT_EQ(h.ok(h.call("github_account", {{"login", "octo"}})), true);
  EXPECT_EQ(h.ok(h.call("cancel_github_sign_in")), true);
  EXPECT_EQ(h.err(first)["kind"], "cancelled");
  pid_t pid = std::stoi(read_file(bin("helper.pid")));
  // Cancelling must end the helper process itself and not just stop waiting for it; otherwise it
  // would sleep on for ten minutes.
  EXPECT_TRUE(wait_gone(pid));
  EXPECT_EQ(h.ok(h.call("cancel_github_sign_in")), false);
}

// The name of the source follows from where the token came from and from its prefix: ghp_ marks a
// classic token, while gho_ from the same helper, or a token too short for a prefix, counts as the
// credential manager's.
TEST_F(GithubCommands, TheTokensSource) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string credential;
  };
  const std::vector<Case> cases = {
      {"gh helper", [&] { gh("abc"); set_helper("!gh auth git-credential"); }, "gh"},
      {"short token", [&] { helper("password=abc\n"); }, "credentialManager"},
      {"classic token", [&] { helper("password=ghp_abcdef\n"); }, "classicPat"},
      {"other token", [&] { helper("password=gho_abcdef\n"); }, "credentialManager"},
  };
  for (const auto& c : cases) {
    c.arrange();
    HarnessProcess h(services());
    EXPECT_EQ(h.ok(call_with_pages(h, "github_repos", "octo", 1))["credential"], c.credential) << c.name;
    // The first two cases use the same token, abc, so a gh left behind could make the second look
    // as if it came from gh.
    fs::remove(bin("gh"));
  }
}

TEST_F(GithubCommands, ATokenFromGhNeedsNoPatternQuery) {
  gh("gho_fromgh");
  git_wrapper();
  HarnessProcess h(services());
  EXPECT_EQ(h.ok(call_with_pages(h, "github_repos", "octo", 1))["credential"], "gh");
  EXPECT_TRUE(h.ok(h.call("github_account", {{"login", "octo"}})));
  EXPECT_EQ(h.finish(), 0);
  // Read after finish, so the log is complete. It shows that git was asked for a credential, yet
  // no helper is configured here, so the token came from gh.
  std::string log = read_file(bin("git.log"));
  EXPECT_NE(log.find("credential fill"), std::string::npos) << log;
  EXPECT_EQ(log.find("--get-regexp"), std::string::npos) << log;
}

TEST_F(GithubCommands, NoTokenIsSignedOut) {
  HarnessProcess h(services());
  EXPECT_EQ(h.ok(h.call("github_account", {{"login", "octo"}})), false);
  fs::create_directories(list_file("octo").parent_path());
  // A list left from an earlier sign-in; finding no token has to delete it, so that cached
  // repositories do not outlive the account.
  write_file(list_file("octo"), R"({"version":1,"repos":[],"truncated":false,"savedAt":1})");
  EXPECT_EQ(h.raw_ok(call_with_pages(h, "github_repos", "octo", 1)), R"({"kind":"signedOut","canSignIn":false})");
  EXPECT_FALSE(fs::exists(list_file("octo")));
  // Configuring this helper is enough to turn canSignIn to true, although there is still no token.
  set_helper("manager");
  EXPECT_EQ(h.raw_ok(call_with_pages(h, "github_repos", "octo", 2)), R"({"kind":"signedOut","canSignIn":true})");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(GithubCommands, AFailedListingLeavesTheSavedList) {
  helper("password=tok\n");
  fs::create_directories(list_file("octo").parent_path());
  const std::string saved = R"({"version":1,"repos":[],"truncated":false,"savedAt":1})";
  write_file(list_file("octo"), saved);
  // The Link header announces three pages. The first arrives with 100 entries and the second fails
  // with 503, so the listing breaks off after real progress.
  server_.set_handler([](const HttpRequest& r) {
    if (r.query("page") == "2") return HttpResponse::json("[]", 503);
    auto res = HttpResponse::json(repos_body(100));
    res.headers += "Link: <http://x/user/repos?page=3>; rel=\"last\"\r\n";
    return res;
  });
  HarnessProcess h(services());
  EXPECT_EQ(h.err(call_with_pages(h, "github_repos", "octo", 1))["kind"], "githubFailed");
  // The first page had already been reported when the failure came; a partial listing still may
  // not replace the saved one.
  EXPECT_EQ(h.payloads(1).size(), 1u);
  EXPECT_EQ(read_file(list_file("octo")), saved);
  EXPECT_FALSE(fs::exists(bin("helper.store")));
}

}  // namespace
}  // namespace vorn::test
