/*
 * Checks which token variables are kept from a child and how a folder gives its session name.
 */
#include <gtest/gtest.h>

#include "terminal/ai_child.hpp"

namespace vorn::terminal {
namespace {

TEST(AiChild, TokensAreNotInheritedAndSessionNamesAreStable) {
  // Whole names match in any letter case: github_token is dropped, GH_TOKENS stays.
  for (const char* name : {"GH_TOKEN", "github_token", "Copilot_GitHub_Token"}) EXPECT_FALSE(keep_env_name(name)) << name;
  for (const char* name : {"PATH", "GH_TOKENS", "GITHUB", "GH_HOST"}) EXPECT_TRUE(keep_env_name(name)) << name;
  // ':' and '\' are ordinary characters here.
  EXPECT_EQ(ai_session_name("C:\\src\\demo"), "vorn:a404ed494a25");
  EXPECT_EQ(ai_session_name("/work/demo"), ai_session_name("/work/demo"));
  EXPECT_NE(ai_session_name("/work/demo"), ai_session_name("/work/demo2"));
  // "vorn:" takes 5 characters, the hexadecimal digits 12.
  EXPECT_EQ(ai_session_name("/work/demo").size(), 17u);
}

}  // namespace
}  // namespace vorn::terminal
