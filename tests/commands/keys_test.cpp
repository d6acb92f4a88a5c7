// Each command records the argument keys a page sends, in parameter order: the keys of
// managed state are left out, and the calling window and the application have none.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.hpp"
#include "commands/command.hpp"
#include "support/test_commands.hpp"

using namespace vorn;

namespace {

// A command's name and the keys it should have recorded, in the order of its parameters.
struct SentKeys {
  std::string command;
  std::vector<std::string> keys;
};

TEST(Keys, ACommandRecordsTheKeysAPageSends) {
  using namespace commands;
  TableBuilder builder;
  // Four names serve six parameters: App& and CallingWindow take none. The names go in order to
  // the string, the state, the channel and the bool, and "store" is then dropped from the record.
  builder.add("mixed_params", Mode::blocking, keys("path", "store", "onItem", "on"),
              [](std::string, State<test::FakeStore>, App&, bridge::Channel, CallingWindow, bool) {});
  // With the state in front, dropping its key must not shift "name" onto the wrong parameter.
  builder.add("state_first", Mode::quick, keys("store", "name"),
              [](State<test::FakeStore>, const std::string&) {});
  Table mine = std::move(builder).build();
  Table shared = test::test_table();

  const std::vector<SentKeys> cases = {
      {"mixed_params", {"path", "onItem", "on"}},
      {"state_first", {"name"}},
      {"greet_name", {"name"}},
      {"nothing_back", {}},
      {"sync_where", {"value"}},
      {"read_store", {}},
      {"read_missing", {"path"}},
      {"stream_count", {"count", "onItem"}},
      {"emit_event", {"target"}},
  };
  for (const auto& c : cases) {
    // The two commands made here are looked up first, and the others come from the shared test
    // table.
    const Command* found = mine.find(c.command);
    if (!found) found = shared.find(c.command);
    ASSERT_NE(found, nullptr) << c.command;
    EXPECT_EQ(found->keys, c.keys) << c.command;
  }
}

// These strings are compared exactly, so renaming a mode fails here.
TEST(Keys, ModesHaveTheirContractNames) {
  EXPECT_EQ(commands::mode_name(commands::Mode::sync), "sync");
  EXPECT_EQ(commands::mode_name(commands::Mode::quick), "quick");
  EXPECT_EQ(commands::mode_name(commands::Mode::blocking), "blocking");
}

}  // namespace
