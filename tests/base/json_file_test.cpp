#include "base/json_file.hpp"

#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"

using namespace vorn;
using vorn::test::read_file;
using vorn::test::TempDir;
using vorn::test::write_file;
namespace fs = std::filesystem;

TEST(JsonFile, WritesPrettyJsonWithTwoSpacesAndLeavesNoTemporary) {
  TempDir dir;
  nlohmann::ordered_json v{{"b", 1}, {"a", {1, 2}}};
  ASSERT_FALSE(json_file::write_atomic(dir / "x.json", v));
  EXPECT_EQ(read_file(dir / "x.json"), "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2\n  ]\n}");
  EXPECT_FALSE(fs::exists(dir / "x.json.tmp"));
}

TEST(JsonFile, FailedWriteKeepsTheOldFileWhole) {
  TempDir dir;
  write_file(dir / "x.json", "{\"old\": true}");
  write_file(dir / "x.json.tmp" / "blocker", "a folder stands where the temporary file goes");
  EXPECT_TRUE(json_file::write_atomic(dir / "x.json", nlohmann::json{{"new", true}}));
  EXPECT_EQ(read_file(dir / "x.json"), "{\"old\": true}");

  TempDir other;
  write_file(other / "gone", "the folder of the target is a file");
  EXPECT_TRUE(json_file::write_atomic(other / "gone" / "x.json", nlohmann::json::object()));
}

TEST(JsonFile, CopiesAsideWithACompactUtcStamp) {
  TempDir dir;
  write_file(dir / "settings.json", "{broken");
  std::error_code ec;
  auto aside = json_file::copy_aside(dir / "settings.json", ec);
  ASSERT_TRUE(aside) << ec.message();
  EXPECT_TRUE(std::regex_match(aside->filename().string(),
                               std::regex(R"(settings\.json\.bak-\d{8}T\d{6}Z)")));
  EXPECT_EQ(read_file(*aside), "{broken");
  EXPECT_TRUE(fs::exists(dir / "settings.json"));
  EXPECT_FALSE(json_file::copy_aside(dir / "missing.json", ec));
  EXPECT_TRUE(ec);
}
