/*
 * Checks how identity profiles are found and read: paths from configuration texts are resolved,
 * git's listing of a file is split into entries, and the global configuration is condensed into a
 * summary of default profile, rules, includes and whether it sets a user. Reading and writing run
 * the real git, so those tests first create an IsolatedHome, which keeps the developer's own
 * configuration out of the results. Path helpers and the listing parser are tested on plain values
 * before the tests that combine them. Settings that are absent count as ordinary answers, while
 * content git cannot parse must come back as an error.
 */
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "git/identity/identity.hpp"
#include "base/paths.hpp"
#include "support/fixtures.hpp"

namespace vorn::git::identity {
namespace {

using namespace vorn::test;
namespace fs = std::filesystem;
using global_rules::ConditionKind;

// The extra environment is searched first and its first HOME wins, so of "/elsewhere" and
// "/second" the former is taken. The name has to match whole: HOMEX does not count. When the HOME
// that applies is empty or unset, the account's own home folder is the answer.
TEST(IdentityHomeDir, ExtraEnvironmentDecidesBeforeTheProcess) {
  IsolatedHome home;
  auto account = paths::account_home();
  EXPECT_EQ(home_dir({}), home.home());
  EXPECT_EQ(home_dir({{"HOMEX", "/nowhere"}}), home.home());
  EXPECT_EQ(home_dir({{"HOME", "/elsewhere"}, {"HOME", "/second"}}), fs::path("/elsewhere"));
  // An empty HOME in the extra environment hides the process's HOME.
  EXPECT_EQ(home_dir({{"HOME", ""}}), account);
  {
    // The same rule for the process's environment: an empty HOME is treated like a missing one,
    // not as a folder with an empty name.
    ScopedEnv empty("HOME", "");
    EXPECT_EQ(home_dir({}), account);
    EXPECT_EQ(paths::home_dir(), account);
  }
  {
    ScopedEnv unset("HOME", std::nullopt);
    EXPECT_EQ(home_dir({}), account);
  }
}

// A tilde is expanded when it stands alone or before a slash and a home is known; "~x/y" stays as
// it is. Without a home, "~/.gitconfig-w" is an ordinary relative text, so with the base "/b" it
// becomes "/b/~/.gitconfig-w". An absolute text ignores the base.
TEST(ResolveConfigPath, ExpandsTildeFormsAndJoinsRelativeTexts) {
  std::optional<fs::path> home = fs::path("/h/u");
  struct Case {
    std::string text;
    std::optional<fs::path> home;
    std::optional<fs::path> base;
    fs::path want;
  } cases[] = {
      {"~", home, std::nullopt, "/h/u"},
      {"~/.gitconfig-w", home, std::nullopt, "/h/u/.gitconfig-w"},
      {"~/.gitconfig-w", std::nullopt, std::nullopt, "~/.gitconfig-w"},
      {"~/.gitconfig-w", std::nullopt, fs::path("/b"), "/b/~/.gitconfig-w"},
      {"~x/y", home, std::nullopt, "~x/y"},
      {"rel/f", home, fs::path("/b"), "/b/rel/f"},
      {"rel/f", home, std::nullopt, "rel/f"},
      {"/abs/f", home, fs::path("/b"), "/abs/f"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_config_path(c.text, c.home, c.base), c.want) << c.text;
}

TEST(SameConfigPath, ComparesResolvedPathsComponentByComponent) {
  std::optional<fs::path> home = fs::path("/h/u");
  fs::path folder = "/h/u";
  EXPECT_TRUE(same_config_path("~/.gitconfig-w", "/h/u/.gitconfig-w", home, folder));
  // The relative text is joined to the folder /h/u and the other expands to the same place, so two
  // different spellings are equal.
  EXPECT_TRUE(same_config_path(".gitconfig-w", "~/.gitconfig-w", home, folder));
  // The doubled slash disappears because paths are compared by component, not as strings.
  EXPECT_TRUE(same_config_path("/h//u/.gitconfig-w", "/h/u/.gitconfig-w", home, folder));
  // With no home known, neither tilde expands, and the two sides are still equal because both are
  // resolved in the same way.
  EXPECT_TRUE(same_config_path("~/x", "~/x", std::nullopt, folder));
  EXPECT_FALSE(same_config_path("/h/u/.GITCONFIG-W", "/h/u/.gitconfig-w", home, folder));
  // Without a home the first text stays below /elsewhere with its tilde, so it cannot meet the
  // path in /h/u.
  EXPECT_FALSE(same_config_path("~/.gitconfig-w", "/h/u/.gitconfig-w", std::nullopt, "/elsewhere"));
}

TEST(CanonicalPath, FollowsLinksAndKeepsAMissingNameInAnExistingFolder) {
  TempDir dir;
  // The temporary folder may itself be reached through a link, as on macOS. Starting from its
  // canonical path keeps such a link from showing up as a difference in the comparisons.
  fs::path real = fs::canonical(dir.path());
  fs::create_directory(real / "target");
  write_file(real / "target" / "f", "x");
  fs::create_directory_symlink(real / "target", real / "link");
  EXPECT_EQ(canonical_path(real / "link" / "f"), real / "target" / "f");
  // The name does not exist yet, but its folder does, so the link in the folder part is still
  // followed. This gives a file about to be created the path it will have later.
  EXPECT_EQ(canonical_path(real / "link" / "new"), real / "target" / "new");
  // With the folder missing as well there is nothing to follow, and the path comes back unchanged.
  EXPECT_EQ(canonical_path(real / "gone" / "new"), real / "gone" / "new");
}

// relative_to names the file that holds the text, not a folder, so "p" written in home/sub/config
// becomes home/sub/p. When that file is itself relative, it is first taken against the base folder
// passed as second argument. No value is returned for a tilde without a home, for an empty text,
// or for a relative text with no file to start from. A ".." is folded away even though the final
// name p does not exist.
TEST(ExpandHome, FollowsGitsRulesForIncludePaths) {
  TempDir dir;
  fs::path real = fs::canonical(dir.path());
  fs::create_directories(real / "home" / "sub");
  std::optional<fs::path> home = real / "home";
  struct Case {
    std::string text;
    std::optional<fs::path> home;
    std::optional<fs::path> relative_to;
    std::optional<fs::path> want;
  } cases[] = {
      {"~", home, std::nullopt, real / "home"},
      {"~/sub/p", home, std::nullopt, real / "home" / "sub" / "p"},
      {"~/sub/p", std::nullopt, std::nullopt, std::nullopt},
      {"~", std::nullopt, std::nullopt, std::nullopt},
      {(real / "home" / "sub" / ".." / "sub" / "p").string(), home, std::nullopt, real / "home" / "sub" / "p"},
      {"p", home, std::nullopt, std::nullopt},  // stored profile paths must be absolute or "~"
      {"", home, std::nullopt, std::nullopt},
      {"p", home, real / "home" / "sub" / "config", real / "home" / "sub" / "p"},
      {"p", home, fs::path("sub/config"), real / "home" / "sub" / "p"},  // taken against the base folder
      {"p", home, fs::path("config"), real / "home" / "p"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(expand_home(c.home, real / "home", c.text, c.relative_to), c.want) << c.text;
}

TEST(ParseConfigListing, SplitsRecordsAtNulAndKeysAtTheFirstLineFeed) {
  using namespace std::string_literals;
  // The s suffix keeps the NUL bytes that would end a plain literal. The bytes hold a key without
  // a line feed (empty value), an empty record (dropped), a value with a second line feed (kept),
  // a byte that is not UTF-8 (replaced by U+FFFD), and a last record without its closing NUL
  // (still read).
  std::string bytes = "user.name\nA B\0core.bare\0\0multi.line\nx\ny\0bad\n\xff\0last\nz"s;
  ConfigListing want = {
      {"user.name", "A B"}, {"core.bare", ""}, {"multi.line", "x\ny"}, {"bad", "\xEF\xBF\xBD"}, {"last", "z"}};
  EXPECT_EQ(parse_config_listing(bytes), want);
  EXPECT_TRUE(parse_config_listing(std::string("\0\0", 2)).empty());
}

// The listing keeps file order and duplicates and shows include.path as an ordinary entry without
// following it. That is why inner@x from the included file must not turn up. A key without a
// value, such as flag, is listed with an empty one.
TEST(ReadConfigFile, ListsTheFilesOwnEntriesThroughGit) {
  IsolatedHome home;
  TempDir dir;
  write_file(dir / "other", "[user]\n\temail = inner@x\n");
  write_file(dir / "p", "[user]\n\tname = First\n\tname = Second\n[include]\n\tpath = other\n"
                        "[credential \"https://github.com\"]\n\tusername = octo\n[vorn]\n\tflag\n");
  auto listing = read_config_file(dir / "p");
  ASSERT_TRUE(listing) << listing.error().message();
  ConfigListing want = {{"user.name", "First"},
                        {"user.name", "Second"},
                        {"include.path", "other"},
                        {"credential.https://github.com.username", "octo"},
                        {"vorn.flag", ""}};
  EXPECT_EQ(*listing, want);
  auto map = config_map(dir / "p");
  ASSERT_TRUE(map);
  // A map has room for one value per key; the later entry replaces the earlier one, as git does
  // for a single-valued setting.
  EXPECT_EQ(map->at("user.name"), "Second");
  EXPECT_FALSE(map->contains("user.email"));

  auto missing = read_config_file(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::git));
  write_file(dir / "bad", "[user\nname = x\n");
  // The failure has to pass through config_map as an error. An empty map here would look like a
  // file that sets nothing.
  auto malformed = config_map(dir / "bad");
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().is(ErrorKind::git));
  EXPECT_NE(malformed.error().exit_code(), 0);
}

TEST(ReadConfigFile, ARelativeFileIsTheOneInTheWorkingFolder) {
  IsolatedHome home;
  TempDir dir;
  fs::create_directories(dir / "a" / "b");
  write_file(dir / "a" / "b" / "config", "[user]\n\tname = Rel\n");
  // The working folder belongs to the whole process. It is put back before the first assertion,
  // because a failing ASSERT_TRUE returns at once and would leave later tests running in a deleted
  // folder.
  fs::path old = fs::current_path();
  fs::current_path(dir.path());
  auto map = config_map("a/b/config");
  fs::current_path(old);
  ASSERT_TRUE(map) << map.error().message();
  EXPECT_EQ(map->at("user.name"), "Rel");
}

// There are three outcomes: a boolean in any of git's spellings, no value when the key is missing,
// and an error when git cannot read the value as a boolean. A key without "=" counts as true in
// git's rules, so it must not be mistaken for an empty or missing setting.
TEST(ReadGpgsign, ReadsGitsBooleanOrRefuses) {
  IsolatedHome home;
  TempDir dir;
  struct Case {
    std::string content;
    std::optional<bool> want;
    bool refused;
  } cases[] = {
      {"[commit]\n\tgpgsign = yes\n", true, false},
      {"[commit]\n\tgpgsign = off\n", false, false},
      {"[commit]\n\tgpgsign\n", true, false},
      {"[user]\n\tname = x\n", std::nullopt, false},
      {"[commit]\n\tgpgsign = maybe\n", std::nullopt, true},
  };
  for (const auto& c : cases) {
    write_file(dir / "p", c.content);
    auto got = read_gpgsign(dir / "p");
    if (c.refused) {
      ASSERT_FALSE(got) << c.content;
      EXPECT_TRUE(got.error().is(ErrorCode::signingKeyInvalid));
    } else {
      ASSERT_TRUE(got) << c.content;
      EXPECT_EQ(*got, c.want) << c.content;
    }
  }
}

TEST(WriteConfigFile, WritesOneKeyAndTreatsAnAbsentUnsetAsDone) {
  IsolatedHome home;
  TempDir dir;
  fs::path file = dir / "p";
  // The file does not exist yet; git creates it with its first key.
  ASSERT_TRUE(write_config_file(file, {"--replace-all", "--", "user.name", "Ada"}));
  ASSERT_TRUE(write_config_file(file, {"--unset-all", "--", "user.email"}));  // git exits 5
  auto map = config_map(file);
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (ConfigMap{{"user.name", "Ada"}}));

  // Git locks a configuration by creating the same name with .lock beside it. An existing lock
  // file therefore looks like another writer at work and must be reported as busy, not as a
  // general git failure.
  write_file(dir / "p.lock", "");
  auto busy = write_config_file(file, {"--replace-all", "--", "user.name", "Bob"});
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().is(ErrorKind::repoBusy)) << busy.error().message();
  fs::remove(dir / "p.lock");

