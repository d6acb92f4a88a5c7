/*
 * Runs tables of inputs through three text helpers: one turns a path into its settings key, one
 * turns a time into a UTC stamp, and one decides whether a profile path may be used. A row pairs
 * an input with its exact result, so a new edge case is a new row.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "settings/keys.hpp"

using namespace vorn::settings;

TEST(NormalizePath, KeepsCaseAndBackslashesAndDropsTrailingSlashes) {
  struct Case {
    const char* in;
    const char* key;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"///", "/"},
      {"/srv/Repo", "/srv/Repo"},
      {"/srv/repo/", "/srv/repo"},
      {"/srv/repo//", "/srv/repo"},
      {"/srv/Ärger", "/srv/Ärger"},
      {"/srv/a\\b\\", "/srv/a\\b\\"},
      {"relative/x/", "relative/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_path(c.in), c.key) << c.in;
  // Letter case counts in a key, so these two spellings stay two folders.
  EXPECT_NE(normalize_path("/srv/Repo"), normalize_path("/srv/repo"));
}

TEST(BackupStamp, FormatsUtcToTheSecond) {
  using namespace std::chrono;
  // Times before 1970 are clamped to the epoch: 23:00 on 31 December 1969 gives 19700101T000000Z.
  struct Case {
    sys_seconds when;
    const char* stamp;
  } cases[] = {
      {sys_days{2026y / January / 15} + 8h + 30min + 5s, "20260115T083005Z"},
      {sys_days{1970y / January / 1}, "19700101T000000Z"},
      {sys_days{1969y / December / 31} + 23h, "19700101T000000Z"},
      {sys_days{1900y / March / 1}, "19700101T000000Z"},
      {sys_days{2000y / February / 29} + 23h + 59min + 59s, "20000229T235959Z"},
      {sys_days{2100y / December / 31} + 1s, "21001231T000001Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(backup_stamp(c.when), c.stamp);
  // Sub-second parts are cut, not rounded.
  EXPECT_EQ(backup_stamp(sys_days{2026y / January / 15} + 999ms), "20260115T000000Z");
  // Without an argument the stamp has the same shape: 8 date digits, T, 6 time digits and Z make
  // 16 characters.
  EXPECT_EQ(backup_stamp().size(), 16u);
}

TEST(ProfilePath, UsableOnlyWhenAbsoluteOrHomeRelative) {
  struct Case {
    const char* path;
    bool usable;
  } cases[] = {
      {"/home/u/.gitconfig-work", true},
      {"~/.gitconfig-work", true},
      {"//srv/share/x", true},
      {"~\\.gitconfig-work", false},  // '\' is a name character here
      {"C:\\Users\\u\\.gitconfig", false},
      {"C:x", false},
      {"relative/.gitconfig", false},
      {"", false},
      {"   ", false},
      {"/home/u/a\nb", false},
      {"/home/u/a\u0085b", false},
      {" /home/u/x", false},  // the untrimmed text must start the path
  };
  for (const Case& c : cases) EXPECT_EQ(is_usable_profile_path(c.path), c.usable) << c.path;
}
