/*
 * Checks how is_partial_clone judges a repository by its configuration: each case gets a fresh
 * repository, has its text added to .git/config, and is then opened and asked.
 */
#include "git/store/partial_clone.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "git/store/repo.hpp"
#include "support/fixtures.hpp"

namespace {

using vorn::test::GitRepo;

TEST(PartialClone, ReadsTheExtensionAndPromisorRemotes) {
  struct Case {
    const char* name;
    std::string config;
    bool partial;
  };
  // The extension counts even when empty, while a promisor key counts only under a remote and only
  // when it reads as true; a bare key is true, and "maybe" does not stop the search.
  const Case cases[] = {
      {"plain", "", false},
      {"extension", "[extensions]\n\tpartialClone = origin\n", true},
      {"empty extension", "[extensions]\n\tpartialClone =\n", true},
      {"promisor true", "[remote \"up\"]\n\tpromisor = true\n", true},
      {"promisor yes, dotted name", "[remote \"a.b\"]\n\tpromisor = yes\n", true},
      {"promisor without value", "[remote \"up\"]\n\tpromisor\n", true},
      {"promisor false", "[remote \"up\"]\n\tpromisor = false\n", false},
      {"not a boolean is passed over", "[remote \"up\"]\n\tpromisor = maybe\n", false},
      {"a later remote counts", "[remote \"a\"]\n\tpromisor = maybe\n[remote \"b\"]\n\tpromisor = 1\n", true},
      {"promisor outside remotes", "[core]\n\tpromisor = true\n", false},
  };
  for (const auto& c : cases) {
    GitRepo repo;
    // Appended before the opening, so the settings already there stay.
    std::ofstream(repo.path() / ".git/config", std::ios::app) << c.config;
    auto open = vorn::git::repo::open(repo.path());
    ASSERT_TRUE(open) << c.name;
    EXPECT_EQ(vorn::git::squash::is_partial_clone(open->get()), c.partial) << c.name;
  }
}

}  // namespace