  // A key needs a section and a name joined by a dot, so git refuses this one. The lock from the
  // previous step is gone by then, which keeps the error from being the busy one.
  auto bad = write_config_file(file, {"--replace-all", "--", "nosection", "x"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ErrorKind::git));
  EXPECT_FALSE(bad.error().text().empty());
}

class GlobalConfigTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so each one gets a fresh home and
  // nothing written to .gitconfig carries over.
  IsolatedHome home_;
  fs::path h() const { return home_.home(); }
};

TEST_F(GlobalConfigTest, SummarisesTheDotfileInTheHomeFolder) {
  write_file(h() / ".gitconfig-work", "[user]\n\tname = W\n");
  write_file(h() / ".gitconfig",
             "[include]\n\tpath = ~/.gitconfig-work\n"
             "[includeIf \"gitdir:~/oss/\"]\n\tpath = ~/.gitconfig-oss\n"
             "[includeIf \"gitdir/i:~/x/\"]\n\tpath = /abs/x\n"
             "[include]\n\tpath = extra\n"
             "[core]\n\teditor = vi\n");
  // The profile is listed by its absolute path while the file names it with a tilde. They match
  // once resolved, and the summary keeps the text as the file has it.
  auto at = global_config_path({(h() / ".gitconfig-work").string()});
  ASSERT_TRUE(at) << at.error().message();
  EXPECT_EQ(at->folder, h());
  GlobalConfig want;
  want.default_profile = "~/.gitconfig-work";
  want.rules = {{{ConditionKind::folder, "~/oss/"}, "~/.gitconfig-oss"},
                {{ConditionKind::other, "gitdir/i:~/x/"}, "/abs/x"}};
  // Plain includes are collected whether or not they name a listed profile; the conditional ones
  // go to the rules instead.
  want.includes = {"~/.gitconfig-work", "extra"};
  want.setsUser = false;
  EXPECT_EQ(at->global, want);
  // Fixes the JSON names and their order. A condition of the kind other carries raw where the
  // folder kind carries pattern.
  EXPECT_EQ(nlohmann::ordered_json(at->global).dump(),
            R"({"default":"~/.gitconfig-work","rules":[{"condition":{"kind":"folder","pattern":"~/oss/"},)"
            R"("file":"~/.gitconfig-oss"},{"condition":{"kind":"other","raw":"gitdir/i:~/x/"},"file":"/abs/x"}],)"
            R"("includes":["~/.gitconfig-work","extra"],"setsUser":false})");
}

