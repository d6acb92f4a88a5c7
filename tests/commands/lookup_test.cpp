// Dispatch finds commands by exact name without allocating.

#include <gtest/gtest.h>


#include "app/app.hpp"
#include "bridge/call.hpp"
#include "commands/command.hpp"
#include "commands/dispatch.hpp"
#include "support/allocations.hpp"
#include "support/test_commands.hpp"

using namespace vorn;

namespace {

using test::allocations_in;

TEST(Lookup, FindsExactNamesOnlyAndAllocatesNothing) {
  commands::Table table = test::test_table();
  std::size_t found = 0;
  // The names are collected outside the measured block, so only the lookups are counted.
  auto names = table.names();
  std::size_t allocs = allocations_in([&] {
    for (auto name : names) found += table.find(name) != nullptr;
  });
  EXPECT_EQ(found, table.size());
  EXPECT_EQ(allocs, 0u);

  // Near misses: one letter short or long, another case, spaces around, empty, very short and very
  // long. As a C string, "greet\0name" ends at the zero and is looked up as "greet".
  const char* misses[] = {"greet_nam", "greet_namee", "Greet_name", "greet_name ", " greet_name", "greet\0name",
                          "", "abc", "a_name_that_is_far_too_long_to_be_one"};
  allocs = allocations_in([&] {
    for (const char* m : misses) EXPECT_EQ(table.find(m), nullptr) << m;
  });
  EXPECT_EQ(allocs, 0u);
  // Given its length of 10, the name keeps its zero byte and must still not match.
  EXPECT_EQ(table.find(std::string_view("greet\0name", 10)), nullptr);
  EXPECT_EQ(table.find("greet_name")->name, "greet_name");
}

TEST(Lookup, TheHandlerAllocatesNothingForAnUnknownName) {
  const commands::Table table = test::test_table();
  App app;
  bridge::Call call;
  call.cmd = "no_such_command";
  call.window = "main";
  // Starts as true, so the false below has to come from the handler.
  bool handled = true;
  std::size_t allocs = allocations_in([&] { handled = commands::invoke_handler(table, app, call); });
  EXPECT_FALSE(handled);
  EXPECT_EQ(allocs, 0u);
}

TEST(Lookup, ABrokenTableIsAProgrammingError) {
  // This style runs the test program anew for the dying child, which is more dependable than a
  // bare fork when threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto twice = [] {
    commands::TableBuilder t;
    t.add("same_name", commands::Mode::quick, commands::keys(), [] {});
    t.add("same_name", commands::Mode::quick, commands::keys(), [] {});
    std::move(t).build();
  };
  EXPECT_DEATH(twice(), "invalid command table");
  auto short_name = [] {
    commands::TableBuilder t;
    // Nothing else is wrong with this entry: a name of three letters is enough to refuse the
    // table.
    t.add("abc", commands::Mode::quick, commands::keys(), [] {});
    std::move(t).build();
  };
  EXPECT_DEATH(short_name(), "invalid command table");
  auto locked_twice = [] {
    commands::TableBuilder t;
    // A command may ask for the lock at once or for later, but not both.
    t.add("locked_twice", commands::Mode::blocking,
          commands::needs(commands::Need::lock, commands::Need::lock_later), commands::keys("path"),
          [](commands::Repo&) {});
  };
  EXPECT_DEATH(locked_twice(), "invalid command table");
}

}  // namespace
