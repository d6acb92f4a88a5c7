/*
 * Checks how profiles are read from git configuration files and gathered into one list. A listed
 * path becomes a Profile through the file's parsed values, or a record marked missing when it
 * cannot be read; load_all then joins the registered files with those the global configuration
 * includes. Fixture tests write real files into an isolated home, so "~/" texts lead to content
 * the test controls. The cache of parsed values outlives single calls, so its tests set file
 * times, forget entries and count entries to know which state they start from.
 */
#include "profiles/profiles.hpp"

#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "settings/store.hpp"
#include "support/fixtures.hpp"

namespace vorn::profiles {
namespace {

using namespace vorn::test;
namespace fs = std::filesystem;
using git::identity::AiChoice;

// Moves a file's last write well into the past, so the cache may keep it.
void age(const fs::path& file, std::chrono::seconds by = std::chrono::hours(1)) {
  // Call this after the last write to the file, since writing again brings the time back to now.
  fs::last_write_time(file, fs::file_time_type::clock::now() - by);
}

// GoogleTest builds a new object for each test, so files written under home_ by one test are not
// seen by the next.
class ProfilesTest : public ::testing::Test {
 protected:
  IsolatedHome home_;
  fs::path h() const { return home_.home(); }
  // The starting point is a valid global configuration without includes; tests that need includes
  // or a broken file overwrite it.
  void SetUp() override { write_file(h() / ".gitconfig", "[user]\n\tname = Global\n"); }
};

// The name comes from the last path component. Text after ".gitconfig-" is the slug, and an empty
// slug stays empty; other names lose their leading dots, so "/h/..work" gives "work" and "/h/..."
// gives nothing.
TEST(FallbackName, TakesTheSlugOrTheNameWithoutLeadingDots) {
  struct Case {
    fs::path path;
    std::string want;
  } cases[] = {
      {"/h/.gitconfig-work", "work"}, {"/h/.work", "work"},       {"/h/..work", "work"},
      {"/h/.gitconfig-", ""},         {"/h/.gitconfig", "gitconfig"}, {"/h/plain", "plain"},
      {"/h/", ""},                    {"/h/...", ""},              {"~/.gitconfig-a b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(fallback_name(c.path), c.want) << c.path;
}

TEST_F(ProfilesTest, ParsesEveryKeyOfAProfileFile) {
  // Besides the profile's own keys the file sets core.editor, which must leave no trace in the
  // result, and gpgsign = yes, a git spelling of true.
  write_file(h() / ".gitconfig-work",
             "[vorn]\n\tname = Work\n\tai = copilot\n[user]\n\tname = Ada\n\temail = ada@x\n\tsigningkey = ~/.ssh/k\n"
             "[gpg]\n\tformat = ssh\n[commit]\n\tgpgsign = yes\n"
             "[credential \"https://github.com\"]\n\tusername = ada-l\n[core]\n\teditor = vi\n");
  auto p = parse_profile_file(h() / ".gitconfig-work");
  ASSERT_TRUE(p) << p.error().message();
  // The signing key keeps its "~/" text as written; it is not expanded to the home folder.
  Profile want{(h() / ".gitconfig-work").string(), "Work", "Ada", "ada@x",
               Signing{SigningFormat::ssh, "~/.ssh/k", true}, "ada-l", AiChoice::copilot, false};
  EXPECT_EQ(*p, want);
  // An ordered_json keeps its keys in insertion order, so comparing the dump pins the order of the
  // fields as well as their values.
  EXPECT_EQ(nlohmann::ordered_json(*p).dump(),
            R"({"file":")" + (h() / ".gitconfig-work").string() +
                R"(","name":"Work","userName":"Ada","email":"ada@x","signing":{"format":"ssh","key":"~/.ssh/k",)"
                R"("signCommits":true},"github":"ada-l","ai":"copilot","missing":false})");
}

TEST_F(ProfilesTest, KeyRulesForEdgeValues) {
  // Values are matched by exact case: "SSH" falls back to openpgp and "Claude" gives no choice. A
  // gpgsign that is no boolean counts as false, a repeated key takes its last value (K then L
  // gives L), and an empty name falls back to "p", from the file name ".p".
  struct Case {
    const char* content;
    std::string name;
    std::optional<Signing> signing;
    std::optional<AiChoice> ai;
  } cases[] = {
      // An empty signing key means no signing, whatever the other keys say.
      {"[user]\n\tsigningkey =\n[gpg]\n\tformat = ssh\n[commit]\n\tgpgsign = true\n", "p", std::nullopt,
       std::nullopt},
      {"[user]\n\tsigningkey = K\n[gpg]\n\tformat = SSH\n", "p", Signing{SigningFormat::openpgp, "K", false},
       std::nullopt},
      {"[user]\n\tsigningkey = K\n[commit]\n\tgpgsign = maybe\n", "p", Signing{SigningFormat::openpgp, "K", false},
       std::nullopt},
      {"[user]\n\tsigningkey = K\n\tsigningkey = L\n[commit]\n\tgpgsign = on\n", "p",
       Signing{SigningFormat::openpgp, "L", true}, std::nullopt},
      {"[vorn]\n\tai = Claude\n\tname =\n", "p", std::nullopt, std::nullopt},
      {"[vorn]\n\tai = claude\n\tai = none\n\tname = A\n\tname = B\n", "B", std::nullopt, AiChoice::none},
  };
  for (const auto& c : cases) {
    write_file(h() / ".p", c.content);
    auto p = parse_profile_file(h() / ".p");
    ASSERT_TRUE(p) << c.content;
    EXPECT_EQ(p->name, c.name) << c.content;
    EXPECT_EQ(p->signing, c.signing) << c.content;
    EXPECT_EQ(p->ai, c.ai) << c.content;
    EXPECT_EQ(p->userName, std::nullopt);
    EXPECT_FALSE(p->missing);
  }
}

TEST_F(ProfilesTest, UnreadableFilesAreMissingProfilesNamedAfterTheFile) {
  // Four ways to be unreadable: no file, a folder, a symbolic link and a broken section header.
  // The link is refused although its target parses well, as the read of .gitconfig-real further
  // down shows.
  fs::create_directory(h() / ".gitconfig-dir");
  write_file(h() / ".gitconfig-real", "[user]\n\tname = R\n");
  fs::create_symlink(h() / ".gitconfig-real", h() / ".gitconfig-link");
  write_file(h() / ".gitconfig-bad", "[user\n");
  for (std::string file : {"~/.gitconfig-gone", "~/.gitconfig-dir", "~/.gitconfig-link", "~/.gitconfig-bad"}) {
    Profile p = read_profile(file, h());
    EXPECT_EQ(p, missing_profile(file)) << file;
    EXPECT_TRUE(p.missing);
    EXPECT_EQ(p.name, file.substr(std::string("~/.gitconfig-").size()));
    // Absent values are written as null instead of being left out, so a missing profile has the
    // same keys as a complete one.
    EXPECT_EQ(nlohmann::ordered_json(p).dump(), R"({"file":")" + file + R"(","name":")" + p.name +
                                                   R"(","userName":null,"email":null,"signing":null,)"
                                                   R"("github":null,"ai":null,"missing":true})");
  }
  Profile real = read_profile("~/.gitconfig-real", h());
  EXPECT_FALSE(real.missing);
  EXPECT_EQ(real.file, "~/.gitconfig-real");  // as listed, not expanded
  EXPECT_EQ(real.userName, "R");
  // Without a home folder the "~/" text names nothing.
  EXPECT_TRUE(read_profile("~/.gitconfig-real", std::nullopt).missing);
}

TEST_F(ProfilesTest, LoadAllListsRegisteredFilesThenTheGlobalConfigurationsOthers) {
  // .gitconfig-d exists but is named neither in the list nor in the global configuration. Its
  // absence from the result shows that the home folder is not searched for profiles.
  for (const char* name : {".gitconfig-a", ".gitconfig-b", ".gitconfig-c", ".gitconfig-d", ".gitconfig-rule"})
    write_file(h() / name, "[user]\n\tname = x\n");
  fs::create_directory(h() / "g");
  write_file(h() / "g" / "rel", "[vorn]\n\tname = Relative\n");
  write_file(h() / ".gitconfig",
             "[include]\n\tpath = ~/.gitconfig-b\n"         // registered under its full path
             "[include]\n\tpath = " + (h() / ".gitconfig-c").string() + "\n"  // never registered
             "[include]\n\tpath = g/rel\n"                                    // relative to the folder
             "[includeIf \"onbranch:x\"]\n\tpath = ~/.gitconfig-rule\n"
             "[includeIf \"gitdir:~/y/\"]\n\tpath = ~/.gitconfig-a\n");
  // .gitconfig-a is listed under two spellings and must come out once, as "~/.gitconfig-a". A
  // registered file that no longer exists must stay in the list.
  std::vector<std::string> listed = {"~/.gitconfig-a", (h() / ".gitconfig-a").string(),
                                     (h() / ".gitconfig-b").string(), "~/.gitconfig-deleted"};
  auto all = load_all(listed);
  ASSERT_TRUE(all) << all.error().message();
  std::vector<std::string> files;
  for (const auto& p : *all) files.push_back(p.file);
  // Registered files come first, in listed order, then the plain includes, then the file of the
  // onbranch rule. .gitconfig-b takes the "~/" spelling used in the global configuration, and
  // g/rel becomes a full path.
  EXPECT_EQ(files, (std::vector<std::string>{"~/.gitconfig-a", "~/.gitconfig-b", "~/.gitconfig-deleted",
                                             (h() / ".gitconfig-c").string(), (h() / "g" / "rel").string(),
                                             "~/.gitconfig-rule"}));
  EXPECT_FALSE((*all)[0].missing);
  EXPECT_TRUE((*all)[2].missing);
  EXPECT_EQ((*all)[2].name, "deleted");
  EXPECT_EQ((*all)[4].name, "Relative");
}

TEST_F(ProfilesTest, LoadAllFailsOnlyForTheGlobalConfiguration) {
  // The section header is never closed, so git cannot read the global configuration and the whole
  // call fails, whereas an unreadable listed file merely yields a missing entry.
  write_file(h() / ".gitconfig", "[user\n");
  auto broken = load_all({"~/.gitconfig-a"});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is(ErrorKind::git));