// The include has to be the first entry of the file and name a listed profile to become the
// default. With user.email ahead of it there is no default, although the same include is still
// collected. A signing key alone is enough for setsUser.
TEST_F(GlobalConfigTest, DefaultOnlyFromTheFirstEntryNamingAListedProfile) {
  std::string profile = (h() / ".gitconfig-work").string();
  struct Case {
    std::string content;
    std::vector<std::string> listed;
    std::optional<std::string> default_profile;
    bool sets_user;
  } cases[] = {
      {"[include]\n\tpath = .gitconfig-work\n", {profile}, ".gitconfig-work", false},
      {"[include]\n\tpath = ~/.gitconfig-work\n", {"/other", "~/.gitconfig-work"}, "~/.gitconfig-work", false},
      {"[include]\n\tpath = ~/.gitconfig-work\n", {"/other"}, std::nullopt, false},
      {"[user]\n\temail = a@b\n[include]\n\tpath = ~/.gitconfig-work\n", {profile}, std::nullopt, true},
      {"[user]\n\tsigningkey = K\n", {profile}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    write_file(h() / ".gitconfig", c.content);
    auto at = global_config_path(c.listed);
    ASSERT_TRUE(at) << c.content;
    EXPECT_EQ(at->global.default_profile, c.default_profile) << c.content;
    EXPECT_EQ(at->global.setsUser, c.sets_user) << c.content;
    // Guards against a default missing for the wrong reason: where the content has an include
    // section, the summary must contain at least one include.
    EXPECT_FALSE(at->global.includes.empty() && c.content.find("include]") != std::string::npos);
  }
}

TEST_F(GlobalConfigTest, FallsBackToTheXdgFileThenToAnEmptySummary) {
  // Clears the dotfile so that the fallback is reached; fs::remove does not mind if there is none.
  fs::remove(h() / ".gitconfig");
  auto none = global_config_path({});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->global, GlobalConfig{});
  EXPECT_EQ(none->folder, h());

  write_file(h() / ".config" / "git" / "config", "[include]\n\tpath = /p\n");
  auto xdg = global_config_path({"/p"});
  ASSERT_TRUE(xdg);
  // The folder follows the file that was read, because relative include paths in it start there.
  EXPECT_EQ(xdg->folder, h() / ".config" / "git");
  EXPECT_EQ(xdg->global.default_profile, "/p");

  {
    // With XDG_CONFIG_HOME set, the file under .config no longer counts. Nothing exists at the new
    // place, so the summary is empty and the folder is the home folder again.
    ScopedEnv other("XDG_CONFIG_HOME", (h() / "xdg").string());
    auto moved = global_config_path({});
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->global, GlobalConfig{});
    EXPECT_EQ(moved->folder, h());
  }

  // The dotfile wins once it exists, as git writes there.
  write_file(h() / ".gitconfig", "[user]\n\tname = x\n");
  auto dot = global_config_path({});
  ASSERT_TRUE(dot);
  EXPECT_TRUE(dot->global.setsUser);
  EXPECT_EQ(dot->folder, h());
}

