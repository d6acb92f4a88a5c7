/*
 * Checks the path from a configured credential helper to a remembered credential. Helper entries
 * are matched against host and user, the result decides whether remembering is offered, and a
 * remembered entry then passes through consent, the global credential.helper setting and git's own
 * store step. IsolatedHome, FakeTools and ScopedEnv change the environment of the whole process
 * while they live, so their scopes decide what git and its helpers see. The last test covers the
 * configuration lookup, which must tell "nothing set" from a failure, since an offer depends on
 * that difference.
 */
#include "git/net/credential.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "git/run/config.hpp"
#include "settings/consent.hpp"
#include "settings/store.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace vorn::git::net {
namespace {

using test::IsolatedHome;
using test::ScopedEnv;
using test::TempDir;
using test::read_file;
using test::write_file;
namespace fs = std::filesystem;
using S = std::optional<std::string>;

using test::real_git;
using test::write_script;

// A folder put first on PATH with a fake Git Credential Manager that answers its
// version and appends what it is asked to store to a log; and, when asked for, a
// git that notes each start before running the real one.
class FakeTools {
 public:
  // The manager is found because git looks for a program named git-credential-manager on PATH. Its
  // store action appends standard input to the log, which lets a test read exactly what git handed
  // over; other actions succeed without output.
  explicit FakeTools(bool manager = true, bool watch_git = false) {
    fs::create_directories(bin());
    if (manager) {
      write_script(bin() / "git-credential-manager",
                   "case \"$1\" in\n"
                   "  --version) echo 2.6.0; exit 0 ;;\n"
                   "  store) cat >> '" + store_log().string() + "'; exit 0 ;;\n"
                   "  *) exit 0 ;;\n"
                   "esac\n");
    }
    // The script starts the real git by the path from real_git(). Calling plain git would find
    // this script again, as its folder is first on PATH.
    if (watch_git) write_script(bin() / "git", "echo started >> '" + git_log().string() + "'\nexec '" + real_git() + "' \"$@\"\n");
    // The old PATH stays behind the new folder, so the shell tools the scripts need are still
    // found.
    path_ = std::make_unique<ScopedEnv>("PATH", bin().string() + ":" + std::getenv("PATH"));
  }
  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path store_log() const { return dir_.path() / "stored.txt"; }
  fs::path git_log() const { return dir_.path() / "git-starts.txt"; }
  // The log is created by the first start of git, so its existence alone answers the question.
  bool git_started() const { return fs::exists(git_log()); }

