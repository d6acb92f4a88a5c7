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
  TempDir dir;
  EXPECT_TRUE(vorn::paths::is_whole_path(dir.path().string()));
  EXPECT_TRUE(vorn::paths::is_whole_path("/a\nb"));
  // The text up to the NUL names an existing folder; the whole text names nothing.
  for (std::string cut : {dir.path().string() + "\0"s, dir.path().string() + "\0/x"s, "\0"s + dir.path().string()}) {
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
  for (std::optional<std::string> value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv home("HOME", value);
    EXPECT_EQ(vorn::paths::home_dir(), std::filesystem::path(entry->pw_dir));
  }
}