// GIT_CONFIG_GLOBAL takes the place of both usual files. An empty value means there is no global
// configuration at all, which is why the folder has no value there, unlike the case of a file that
// is just missing.
TEST_F(GlobalConfigTest, GitConfigGlobalNamesTheFileOrSwitchesItOff) {
  write_file(h() / "g" / "cfg", "[include]\n\tpath = p\n");
  {
    ScopedEnv file("GIT_CONFIG_GLOBAL", (h() / "g" / "cfg").string());
    auto at = global_config_path({(h() / "g" / "p").string()});
    ASSERT_TRUE(at);
    EXPECT_EQ(at->folder, h() / "g");
    EXPECT_EQ(at->global.default_profile, "p");  // relative to the configuration's folder
  }
  {
    ScopedEnv off("GIT_CONFIG_GLOBAL", "");
    write_file(h() / ".gitconfig", "[user\n");  // would fail if it were read
    auto at = global_config_path({});
    ASSERT_TRUE(at);
    EXPECT_EQ(at->global, GlobalConfig{});
    EXPECT_EQ(at->folder, std::nullopt);
  }
}

TEST_F(GlobalConfigTest, AnUnreadableGlobalFileFailsWithGitsError) {
  write_file(h() / ".gitconfig", "[user\n\tname = x\n");
  auto at = global_config_path({});
  ASSERT_FALSE(at);
  EXPECT_TRUE(at.error().is(ErrorKind::git));

  fs::remove(h() / ".gitconfig");
  // Something exists at the path, so this must not be treated like a missing file and fall back to
  // an empty summary.
  fs::create_directory(h() / ".gitconfig");  // a folder where the file is expected
  auto folder = global_config_path({});
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().is(ErrorKind::git));
}