  // With git pointed away from the broken ~/.gitconfig the same call succeeds.
  ScopedEnv off("GIT_CONFIG_GLOBAL", "");
  auto listed = load_all({"~/.gitconfig-a"});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE((*listed)[0].missing);
}

TEST(CanonicalGlobalTexts, SpellsEachFileOneWayAndIsStable) {
  TempDir dir;
  // The temporary folder may itself lie behind a link, so it is resolved first; otherwise the
  // expected texts would differ from the resolved ones.
  fs::path home = fs::canonical(dir.path());
  git::identity::GlobalConfig global;
  global.default_profile = "~/.gitconfig-a";
  // The full path of .gitconfig-a turns into the "~/" text also used for it, the relative text
  // becomes a full path under the given folder, and "~" alone becomes the home folder. Neither
  // profile file has to exist for this.
  global.includes = {"~/.gitconfig-a", (home / ".gitconfig-a").string(), ".gitconfig-b", "~"};
  global.rules = {{{git::global_rules::ConditionKind::folder, "~/w/"}, (home / "x" / ".." / ".gitconfig-b").string()}};
  global.setsUser = true;
  auto once = canonical_global_texts(global, home, home);
  EXPECT_EQ(once.default_profile, "~/.gitconfig-a");
  EXPECT_EQ(once.includes, (std::vector<std::string>{"~/.gitconfig-a", "~/.gitconfig-a",
                                                     (home / ".gitconfig-b").string(), home.string()}));
  // A spelling that does not resolve (the folder "x" does not exist) stays its own.
  EXPECT_EQ(once.rules[0].file, (home / "x" / ".." / ".gitconfig-b").string());
  EXPECT_EQ(once.rules[0].condition, global.rules[0].condition);
  EXPECT_TRUE(once.setsUser);
  // Running the result through again must change nothing, so texts can be compared however often
  // they were converted.
  EXPECT_EQ(canonical_global_texts(once, home, home), once);

  // Once "x" exists, "x/.." resolves, and the rule gets the same text as the include of
  // .gitconfig-b.
  fs::create_directory(home / "x");
  auto linked = canonical_global_texts(global, home, home);
  EXPECT_EQ(linked.rules[0].file, (home / ".gitconfig-b").string());
}