 private:
  TempDir dir_;
  // Declared after dir_ and therefore destroyed first: PATH is restored while the folder it names
  // still exists.
  std::unique_ptr<ScopedEnv> path_;
};

// Keeps what IsolatedHome already put into the file and adds the lines after it.
void add_global(const IsolatedHome& home, const std::string& lines) {
  write_file(home.home() / ".gitconfig", read_file(home.home() / ".gitconfig") + lines);
}

TEST(CredentialHelperPattern, Table) {
  struct Case {
    std::string pattern;
    std::string host;
    S user;
    bool matches;
  };
  // Port 443 is the default once https is written, so it may be missing on either side. Without a
  // scheme no default port is known, and "example.com:443" does not match the bare host.
  const Case cases[] = {
      {"https://*.example.com", "a.example.com", {}, true},
      {"https://*.example.com", "example.com", {}, false},
      {"https://*.example.com", "a.b.example.com", {}, false},
      {"HTTPS://Example.COM", "example.com", {}, true},
      {"https://example.com/", "example.com", {}, true},
      {"https://example.com/org", "example.com", {}, false},
      {"https://example.com/org/", "example.com", {}, false},
      {"http://example.com", "example.com", {}, false},
      {"ssh://example.com", "example.com", {}, false},
      {"example.com", "example.com", {}, true},
      {"example.com", "example.com:8443", {}, false},
      {"https://me@example.com", "example.com", "me", true},
      {"https://me@example.com", "example.com", "you", false},
      {"https://me@example.com", "example.com", {}, false},
      {"https://example.com:443", "example.com", {}, true},
      {"https://example.com", "example.com:443", {}, true},
      {"example.com:443", "example.com", {}, false},
      {"https://*.*", "a.b", {}, true},
      {"https://*", "localhost", {}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helper_pattern_matches(c.pattern, c.host, c.user), c.matches)
        << c.pattern << " vs " << c.host << " user " << c.user.value_or("-");
  }
}

// What counts is the program behind the value: a leading path, the git-credential- prefix and
// arguments after the name do not change the result, and gh is recognised in a shell command
// starting with "!". Names without a kind of their own, such as cache or libsecret, become other.
TEST(CredentialHelperPattern, HelperNames) {
  const std::pair<const char*, CredentialHelper> cases[] = {
      {"manager", CredentialHelper::manager},
      {"Manager-Core", CredentialHelper::manager},
      {"/usr/local/bin/git-credential-manager", CredentialHelper::manager},
      {"!gh auth git-credential", CredentialHelper::gh},
      {"!/usr/bin/gh auth git-credential", CredentialHelper::gh},
      {"osxkeychain", CredentialHelper::osxkeychain},
      {"/opt/git-credential-osxkeychain", CredentialHelper::osxkeychain},
      {"store --file ~/.creds", CredentialHelper::store},
      {"/usr/lib/git-core/git-credential-store", CredentialHelper::store},
      {"cache --timeout=300", CredentialHelper::other},
      {"libsecret", CredentialHelper::other},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(classify_helper(value), want) << value;
}

TEST(CredentialHelperLookup, OutcomesOfTheLookup) {
  using O = HelperLookup::Outcome;
  struct Case {
    const char* name;
    HelperLookup lookup;
    bool manager;
    RememberOffer want;
    bool manager_asked;
  };
  // The text has git's form of key, blank, value, one entry per line. An entry for another host is
  // passed over, and so is one with an empty value; the first that remains decides. When none is
  // left the outcome is the same as with nothing configured, and the manager is looked for.
  const Case cases[] = {
      {"none configured, manager there", {O::none, ""}, true, RememberOffer::offer(CredentialHelper::manager), true},
      {"none configured, no manager", {O::none, ""}, false, RememberOffer::unavailable(), true},
      // A failed or timed-out lookup must not lead to a second helper beside the user's.
      {"lookup failed", {O::unknown, ""}, true, RememberOffer::unavailable(), false},
      {"global helper", {O::found, "credential.helper manager\n"}, true,
       RememberOffer::by_helper(CredentialHelper::manager), false},
      {"first applicable wins", {O::found, "credential.https://other.org.helper store\ncredential.helper  cache \n"},
       true, RememberOffer::by_helper(CredentialHelper::other), false},
      {"empty values skipped", {O::found, "credential.helper \ncredential.helper store\n"}, true,
       RememberOffer::by_helper(CredentialHelper::store), false},
      {"none applies", {O::found, "credential.https://other.org.helper store\n"}, true,
       RememberOffer::offer(CredentialHelper::manager), true},
      {"too short a key", {O::found, "credential..helper store\n"}, false, RememberOffer::unavailable(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool asked = false;
    // The callback records that it was called. Looking for the manager means starting a program,
    // so it must not happen when the configuration or a failed lookup has already decided.
    auto offer = offer_from_lookup(c.lookup, "example.com", std::nullopt, [&] {
      asked = true;
      return c.manager;
    });
    EXPECT_EQ(offer, c.want);
    EXPECT_EQ(asked, c.manager_asked);
  }
}

// Only an offer or an existing helper names a helper in the JSON; the unavailable form has no such
// field, not an empty one.
TEST(CredentialHelperLookup, OfferJson) {
  auto dump = [](RememberOffer o) {
    nlohmann::ordered_json j;
    to_json(j, o);
    return j.dump();
  };
  EXPECT_EQ(dump(RememberOffer::by_helper(CredentialHelper::gh)), R"({"kind":"byHelper","helper":"gh"})");
  EXPECT_EQ(dump(RememberOffer::offer(CredentialHelper::manager)), R"({"kind":"offer","helper":"manager"})");
  EXPECT_EQ(dump(RememberOffer::unavailable()), R"({"kind":"unavailable"})");
}

TEST(CredentialHelperDetection, WithATemporaryGlobalConfiguration) {
  IsolatedHome home;
  FakeTools tools;
  // Each case is written after this same start, so the settings of one case cannot reach the next.
  const std::string base = read_file(home.home() / ".gitconfig");
  struct Case {
    const char* name;
    std::string global;
    std::string host;
    S user;
    RememberOffer want;
  };
  const Case cases[] = {
      {"nothing configured", "", "example.com", {}, RememberOffer::offer(CredentialHelper::manager)},
      {"global manager", "[credential]\n\thelper = manager\n", "example.com", {},
       RememberOffer::by_helper(CredentialHelper::manager)},
      {"wildcard host", "[credential \"https://*.example.com\"]\n\thelper = store\n", "a.example.com", {},
       RememberOffer::by_helper(CredentialHelper::store)},
      {"wildcard needs a label", "[credential \"https://*.example.com\"]\n\thelper = store\n", "example.com", {},
       RememberOffer::offer(CredentialHelper::manager)},
      {"pattern with a path", "[credential \"https://example.com/org\"]\n\thelper = store\n", "example.com", {},
       RememberOffer::offer(CredentialHelper::manager)},
      {"pattern with a user", "[credential \"https://me@example.com\"]\n\thelper = !gh auth git-credential\n",
       "example.com", "me", RememberOffer::by_helper(CredentialHelper::gh)},
      {"pattern for another user", "[credential \"https://me@example.com\"]\n\thelper = store\n", "example.com",
       "you", RememberOffer::offer(CredentialHelper::manager)},
      // git's answer is not "nothing set": the user's helpers are unknown, so nothing is offered.
      {"unreadable configuration", "[credential\n\thelper = store\n", "example.com", {},
       RememberOffer::unavailable()},
  };
  // These cases take the whole way through the real git: it parses the file, and its answer goes
  // into the matching tested above. The manager is there in each case, so an unavailable result
  // can only come from the lookup.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(home.home() / ".gitconfig", base + c.global);
    EXPECT_EQ(detect_credential_helper(std::nullopt, c.host, c.user), c.want);
  }
}

TEST(CredentialHelperDetection, RepositorySettingsCountForItsRuns) {
  IsolatedHome home;
  FakeTools tools;
  test::GitRepo repo;
  repo.git({"config", "credential.helper", "osxkeychain"});
  // Given the repository, its own setting is found. Without one, the second call sees just the
  // global configuration, where no helper is set, and offers the manager.
  EXPECT_EQ(detect_credential_helper(repo.path().string(), "example.com", std::nullopt),
            RememberOffer::by_helper(CredentialHelper::osxkeychain));
  EXPECT_EQ(detect_credential_helper(std::nullopt, "example.com", std::nullopt),
            RememberOffer::offer(CredentialHelper::manager));

  // The lookup fails (git cannot read the repository's settings) while the
  // manager would answer: the user's helpers are unknown, so nothing is offered
  // rather than a second helper.
  write_file(repo.path() / ".git" / "config", "[credential\n\thelper = store\n");
  EXPECT_EQ(detect_credential_helper(repo.path().string(), "example.com", std::nullopt), RememberOffer::unavailable());
}

TEST(CredentialHelperDetection, WithoutManagerOrHomeNothingIsOffered) {
  IsolatedHome home;
  {
    // Lives in a block of its own so that PATH is back to normal before the next tools are set up.
    FakeTools no_manager(false);
    // Fails early on a machine with a real manager further along PATH, where the expectation below
    // could not hold.
    ASSERT_NE(test::run({"git", "credential-manager", "--version"}).status, 0) << "a manager is installed here";
    EXPECT_EQ(detect_credential_helper(std::nullopt, "example.com", std::nullopt), RememberOffer::unavailable());
  }
  // The manager is available from here on, so the refusals that follow come from the missing
  // configuration or home alone. The watching git shows whether it was started at all.
  FakeTools tools(true, true);
  {
    // An empty value switches the global configuration off, which leaves no file a helper could be
    // added to.
    ScopedEnv empty("GIT_CONFIG_GLOBAL", "");
    EXPECT_EQ(detect_credential_helper(std::nullopt, "example.com", std::nullopt), RememberOffer::unavailable());
  }
  {
    // All four variables are cleared, since a home may be taken from the others when HOME is
    // missing, as the last block shows.
    ScopedEnv no_home("HOME", std::nullopt), no_drive("HOMEDRIVE", std::nullopt),
        no_path("HOMEPATH", std::nullopt), no_profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(detect_credential_helper(std::nullopt, "example.com", std::nullopt), RememberOffer::unavailable());
  }
  EXPECT_FALSE(tools.git_started()) << "nothing to ask git about";
  {
    // HOME is missing again, but the remaining variables still lead to the home folder, so the
    // offer returns.
    ScopedEnv no_home("HOME", std::nullopt), drive("HOMEDRIVE", home.home().string()), path("HOMEPATH", "");
    ScopedEnv profile("USERPROFILE", home.home().string());
    EXPECT_EQ(detect_credential_helper(std::nullopt, "example.com", std::nullopt),
              RememberOffer::offer(CredentialHelper::manager));
  }
}

// The defaults make an entry that can be stored. Tests change one field at a time, so a refusal
// can be traced to that field.
RememberEntry entry(std::string user = "me", std::string secret = "s3cret", CredentialHelper helper = CredentialHelper::manager,
                    std::string scheme = "https", std::string host = "example.com") {
  return RememberEntry{std::move(scheme), std::move(host), std::move(user), secret::SecretString(std::move(secret)),
                       helper};
}

// Keeps the consent in memory and counts how often it is read and granted. With grant_error set, a
// grant is counted but fails and given stays false.
struct Consent {
  int reads = 0, grants = 0;
  bool given = false;
  std::optional<CommandError> grant_error;
  // Both functions hold a pointer to this object, so it has to outlive whatever received the
  // access.
  ConsentAccess access() {
    return {[this]() -> Result<bool> {
              ++reads;
              return given;
            },
            [this]() -> Status {
              ++grants;
              if (grant_error) return std::unexpected(*grant_error);
              given = true;
              return {};
            }};
  }
};

// Asks git instead of reading the file, so the result is what git itself understands. With no
// helper set git prints nothing and the list is empty; its exit status is not looked at.
std::vector<std::string> global_helpers() {
  auto r = test::run({"git", "config", "--global", "--get-all", "credential.helper"});
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Git ends each value with a line feed, and the loop relies on that: for "manager\n" the end is
  // at 7, the next start is 8, and that is the size.
  while (start < r.out.size()) {
    auto end = r.out.find('\n', start);
    lines.push_back(r.out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(CredentialRemember, AddsTheManagerOnceAndApproves) {
  IsolatedHome home;
  FakeTools tools;
  Consent consent;
  // No helper is configured and no consent given, so this call goes through each step: it records
  // the consent, adds the helper and hands the credential to git.
  ASSERT_TRUE(remember_credential(entry(), consent.access()));
  EXPECT_EQ(global_helpers(), std::vector<std::string>{"manager"});
  EXPECT_EQ(consent.grants, 1);
  // The whole text is compared because the manager receives nothing but these four lines, in git's
  // key=value format.
  EXPECT_EQ(read_file(tools.store_log()), "protocol=https\nhost=example.com\nusername=me\npassword=s3cret\n");

  // The helper is already there, so nothing is added and no consent is asked for again; only the
  // credential goes to the manager. The log is appended to, hence the search instead of a full
  // comparison.
  ASSERT_TRUE(remember_credential(entry("you", "other"), consent.access()));
  EXPECT_EQ(global_helpers(), std::vector<std::string>{"manager"});
  EXPECT_EQ(consent.grants, 1);
  EXPECT_NE(read_file(tools.store_log()).find("username=you\npassword=other\n"), std::string::npos);
}

TEST(CredentialRemember, HelperNamesCompareExactly) {
  IsolatedHome home;
  FakeTools tools;
  add_global(home, "[credential]\n\thelper = Manager\n");
  Consent consent;
  consent.given = true;
  ASSERT_TRUE(remember_credential(entry(), consent.access()));
  // classify_helper would call "Manager" the manager, but the check before adding compares the
  // exact text. The entry is therefore added beside the existing one, which stays.
  EXPECT_EQ(global_helpers(), (std::vector<std::string>{"Manager", "manager"}));
  EXPECT_EQ(consent.grants, 0);
}

TEST(CredentialRemember, UnstorableEntriesAreRefusedBeforeGitRuns) {
  IsolatedHome home;
  FakeTools tools(true, true);
  // Git's credential format has one key=value per line, so a line feed in the user would start a
  // second host line. Carriage returns and NUL bytes are refused as well, and so are an empty
  // user, secret or host and a scheme other than https. The length passed with "pa\0ss" keeps its
  // NUL inside the string.
  const RememberEntry refused[] = {
      entry("me\nhost=evil.example"), entry("me", "pa\rss"), entry("me", std::string("pa\0ss", 5)),
      entry("", "s"),                 entry("me", ""),       entry("me", "s", CredentialHelper::manager, "http"),
      entry("me", "s", CredentialHelper::manager, "https", ""),
      entry("me", "s", CredentialHelper::manager, "https", "h\n"),
  };
  Consent consent;
  for (const auto& e : refused) {
    auto status = remember_credential(e, consent.access());
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().is(ErrorCode::credentialNotSaved));
  }
  // Helpers that store by themselves need nothing from us.
  for (auto helper : {CredentialHelper::gh, CredentialHelper::store, CredentialHelper::other})
    EXPECT_TRUE(remember_credential(entry("me", "s", helper), consent.access()));
  // Holds for both loops above: neither a refused entry nor a helper that stores by itself leads
  // to a start of git or to a look at the consent.
  EXPECT_FALSE(tools.git_started());
  EXPECT_EQ(consent.reads, 0);
}

// Consent comes before any change. When it cannot be recorded, its own error is passed on, no
// helper is added to the global configuration and the secret does not reach the manager.
TEST(CredentialRemember, ConsentThatCannotBeRecordedStopsIt) {
  IsolatedHome home;
  FakeTools tools;
  Consent consent;
  consent.grant_error = CommandError::settings("read-only");
  auto status = remember_credential(entry(), consent.access());
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is(ErrorKind::settings));
  EXPECT_TRUE(global_helpers().empty());
  EXPECT_FALSE(fs::exists(tools.store_log()));
}

TEST(CredentialRemember, StoreInterfaceUsesBoth) {
  IsolatedHome home;
  FakeTools tools;
  Consent consent;
  GitCredentialStore store(consent.access());
  EXPECT_EQ(store.helper_status(std::nullopt, "example.com", "me"), RememberOffer::offer(CredentialHelper::manager));
  ASSERT_TRUE(store.remember(entry()));
  // The first answer was an offer; having added the helper, the same question must now report it
  // as the one in charge.
  EXPECT_EQ(store.helper_status(std::nullopt, "example.com", "me"), RememberOffer::by_helper(CredentialHelper::manager));
}

// Uses the real settings store where the other tests use the counting Consent, to check that the
// grant ends up in settings.json under the name other code reads.
TEST(CredentialRemember, ConsentIsRecordedInTheSettings) {
  IsolatedHome home;
  FakeTools tools;
  fs::create_directories(home.config());
  auto settings_store = std::make_shared<settings::Store>(home.config(), false);
  auto store = std::make_shared<GitCredentialStore>(settings::consent_access(settings_store));
  ASSERT_TRUE(store->remember(entry()));
  auto saved = nlohmann::json::parse(read_file(home.config() / "settings.json"));
  EXPECT_EQ(saved["globalConfigConsent"], true);
  EXPECT_EQ(global_helpers(), std::vector<std::string>{"manager"});

  // A settings file that cannot be written back: the settings error, and git's
  // configuration stays as it was.
  IsolatedHome other;
  // A folder takes the place of settings.json, so the file can neither be read nor replaced. This
  // works even when the tests run as root, where a read-only mode would not stop the write.
  fs::create_directories(other.config() / "settings.json");
  auto broken = std::make_shared<GitCredentialStore>(settings::consent_access(std::make_shared<settings::Store>(other.config(), true)));
  auto status = broken->remember(entry());
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is(ErrorKind::settings));
  // The second IsolatedHome is in force now, so this asks for its configuration and not for the
  // first home's, where the manager was added above.
  EXPECT_TRUE(global_helpers().empty());
}

}  // namespace
}  // namespace vorn::git::net

namespace vorn::git::config {
namespace {

// Three answers have to stay apart: a result without text when nothing matches, the matching
// lines, and an error. The first is what allows an offer, so a failure must never look like it.
TEST(ConfigLookup, TellsNothingSetFromAFailedLookup) {
  test::IsolatedHome home;
  test::GitRepo repo;
  const std::string pattern = "^credential\\.(.*\\.)?helper$";
  auto none = lookup_regexp({}, repo.path(), pattern, {}, 5);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  repo.git({"config", "credential.helper", "store"});
  auto found = lookup_regexp({}, repo.path(), pattern, {}, 5);
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ(**found, "credential.helper store\n");
  test::write_file(repo.path() / ".git" / "config", "[broken\n");
  auto failed = lookup_regexp({}, repo.path(), pattern, {}, 5);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(ErrorKind::git));
  // Git exits with 1 when no key matches. An error with that status would mean "nothing set" had
  // been taken for a failure.
  EXPECT_NE(failed.error().exit_code(), 1);
  // The older form keeps answering the empty text for every failure.
  EXPECT_EQ(get_regexp({}, repo.path(), pattern, {}, 5), "");
}

}  // namespace
}  // namespace vorn::git::config
