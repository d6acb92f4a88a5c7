#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/paths.hpp"
#include "support/fixtures.hpp"

using vorn::test::ScopedEnv;

TEST(AbsolutePath, OnlyALeadingSlash) {
  EXPECT_TRUE(vorn::paths::is_absolute_path("/x"));
  EXPECT_FALSE(vorn::paths::is_absolute_path("x/y"));
  EXPECT_FALSE(vorn::paths::is_absolute_path("C:/x"));
  EXPECT_FALSE(vorn::paths::is_absolute_path(""));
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
