/*
 * Checks that the registry holds at most one object per type, looks it up by type, and lists types
 * in the order they were first added.
 */
#include <gtest/gtest.h>

#include <typeindex>

#include "app/state.hpp"

using vorn::StateRegistry;

namespace {

struct First {
  int n = 0;
};
struct Second {};
struct Third {};

TEST(StateRegistry, OneInstancePerTypeAndTheFirstWins) {
  StateRegistry registry;
  auto first = std::make_shared<First>(First{1});
  EXPECT_TRUE(registry.manage(first));
  // The refused object carries n = 2, so reading 1 below shows that the first one was neither
  // replaced nor overwritten.
  EXPECT_FALSE(registry.manage(std::make_shared<First>(First{2})));
  EXPECT_EQ(registry.try_get<First>(), first);
  EXPECT_EQ(registry.try_get<First>()->n, 1);
  EXPECT_EQ(registry.try_get<Second>(), nullptr);
  EXPECT_FALSE(registry.has<Second>());
}

TEST(StateRegistry, KeepsTheOrderOfFirstRegistration) {
  StateRegistry registry;
  registry.emplace<Second>();
  registry.emplace<First>();
  registry.emplace<Second>();  // dropped, and not counted again
  registry.emplace<Third>();
  std::vector<std::type_index> expected = {typeid(Second), typeid(First), typeid(Third)};
  EXPECT_EQ(registry.order(), expected);
}

}  // namespace
