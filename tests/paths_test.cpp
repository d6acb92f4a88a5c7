/*
 * Checks that the home folder is the value of HOME, or the password entry's folder when HOME gives
 * none.
 */
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "paths.hpp"
#include "support/fixtures.hpp"

using vorn::test::ScopedEnv;

TEST(HomeDir, HomeVariableFirstThenPasswordDatabase) {
  {
    ScopedEnv home("HOME", "/some/where else");
    EXPECT_EQ(vorn::paths::home_dir(), std::filesystem::path("/some/where else"));
  }
  passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  // An empty HOME must lead to the same folder as nullopt, not to an empty path.
  for (std::optional<std::string> value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv home("HOME", value);
    EXPECT_EQ(vorn::paths::home_dir(), std::filesystem::path(entry->pw_dir));
  }
}