TEST_F(ProfilesTest, TheCacheKeepsOnlySettledFilesWhileTheyAreUnchanged) {
  fs::path file = h() / ".gitconfig-c";
  write_file(file, "[user]\n\tname = Alice\n");
  // Just written: parsed on every read and never stored.
  auto fresh = read_values(file);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->userName, "Alice");
  EXPECT_FALSE(testing::is_cached(file));

  age(file);
  // Kept so that a later rewrite can be given exactly the same time again.
  auto stamp = fs::last_write_time(file);
  ASSERT_EQ(read_values(file)->userName, "Alice");
  EXPECT_TRUE(testing::is_cached(file));

  // Same size and time: the stored entry answers without reading.
  write_file(file, "[user]\n\tname = Bobby\n");
  // "Alice" and "Bobby" both have five letters, so the size matches too. The outdated answer
  // proves that the entry was used.
  fs::last_write_time(file, stamp);
  EXPECT_EQ(read_values(file)->userName, "Alice");

  // Forgetting the entry makes the new content visible even though size and time still match the
  // old one.
  forget_cached(file);
  EXPECT_FALSE(testing::is_cached(file));
  EXPECT_EQ(read_values(file)->userName, "Bobby");

  // A changed time makes it read again.
  write_file(file, "[user]\n\tname = Carol\n");
  // The new time is earlier than the stored one: a difference in either direction must count, not
  // just a newer file.
  fs::last_write_time(file, stamp - std::chrono::seconds(5));
  EXPECT_EQ(read_values(file)->userName, "Carol");

  // A file dated in the future is never stored.
  forget_cached(file);
  // The entry was forgotten first, so is_cached below can only report what this read stored.
  fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::hours(1));
  EXPECT_EQ(read_values(file)->userName, "Carol");
  EXPECT_FALSE(testing::is_cached(file));

  // read_values passes the io error on, where read_profile would turn the same failure into a
  // missing profile.
  auto gone = read_values(h() / "nothing");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is(ErrorKind::io));
}

