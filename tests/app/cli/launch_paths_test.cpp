/*
 * Checks how the first argument that is not a flag becomes a path on the working folder, and how a
 * list of such paths is filled and then emptied by one take.
 */
#include "app/cli/launch_paths.hpp"

#include <gtest/gtest.h>

using vorn::cli::first_path_arg;
using vorn::cli::LaunchPaths;

TEST(LaunchPaths, FirstPathArgumentJoinedOntoTheWorkingFolder) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {{"/repo"}, "/repo"},
      {{"."}, "/work/."},
      {{"-x", "/x"}, "/x"},
      {{"", "/x"}, "/work/"},
      {{"a", "b"}, "/work/a"},
      {{"-"}, std::nullopt},
      {{}, std::nullopt},
      {{"a/../b"}, "/work/a/../b"},
      {{"bad\xff"}, std::nullopt},
  };
  // An empty argument still counts as the path, so the later "/x" is not reached. Dots stay
  // unresolved, and bytes that are not UTF-8 give no path.
  for (const auto& c : cases) EXPECT_EQ(first_path_arg(c.args, "/work"), c.path) << ::testing::PrintToString(c.args);
  EXPECT_EQ(first_path_arg({"x"}, "/work/"), "/work/x");
  EXPECT_EQ(first_path_arg({"x"}, "/"), "/x");
}

TEST(LaunchPaths, TakeAnswersOldestFirstAndEmptiesTheList) {
  LaunchPaths paths;
  paths.push("/one");
  paths.push("/two");
  paths.push("/one");
  EXPECT_EQ(paths.take(), (std::vector<std::string>{"/one", "/two", "/one"}));
  EXPECT_TRUE(paths.take().empty());
  paths.from_args({"--flag", "sub"});
  auto taken = paths.take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_TRUE(taken[0].ends_with("/sub"));
  EXPECT_EQ(taken[0].front(), '/');
}
