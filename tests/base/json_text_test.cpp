// JSON strings written straight into text escape as the program's JSON documents do.

#include "base/json_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vorn::json_text {
namespace {

TEST(JsonText, EveryAsciiCharacterAndUtf8AsTheJsonLibraryWritesThem) {
  std::string all;
  for (int c = 0; c < 0x80; ++c) all.push_back(char(c));
  for (const std::string& text : {all, std::string("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD"), std::string()}) {
    std::string out;
    append_string(out, text);
    EXPECT_EQ(out, nlohmann::json(text).dump());
  }
  std::string key;
  append_key(key, "a\"b");
  EXPECT_EQ(key, "\"a\\\"b\":");
}

}  // namespace
}  // namespace vorn::json_text