TEST_F(ProfilesTest, TheCacheEmptiesItselfRatherThanGrowPast256) {
  // Fill the cache to its limit with entries of files that do not exist.
  for (int i = 0; testing::cached_count() < 256; ++i) {
    // Earlier tests in the same process may have left entries behind, so the loop runs on the
    // count, and i merely keeps the keys distinct.
    std::size_t before = testing::cached_count();
    testing::remember(h() / "filler" / std::to_string(i), missing_profile("x"));
    // This also ends the test if an entry does not add to the count; the loop would otherwise
    // never reach 256.
    ASSERT_EQ(testing::cached_count(), before + 1);
  }

  // Reading a 257th distinct file empties the cache before storing it.
  fs::path file = h() / ".gitconfig-last";
  write_file(file, "[user]\n\tname = n\n");
  // A file written just now would not be stored, and the limit would not be put to the test.
  age(file);
  ASSERT_TRUE(read_values(file));
  // A count of 1 rather than 256 shows that all older entries go at once, instead of one making
  // room for the new.
  EXPECT_EQ(testing::cached_count(), 1u);
  EXPECT_TRUE(testing::is_cached(file));
  EXPECT_FALSE(testing::is_cached(h() / "filler" / "0"));
}

TEST_F(ProfilesTest, LoadIfEnabledReadsTheSettingsOnlyWhenAsked) {
  write_file(h() / ".gitconfig-w", "[vorn]\n\tname = W\n");
  fs::path folder = home_.config();
  settings::Store store(folder, false);
  ASSERT_TRUE(store.update([](settings::Settings& s) -> Status {
    s.profileFiles = {"~/.gitconfig-w", "~/.gitconfig-gone"};
    return {};
  }));
  // Two files are registered by now, so the empty list comes from the flag and not from empty
  // settings.
  auto off = load_if_enabled(store, false);
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->empty());

  auto on = load_if_enabled(store, true);
  ASSERT_TRUE(on) << on.error().message();
  // The fixture's global configuration includes nothing, so just the two registered files come
  // back, in their listed order.
  ASSERT_EQ(on->size(), 2u);
  EXPECT_EQ((*on)[0].file, "~/.gitconfig-w");
  EXPECT_EQ((*on)[0].name, "W");
  EXPECT_FALSE((*on)[0].missing);
  EXPECT_EQ((*on)[1].file, "~/.gitconfig-gone");
  EXPECT_TRUE((*on)[1].missing);
}

