// JSON strings written straight into text escape as the program's JSON documents do.

#include "base/json_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vorn::json_text {
namespace {

TEST(JsonText, EveryAsciiCharacterAndUtf8AsTheJsonLibraryWritesThem) {
  std::string all;
  // The range stops at 0x7F because a lone byte from 0x80 up is not valid UTF-8, and dump() throws
  // on that by default; longer characters come as whole sequences in the second text.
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

TEST(JsonText, NumbersAsTheirDecimalText) {
  std::string out;
  // INT64_MIN has no positive counterpart in 64 bits, so a writer that negates first would
  // overflow on it.
  for (std::int64_t n : {std::int64_t(0), std::int64_t(-7), std::int64_t(4294967295), INT64_MIN, INT64_MAX}) {
    vorn::json_text::append_number(out, n);
    out += ',';
  }
  EXPECT_EQ(out, "0,-7,4294967295,-9223372036854775808,9223372036854775807,");
}
