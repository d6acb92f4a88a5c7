// The user's small store of named values in "registry.json".

#include "platform/user_registry.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"

using namespace vorn;
namespace fs = std::filesystem;
namespace reg = platform::user_registry;
using nlohmann::json;

namespace {

// Runs the registry functions against a real file in an isolated home and checks both what they
// return and the JSON left on disk. The two changing calls return an error code, so a false result
// from them means success, while a false result from read_integer means that no integer was found.
TEST(UserRegistry, SettingAndRemovingKeepsTheOtherKeys) {
  test::IsolatedHome home;
  EXPECT_EQ(reg::file(), home.config() / "registry.json");
  EXPECT_FALSE(reg::read_integer("CliPathDeclined"));

  // Removing from nothing leaves an empty store behind.
  EXPECT_FALSE(reg::remove_value("CliPathDeclined"));
  EXPECT_EQ(json::parse(test::read_file(reg::file())), json::object());

  test::write_file(reg::file(), R"({"Other":"kept","CliPathDeclined":0})");
  // A stored 0 must come back as a value, which tells it from the empty answer for a missing key.
  EXPECT_EQ(reg::read_integer("CliPathDeclined"), 0);
  EXPECT_FALSE(reg::set_integer("CliPathDeclined", 1));
  EXPECT_EQ(json::parse(test::read_file(reg::file())), (json{{"Other", "kept"}, {"CliPathDeclined", 1}}));
  EXPECT_EQ(reg::read_integer("CliPathDeclined"), 1);
  EXPECT_FALSE(reg::remove_value("CliPathDeclined"));
  EXPECT_EQ(json::parse(test::read_file(reg::file())), (json{{"Other", "kept"}}));
}

TEST(UserRegistry, OnlyAJsonIntegerIsRead) {
  test::IsolatedHome home;
  // Nothing is converted: "1", 1.5 and true all give the empty answer, as do cut-off text, an
  // array at the root and a missing key.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {R"({"V":1})", 1},          {R"({"V":0})", 0},      {R"({"V":-3})", -3},
      {R"({"V":"1"})", std::nullopt}, {R"({"V":1.5})", std::nullopt}, {R"({"V":true})", std::nullopt},
      {R"({"V":)", std::nullopt},  {"[1]", std::nullopt},  {R"({"W":1})", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    test::write_file(reg::file(), text);
    EXPECT_EQ(reg::read_integer("V"), expected) << text;
  }
  // A store that cannot be parsed is written afresh.
  test::write_file(reg::file(), "{broken");
  EXPECT_FALSE(reg::set_integer("V", 1));
  EXPECT_EQ(json::parse(test::read_file(reg::file())), (json{{"V", 1}}));
}

TEST(UserRegistry, AStoreThatIsAFolderFailsEveryChange) {
  test::IsolatedHome home;
  // With a folder in the file's place, reading finds nothing and both changes must report the
  // error without replacing the folder.
  fs::create_directories(reg::file());
  EXPECT_FALSE(reg::read_integer("V"));
  EXPECT_EQ(reg::set_integer("V", 1), std::errc::is_a_directory);
  EXPECT_EQ(reg::remove_value("V"), std::errc::is_a_directory);
  EXPECT_TRUE(fs::is_directory(reg::file()));
}

TEST(UserRegistry, AConfigurationParentThatIsAFileFails) {
  test::IsolatedHome home;
  fs::create_directories(home.config().parent_path());
  // A regular file now sits where the configuration folder belongs, so no store can be created
  // below it.
  test::write_file(home.config(), "not a folder");
  EXPECT_TRUE(reg::set_integer("V", 1));
  EXPECT_TRUE(reg::remove_value("V"));
}

}  // namespace