TEST_F(ProfilesTest, LoadIfEnabledPassesSettingsFailuresOn) {
  fs::path folder = home_.config();
  fs::create_directories(folder / "settings.json");  // a folder where the file is read
  settings::Store unreadable(folder, true);
  auto failed = load_if_enabled(unreadable, true);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(ErrorKind::settings));

  settings::Store poisoned(home_.home() / "other", false);
  // The throw has to happen while guard is alive: its destruction during unwinding is what poisons
  // the lock.
  try {
    auto guard = poisoned.lock();
    throw std::runtime_error("fault while holding the settings lock");
  } catch (const std::runtime_error&) {
  }
  auto refused = load_if_enabled(poisoned, true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::settings));
  EXPECT_EQ(refused.error().text(), "settings lock poisoned");
  // With the flag clear the store is not even locked.
  auto off = load_if_enabled(poisoned, false);
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->empty());
}

TEST(SameFile, ExpandsTheHomeAndFollowsLinks) {
  TempDir dir;
  fs::path home = fs::canonical(dir.path());
  write_file(home / ".gitconfig-w", "");
  fs::create_directory(home / "real");
  write_file(home / "real" / "f", "");
  fs::create_directory_symlink(home / "real", home / "link");
  // Both folders stay empty, so the rows that use them compare files that do not exist.
  fs::create_directory(home / "a");
  fs::create_directory(home / "b");
  struct Case {
    std::string a, b;
    // Without a home "~/" is not expanded: "~/x" still equals itself, but "~/.gitconfig-w" no
    // longer equals the full path.
    std::optional<fs::path> home;
    bool want;
  } cases[] = {
      {"~/.gitconfig-w", (home / ".gitconfig-w").string(), home, true},
      {"~/.gitconfig-w", (home / ".gitconfig-w").string(), std::nullopt, false},
      {"~/x", "~/x", std::nullopt, true},
      {(home / "link" / "f").string(), (home / "real" / "f").string(), home, true},
      {(home / "link" / "new").string(), "~/real/new", home, true},  // missing file, linked folder
      {(home / "a" / "new").string(), (home / "b" / "new").string(), home, false},
      {(home / "a" / "new").string(), (home / "a" / "." / "new").string(), home, true},
      {(home / "a" / "x").string(), (home / "a" / "X").string(), home, false},
      {"/no/such/one", "/no//such/one", home, true},
      {"/no/such/one", "/no/such/two", home, false},
  };
  // For a missing file the existing folder is still resolved, so link/new and ~/real/new both mean
  // real/new. Doubled slashes and "." parts do not matter, but letter case does.
  for (const auto& c : cases) EXPECT_EQ(same_file(c.a, c.b, c.home), c.want) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace vorn::profiles
