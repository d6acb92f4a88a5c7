/*
 * Checks the rules a path has to meet before it is used, and where the home folder comes from. A
 * path holding a NUL is refused throughout, a path inside a repository must also stay in the work
 * tree and out of its .git folder, and is_within compares folders part by part. canonicalize is
 * tried on a real folder, while the rule tables use made-up paths.
 */
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/paths.hpp"
#include "support/fixtures.hpp"

using vorn::test::ScopedEnv;
using vorn::test::TempDir;

TEST(AbsolutePath, OnlyALeadingSlash) {
  EXPECT_TRUE(vorn::paths::is_absolute_path("/x"));
  EXPECT_FALSE(vorn::paths::is_absolute_path("x/y"));
  EXPECT_FALSE(vorn::paths::is_absolute_path("C:/x"));
  EXPECT_FALSE(vorn::paths::is_absolute_path(""));
}

TEST(WholePath, ATextWithANulIsNoPath) {
  using namespace std::string_literals;
  // The literals below need the s suffix: adding a plain "\0/x" to a string would stop at the NUL
  // and add nothing.
  TempDir dir;
  EXPECT_TRUE(vorn::paths::is_whole_path(dir.path().string()));
  EXPECT_TRUE(vorn::paths::is_whole_path("/a\nb"));
  // The text up to the NUL names an existing folder; the whole text names nothing.
  for (std::string cut : {dir.path().string() + "\0"s, dir.path().string() + "\0/x"s, "\0"s + dir.path().string()}) {
    // System calls read a path only up to its first NUL, so without this rule the text that was
    // checked and the folder that is opened could differ.
    EXPECT_FALSE(vorn::paths::is_whole_path(cut));
    EXPECT_FALSE(vorn::paths::is_absolute_path(cut));
    auto c = vorn::paths::canonicalize(cut);
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().is(vorn::ErrorKind::io)) << c.error().message();
  }
  EXPECT_TRUE(vorn::paths::canonicalize(dir.path()));
}

TEST(HomeDir, HomeVariableFirstThenPasswordDatabase) {
  {
    ScopedEnv home("HOME", "/some/where else");
    EXPECT_EQ(vorn::paths::home_dir(), std::filesystem::path("/some/where else"));
  }
  passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  // An empty HOME counts the same as one that is not set.
  for (std::optional<std::string> value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv home("HOME", value);
    EXPECT_EQ(vorn::paths::home_dir(), std::filesystem::path(entry->pw_dir));
  }
}

TEST(CheckRelative, AcceptsNamesInsideTheWorkTreeAndRefusesEverythingElse) {
  using namespace std::string_literals;
  struct Case {
    std::string path;
    bool accepted;
  };
  // Both slashes split a path. ".." is refused in any place, but "." only at the front. A colon in
  // second place marks a drive, so a:b fails and ab:c passes. The .git rule looks at the first
  // part only, ignoring case and closing dots or spaces, and covers its short name GIT~1.
  const Case cases[] = {
      {"docs/guide.md", true}, {"a b/c.txt", true}, {"dir\\sub\\file", true}, {"..b", true},
      {".gitignore", true}, {".github/x", true}, {"a/./b", true}, {"a//b", true}, {"a/", true},
      {"sub/.git/config", true}, {"...", true}, {"ab:c", true}, {"a/..b/c", true}, {"a:b", false},
      {"", false}, {"/etc", false}, {"\\server\\share", false}, {"C:", false}, {"C:x", false},
      {"c:\\x", false}, {"a/../b", false}, {"..", false}, {"a\\..", false}, {".", false}, {"./a", false},
      {".\\a", false}, {".git", false}, {".GIT", false}, {".git/config", false}, {".git.", false},
      {".git  ", false}, {".git. .", false}, {"GIT~1", false}, {"git~1/HEAD", false}, {"Git~1.", false},
      {".git\\config", false}, {"a\0b"s, false}, {"docs/guide.md\0"s, false}, {"\0"s, false},
  };
  for (const auto& c : cases) {
    auto checked = vorn::paths::check_relative(c.path);
    EXPECT_EQ(bool(checked), c.accepted) << '"' << c.path << '"';
    if (!checked) {
      EXPECT_TRUE(checked.error().is(vorn::ErrorCode::pathOutsideRepo));
    }
  }
}

// /r/ab begins with /r/a but is not inside it: the folder's name has to be followed by a slash or
// the end, unless the folder itself ends in a slash.
TEST(IsWithin, WholeComponentsOnly) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  } cases[] = {
      {"/r/a", "/r/a", true},   {"/r/a/b/c", "/r/a", true}, {"/r/ab", "/r/a", false},
      {"/r", "/r/a", false},    {"/x/a", "/r/a", false},    {"/r/a/b", "/r/a/", true},
      {"/anything", "/", true},
  };
  for (const Case& c : cases) EXPECT_EQ(vorn::paths::is_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
}
