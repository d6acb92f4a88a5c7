/*
 * Runs git against a temporary home and fake helper programs, then checks which details the
 * diagnosis adds to a failed clone or remote operation. The fixture tests write git configuration,
 * pass an error together with git's message text to a diagnosis function, and read the sso() or
 * auth() record of the error that comes back. The fake programs leave marker files, so a test can
 * also tell whether a program was run. RemoteDiagnosis extends SignInDiagnosis for the entry
 * points that start from a repository folder and a remote name instead of a URL. Both share one
 * NetOps registry per test, through which operations are registered and cancelled.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "git/net/credential_probe.hpp"
#include "git/net/sso.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace vorn::git::sso {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs "git config --global" with the given arguments. ASSERT_EQ in a void helper returns from
// this function only: a failed write marks the test as failed, but the calling test goes on.
void global_config(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git", "config", "--global"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = test::run(argv);
  ASSERT_EQ(r.status, 0) << r.err;
}

// The default message for clone_diagnose. The organization the tests expect, acme-corp, is the
// quoted name in its first line.
constexpr std::string_view sso_text =
    "remote: The 'acme-corp' organization has enabled or enforced SAML SSO.\n"
    "remote: To access this repository, you must re-authorize the OAuth Application.\n"
    "fatal: unable to access 'https://github.com/acme-corp/x.git/': The requested URL returned error: 403\n";

// An isolated home whose fake programs (a credential helper, gh) record that they ran.
class SignInDiagnosis : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake directory goes first so that its gh hides an installed one; the old PATH stays
    // behind it so that git itself is still found.
    path_ = std::make_unique<test::ScopedEnv>("PATH", bin_.path().string() + ":" + std::getenv("PATH"));
    // A gh that only records being asked (as "gh auth git-credential get" would be).
    test::write_script(file("gh"), ": > '" + file("gh.ran").string() + "'\nexit 1\n");
  }

  // The fake programs and their marker files share this directory: gh.ran, helper.ran and
  // helper.in are all looked up here.
  fs::path file(const std::string& name) const { return bin_ / name; }

  // A credential helper script answering `output` to "get" and recording what it was asked.
  fs::path helper_script(const std::string& output, const std::string& before = {}) {
    return test::write_credential_helper(bin_.path(), output, before);
  }
  // Replaces the single global credential.helper value. The text in `before` is extra shell script
  // for the helper, such as a sleep that keeps it running.
  void global_helper(const std::string& output, const std::string& before = {}) {
    global_config({"credential.helper", helper_script(output, before).string()});
  }

  // Diagnoses as a clone would, but with no registration, so there is no running operation whose
  // cancel could change the result. `include` names an extra configuration file for the probes,
  // and nullopt means none.
  CommandError clone_diagnose(CommandError error, const std::string& url, std::string_view text = sso_text,
                              std::optional<std::string> include = std::nullopt) {
    CloneProbe probe{.include = std::move(include), .url = url, .env = {}, .registry = &ops_, .registration = nullptr};
    return diagnose(std::move(error), probe, text);
  }

  // Members are destroyed in reverse order, so the PATH override in path_ goes before the
  // directory it points to. GoogleTest builds a new fixture for each test, so configuration,
  // markers and registry don't carry over between tests.
  test::IsolatedHome home_;
  test::TempDir bin_;
  std::unique_ptr<test::ScopedEnv> path_;
  NetOps ops_;
};

// The name counts only between "The '" and the exact phrase that follows the closing quote. With
// two quoted names, 'x' is passed over because " y" follows it, and 'inner' is returned. Letters,
// digits, dots, underscores and hyphens are accepted, while a space, an empty name or a non-ASCII
// byte gives nullopt.
TEST(OrgFromMessage, Cases) {
  struct Case {
    std::string text;
    std::optional<std::string> org;
  };
  // Tests both sides of the length limit: all 101 characters are refused, and substr(1), which
  // leaves 100, is accepted.
  const std::string long_name(101, 'a');
  for (const Case& c : {
           Case{std::string(sso_text), "acme-corp"},
           Case{"The 'a.b_c-9' organization has enabled or enforced SAML SSO", "a.b_c-9"},
           Case{"The 'x' y The 'inner' organization has enabled or enforced SAML SSO", "inner"},
           Case{"The 'acme corp' organization has enabled or enforced SAML SSO", std::nullopt},
           Case{"The '" + long_name + "' organization has enabled or enforced SAML SSO", std::nullopt},
           Case{"The '" + long_name.substr(1) + "' organization has enabled or enforced SAML SSO", long_name.substr(1)},
           Case{"The '' organization has enabled or enforced SAML SSO", std::nullopt},
           Case{"'acme' organization has enabled or enforced SAML SSO", std::nullopt},
           Case{"The 'acme' organization requires SAML", std::nullopt},
           Case{"The 'acm\xc3\xa9' organization has enabled or enforced SAML SSO", std::nullopt},
       }) {
    EXPECT_EQ(org_from_message(c.text), c.org) << c.text;
  }
}

// The credential kind of an https clone, by what the configuration and the helper hold.
TEST_F(SignInDiagnosis, SsoCredentialKinds) {
  struct Case {
    std::string name;
    std::optional<std::string> helper_output;  // none: no helper configured
    SsoCredential expected;
  };
  // The password's prefix decides the kind: "ghp_" with its underscore means a classic token, so
  // "ghpabc" counts as an ordinary stored credential, just like "gho_abcdef".
  for (const Case& c : {Case{"classic personal access token", "username=u\npassword=ghp_abcdef\n", SsoCredential::classicPat},
                        Case{"other token", "username=u\npassword=gho_abcdef\n", SsoCredential::credentialManager},
                        Case{"prefix without the underscore", "username=u\npassword=ghpabc\n", SsoCredential::credentialManager},
                        Case{"nothing stored", "", SsoCredential::unknown},
                        Case{"no helper", std::nullopt, SsoCredential::unknown}}) {
    SCOPED_TRACE(c.name);
    // The cases share one home, so the helper of the previous case has to go. The exit status is
    // ignored because git reports failure when there is nothing to unset, as on the first pass.
    test::run({"git", "config", "--global", "--unset-all", "credential.helper"});
    fs::remove(file("helper.ran"));
    if (c.helper_output) global_helper(*c.helper_output);
    auto out = clone_diagnose(CommandError::sso_blocked(), "https://github.com/acme-corp/x.git");
    ASSERT_TRUE(out.is(ErrorKind::ssoBlocked)) << out.message();
    ASSERT_TRUE(out.sso());
    EXPECT_EQ(out.sso()->credential, c.expected);
    EXPECT_EQ(out.sso()->transport, Transport::https);
    EXPECT_EQ(out.sso()->org, "acme-corp");
    EXPECT_FALSE(out.sso()->rewritten);
    // "nothing stored" and "no helper" both end as unknown; the marker tells them apart, since an
    // empty answer still means that the helper was run.
    EXPECT_EQ(fs::exists(file("helper.ran")), c.helper_output.has_value());
  }
  // The registry was passed to every probe above, yet no entry may be left in it.
  EXPECT_TRUE(ops_.snapshot().empty());
}

TEST_F(SignInDiagnosis, SshUrlIsSshKeyWithoutCredentialProbe) {
  global_helper("username=u\npassword=ghp_x\n");
  for (std::string url : {"git@github.com:acme-corp/x.git", "ssh://git@github.com/acme-corp/x.git"}) {
    auto out = clone_diagnose(CommandError::sso_blocked(), url);
    ASSERT_TRUE(out.sso()) << url;
    EXPECT_EQ(out.sso()->transport, Transport::ssh);
    EXPECT_EQ(out.sso()->credential, SsoCredential::sshKey);
    EXPECT_FALSE(out.sso()->rewritten);
    EXPECT_EQ(out.sso()->org, "acme-corp");
  }
  EXPECT_FALSE(fs::exists(file("helper.ran")));
}

// gh is recognised from the configured helper command, under the general key as well as the one
// for the host. The fake gh would leave gh.ran if it were started.
TEST_F(SignInDiagnosis, GhHelperIsGhWithoutCredentialFill) {
  for (std::string key : {"credential.helper", "credential.https://github.com.helper"}) {
    SCOPED_TRACE(key);
    // The two keys live in different sections, so both are cleared before each pass. Otherwise the
    // general helper from the first pass could still produce the result of the second. A missing
    // section makes git fail, which is ignored here.
    test::run({"git", "config", "--global", "--remove-section", "credential"});
    test::run({"git", "config", "--global", "--remove-section", "credential.https://github.com"});
    global_config({key, "!gh auth git-credential"});
    auto out = clone_diagnose(CommandError::sso_blocked(), "https://github.com/acme-corp/x.git");
    ASSERT_TRUE(out.sso());
    EXPECT_EQ(out.sso()->credential, SsoCredential::gh);
  }
  EXPECT_FALSE(fs::exists(file("gh.ran")));
  // A helper for another host does not count.
  test::run({"git", "config", "--global", "--remove-section", "credential.https://github.com"});
  global_config({"credential.https://example.invalid.helper", "!gh auth git-credential"});
  auto out = clone_diagnose(CommandError::sso_blocked(), "https://github.com/acme-corp/x.git");
  ASSERT_TRUE(out.sso());
  EXPECT_EQ(out.sso()->credential, SsoCredential::unknown);
}

TEST_F(SignInDiagnosis, RewrittenUrlsInBothDirections) {
  struct Case {
    std::string rule_key, rule_value, url;
    Transport transport;
  };
  for (const Case& c : {Case{"url.git@github.com:.insteadOf", "https://github.com/", "https://github.com/acme-corp/x.git", Transport::ssh},
                        Case{"url.https://github.com/.insteadOf", "git@github.com:", "git@github.com:acme-corp/x.git", Transport::https}}) {
    SCOPED_TRACE(c.url);
    test::TempDir d;
    // Each case gets its own global configuration file, so that the first rule can't rewrite the
    // URL of the second case.
    test::ScopedEnv global("GIT_CONFIG_GLOBAL", (d / "gitconfig").string());
    global_config({c.rule_key, c.rule_value});
    auto out = clone_diagnose(CommandError::sso_blocked(), c.url);
    ASSERT_TRUE(out.sso());
    EXPECT_EQ(out.sso()->transport, c.transport);
    EXPECT_TRUE(out.sso()->rewritten);
    // No helper is configured in the new file, so the case that ends on https has no credential to
    // classify.
    EXPECT_EQ(out.sso()->credential, c.transport == Transport::ssh ? SsoCredential::sshKey : SsoCredential::unknown);
  }
}

TEST_F(SignInDiagnosis, IdentityProfileIsPartOfEveryProbe) {
  // The helper is configured only in the profile file the clone was given.
  test::TempDir profile;
  test::write_file(profile / "profile.gitconfig",
                   "[credential]\n\thelper = " + helper_script("username=u\npassword=ghp_fromprofile\n").string() + "\n");
  auto without = clone_diagnose(CommandError::sso_blocked(), "https://github.com/a/b");
  ASSERT_TRUE(without.sso());
  EXPECT_EQ(without.sso()->credential, SsoCredential::unknown);
  // Same URL and message as before, so the change from unknown to classicPat can come only from
  // the included file.
  auto with = clone_diagnose(CommandError::sso_blocked(), "https://github.com/a/b", sso_text,
                             (profile / "profile.gitconfig").string());
  ASSERT_TRUE(with.sso());
  EXPECT_EQ(with.sso()->credential, SsoCredential::classicPat);
}

TEST_F(SignInDiagnosis, AuthFailureRecords) {
  struct Case {
    std::string name, url, text;
    std::optional<std::string> helper_key;  // a helper configured under this key
    AuthFailure expected;
  };
  const std::string refused = "remote: Password authentication is not supported for Git operations.\n";
  // The expected records are filled by position: the transport first, then whether a helper
  // applies to the URL, and in the last two places whether the text says passwords are refused and
  // whether the host is GitHub. The third value stays empty in all of these cases. Over ssh a
  // global helper doesn't count, and the host is compared without regard to case.
  for (const Case& c : {
           Case{"https, no helper", "https://host.invalid/x", "fatal: Authentication failed", std::nullopt,
                {Transport::https, false, std::nullopt, false, false}},
           Case{"https, global helper", "https://host.invalid/x", "fatal: Authentication failed", "credential.helper",
                {Transport::https, true, std::nullopt, false, false}},
           Case{"https, helper for another URL", "https://host.invalid/x", "", "credential.https://other.invalid.helper",
                {Transport::https, false, std::nullopt, false, false}},
           Case{"https, helper for this host", "https://host.invalid/x", "", "credential.https://host.invalid.helper",
                {Transport::https, true, std::nullopt, false, false}},
           Case{"github, password refused", "https://github.com/a/b", refused, std::nullopt,
                {Transport::https, false, std::nullopt, true, true}},
           Case{"scp-like github in capitals", "git@GITHUB.COM:a/b.git", "Permission denied (publickey).", "credential.helper",
                {Transport::ssh, false, std::nullopt, false, true}},
           Case{"ssh to another host", "ssh://git@host.invalid:2222/a/b", "", std::nullopt,
                {Transport::ssh, false, std::nullopt, false, false}},
       }) {
    SCOPED_TRACE(c.name);
    test::TempDir d;
    test::ScopedEnv global("GIT_CONFIG_GLOBAL", (d / "gitconfig").string());
    // A case without helper_key runs against this empty file, so no global helper applies to it.
    test::write_file(d / "gitconfig", "");
    if (c.helper_key) global_config({*c.helper_key, helper_script("username=u\npassword=p\n").string()});
    auto out = clone_diagnose(CommandError::auth_failed(), c.url, c.text);
    ASSERT_TRUE(out.is(ErrorKind::authFailed)) << out.message();
    ASSERT_TRUE(out.auth());
    EXPECT_EQ(*out.auth(), c.expected);
  }
  // No helper was ever asked for a credential.
  EXPECT_FALSE(fs::exists(file("helper.ran")));
}

TEST_F(SignInDiagnosis, OtherErrorsAndFilledRecordsComeBackUnchanged) {
  // With git unreachable, any probe would leave a record of defaults behind.
  test::TempDir empty;
  test::ScopedEnv path("PATH", empty.path().string());
  // The record contradicts the https URL passed below, so a diagnosis that filled it in again
  // would show up as a difference.
  SsoBlock kept{.org = "keep", .transport = Transport::ssh, .credential = SsoCredential::gh, .rewritten = true};
  auto sso = clone_diagnose(CommandError::sso_blocked(kept), "https://github.com/a/b");
  ASSERT_TRUE(sso.sso());
  EXPECT_EQ(*sso.sso(), kept);
  AuthFailure auth{Transport::ssh, true, true, true, true};
  auto failed = clone_diagnose(CommandError::auth_failed(auth), "https://github.com/a/b");
  ASSERT_TRUE(failed.auth());
  EXPECT_EQ(*failed.auth(), auth);
  EXPECT_TRUE(clone_diagnose(CommandError(ErrorKind::networkFailed), "https://github.com/a/b").is(ErrorKind::networkFailed));
  EXPECT_TRUE(clone_diagnose(CommandError::git("x", 128), "https://github.com/a/b").is(ErrorKind::git));
}

// The operation is cancelled before the diagnosis starts. The result must then be cancelled
// instead of a record with half its details, for both kinds of error.
TEST_F(SignInDiagnosis, CancelledCloneGivesCancelled) {
  auto reg = ops_.begin(OpKey::clone(7));
  ASSERT_TRUE(reg);
  ops_.cancel(OpKey::clone(7));
  for (auto error : {CommandError::sso_blocked(), CommandError::auth_failed()}) {
    CloneProbe probe{.include = {}, .url = "https://github.com/a/b", .env = {}, .registry = &ops_, .registration = &*reg};
    EXPECT_TRUE(diagnose(error, probe, sso_text).is(ErrorKind::cancelled));
  }
}

TEST_F(SignInDiagnosis, CancelWhileTheCredentialProbeRuns) {
  global_helper("username=u\npassword=ghp_x\n", "sleep 300\n");  // only the cancel ends it
  auto reg = ops_.begin(OpKey::clone(8));
  ASSERT_TRUE(reg);
  // Waits for the helper's marker, so the cancel arrives while the credential lookup is under way
  // and not before it. This needs the marker to be written before the sleep. If the helper never
  // starts, the destructor's stop request ends the loop and the test fails instead of hanging.
  // Being declared after reg, the thread is joined before the registration goes away.
  std::jthread canceller([&](std::stop_token stop) {
    while (!stop.stop_requested() && !fs::exists(file("helper.ran"))) std::this_thread::sleep_for(10ms);
    ops_.cancel(OpKey::clone(8));
  });
  CloneProbe probe{.include = {}, .url = "https://github.com/a/b", .env = {}, .registry = &ops_, .registration = &*reg};
  EXPECT_TRUE(diagnose(CommandError::sso_blocked(), probe, sso_text).is(ErrorKind::cancelled));
}

// The remote-based entry points, on a repository whose remotes name GitHub.
class RemoteDiagnosis : public SignInDiagnosis {
 protected:
  void SetUp() override {
    // The base has to run as well: it puts the fake programs on PATH.
    SignInDiagnosis::SetUp();
    repo_.git({"remote", "add", "origin", "https://github.com/acme-corp/x.git"});
  }
  ProbeContext context(bool push) {
    return ProbeContext{.folder = repo_.path(), .remote = "origin", .leading = {}, .env = {}, .push = push,
                        .registry = &ops_, .cancel_source = nullptr};
  }
  test::GitRepo repo_;
};

TEST_F(RemoteDiagnosis, PushExaminesThePushUrl) {
  // Gives origin a push URL of its own while its fetch URL stays https, so the transport in the
  // result reveals which of the two was examined.
  repo_.git({"remote", "set-url", "--push", "origin", "git@github.com:acme-corp/x.git"});
  auto fetch = probe_remote_task(CommandError::sso_blocked(), context(false), sso_text);
  ASSERT_TRUE(fetch.sso());
  EXPECT_EQ(fetch.sso()->transport, Transport::https);
  auto push = probe_remote_task(CommandError::sso_blocked(), context(true), sso_text);
  ASSERT_TRUE(push.sso());
  EXPECT_EQ(push.sso()->transport, Transport::ssh);
  // A separate push URL is a plain setting of the remote and not an insteadOf rule, so it doesn't
  // count as rewritten.
  EXPECT_FALSE(push.sso()->rewritten);
  // The tag listing diagnoses single sign-on only.
  EXPECT_FALSE(probe_remote_task(CommandError::auth_failed(), context(false), "").auth());
  // The context says push, yet the record reports https: this entry point looks at the fetch URL
  // regardless.
  auto url = probe_url_task(CommandError::auth_failed(), context(true), "");
  ASSERT_TRUE(url.auth());
  EXPECT_EQ(url.auth()->transport, Transport::https);
  EXPECT_TRUE(url.auth()->github);
}

// The rule exists only in the repository's own configuration, so it is found only if the probe
// runs git in that folder.
TEST_F(RemoteDiagnosis, RepositoryRewriteRuleCounts) {
  repo_.git({"config", "url.git@github.com:.insteadOf", "https://github.com/"});
  auto out = probe_remote_task(CommandError::sso_blocked(), context(false), sso_text);
  ASSERT_TRUE(out.sso());
  EXPECT_EQ(out.sso()->transport, Transport::ssh);
  EXPECT_TRUE(out.sso()->rewritten);
}

TEST_F(RemoteDiagnosis, CredentialHelperProbeRegistersItself) {
  global_helper("username=u\npassword=ghp_x\n");
  // Free repository: registered under its key while it runs, gone after.
  auto out = net::credential_helper_probe(CommandError::sso_blocked(), context(false), sso_text, false);
  ASSERT_TRUE(out.sso());
  EXPECT_EQ(out.sso()->credential, SsoCredential::classicPat);
  EXPECT_TRUE(ops_.snapshot().empty());
  // authFailed only when asked.
  EXPECT_FALSE(net::credential_helper_probe(CommandError::auth_failed(), context(false), "", false).auth());
  // The last argument decides whether an authentication failure gets a record; the call before
  // differs only in that flag.
  EXPECT_TRUE(net::credential_helper_probe(CommandError::auth_failed(), context(false), "", true).auth());
  {
    // A running operation on the repository: the probes run unregistered.
    auto busy = ops_.begin(OpKey::repo(fs::canonical(repo_.path())));
    ASSERT_TRUE(busy);
    // Cancelling the running operation must not reach the probe: it still returns a record because
    // it isn't tied to that registration.
    ops_.cancel(OpKey::repo(fs::canonical(repo_.path())));
    auto unregistered = net::credential_helper_probe(CommandError::sso_blocked(), context(false), sso_text, false);
    EXPECT_TRUE(unregistered.sso());
  }
  // Quitting: cancelled at once.
  ops_.cancel_all();
  EXPECT_TRUE(net::credential_helper_probe(CommandError::sso_blocked(), context(false), sso_text, false)
                  .is(ErrorKind::cancelled));
}

TEST_F(RemoteDiagnosis, StoredLoginReachesTheHelperOnlyWhenValid) {
  // Kept in the repository's configuration, which the fill (run outside any repository)
  // cannot see itself: only the login the diagnosis read and passed on reaches the helper.
  global_helper("username=mona\npassword=gho_x\n");
  repo_.git({"config", "credential.https://github.com.username", "mona"});
  ASSERT_TRUE(probe_remote_task(CommandError::sso_blocked(), context(false), sso_text).sso());
  // helper.in holds the request git passed to the helper. The exact comparison also shows that
  // nothing else, such as a path, was sent.
  EXPECT_EQ(test::read_file(file("helper.in")), "protocol=https\nhost=github.com\nusername=mona\n");

  // Without this, the second check could read the request left over from the first.
  fs::remove(file("helper.in"));
  // Overwrites "mona" with a login that starts with a dash. It is dropped and the lookup goes on
  // without a username, so the helper's gho_ answer is still classified.
  repo_.git({"config", "credential.https://github.com.username", "-bad"});
  auto out = probe_remote_task(CommandError::sso_blocked(), context(false), sso_text);
  ASSERT_TRUE(out.sso());
  EXPECT_EQ(out.sso()->credential, SsoCredential::credentialManager);
  EXPECT_EQ(test::read_file(file("helper.in")), "protocol=https\nhost=github.com\n");
}

TEST_F(RemoteDiagnosis, RunWithTimeoutTakesTheFirstLine) {
  repo_.git({"config", "--add", "x.multi", "  first  "});
  repo_.git({"config", "--add", "x.multi", "second"});
  // git prints both values, one per line. The first line, "  first  ", is trimmed to "first" and
  // the second is ignored.
  EXPECT_EQ(run_with_timeout(context(false), {"config", "--get-all", "x.multi"}), "first");
  EXPECT_EQ(run_with_timeout(context(false), {"config", "--get", "x.unset"}), std::nullopt);
  repo_.git({"config", "x.blank", " "});
  // A value of spaces only is empty after trimming and is reported as nullopt, the same as an
  // unset key, so callers don't receive an empty string.
  EXPECT_EQ(run_with_timeout(context(false), {"config", "--get", "x.blank"}), std::nullopt);
}

}  // namespace
}  // namespace vorn::git::sso
