/*
 * Checks the variables a terminal's child gets and how the process environment is read into a
 * list.
 */
#include "terminal/env.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace vorn::terminal {
namespace {

TEST(ChildEnv, DropsBindingVariablesAndSetsTerminalOnes) {
  // Matching ignores letter case, so term and Git_Dir are dropped. Of these ten variables four
  // stay, and four terminal ones are added: the eight expected.
  EnvList vars{{"PATH", "/bin"},          {"term", "dumb"},           {"Git_Dir", "/x"},
               {"GIT_WORK_TREE", "/w"},   {"claudecode", "1"},        {"GIT_CONFIG_PARAMETERS", "'a.b'='c'"},
               {"GIT_CONFIG_COUNT", "1"}, {"TERM_PROGRAM", "other"},  {"git_index_file", "/i"},
               {"HOME", "/h"}};
  EnvList expected{{"PATH", "/bin"},
                   {"GIT_CONFIG_PARAMETERS", "'a.b'='c'"},
                   {"GIT_CONFIG_COUNT", "1"},
                   {"HOME", "/h"},
                   {"TERM", "xterm-256color"},
                   {"COLORTERM", "truecolor"},
                   {"TERM_PROGRAM", "VORN"},
                   {"TERM_PROGRAM_VERSION", VORN_VERSION}};
  EXPECT_EQ(child_env(vars), expected);
}

TEST(EnvSnapshot, SplitsAtTheFirstEqualsSign) {
  // The raw entry is VORN_SNAPSHOT_TEST=x=y=z; a split at the last sign would leave =x=y in the
  // name.
  test::ScopedEnv a("VORN_SNAPSHOT_TEST", "x=y=z");
  auto vars = EnvSnapshot::capture().vars;
  auto it = std::find_if(vars.begin(), vars.end(), [](const auto& p) { return p.first == "VORN_SNAPSHOT_TEST"; });
  ASSERT_NE(it, vars.end());
  EXPECT_EQ(it->second, "x=y=z");
}

}  // namespace
}  // namespace vorn::terminal