// Three details matter here. An empty condition ("includeif..path") is still a rule, while
// "includeif.path" has no condition part and is skipped. The key must end in exactly ".path", so
// ".pathx" is no rule. The repeated include of /p1 stays twice.
TEST(SummarizeGlobal, ReadsEveryKindOfEntryInOnePass) {
  ConfigListing listing = {{"include.path", "/p1"},          {"includeif.onbranch:main.path", "/p2"},
                           {"includeif..path", "/p3"},       {"includeif.path", "/ignored"},
                           {"user.name", "N"},               {"include.path", "/p1"},
                           {"includeif.gitdir:x.pathx", "/no"}};
  GlobalConfig got = summarize_global(listing, "/", {"/p1"}, std::nullopt);
  EXPECT_EQ(got.default_profile, "/p1");
  ASSERT_EQ(got.rules.size(), 2u);
  EXPECT_EQ(got.rules[0], (global_rules::GlobalRule{{ConditionKind::branch, "main"}, "/p2"}));
  EXPECT_EQ(got.rules[1], (global_rules::GlobalRule{{ConditionKind::other, ""}, "/p3"}));
  EXPECT_EQ(got.includes, (std::vector<std::string>{"/p1", "/p1"}));
  EXPECT_TRUE(got.setsUser);
}

// An empty text is not the choice none: it gives no value, so a caller can tell a missing choice
// from a deliberate one.
TEST(AiChoice, ExactNamesOnly) {
  EXPECT_EQ(parse_ai_choice("claude"), AiChoice::claude);
  EXPECT_EQ(parse_ai_choice("copilot"), AiChoice::copilot);
  EXPECT_EQ(parse_ai_choice("none"), AiChoice::none);
  EXPECT_EQ(parse_ai_choice("Claude"), std::nullopt);
  EXPECT_EQ(parse_ai_choice(""), std::nullopt);
}

}  // namespace
}  // namespace vorn::git::identity
