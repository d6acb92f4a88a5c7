/*
 * Appends JSON pieces to the end of the caller's string, which is never cleared; commas and
 * brackets are the caller's part.
 */
#include "base/json_text.hpp"

#include <charconv>

namespace vorn::json_text {

void append_string(std::string& out, std::string_view utf8) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0;  // start of the run of characters copied as they are
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    // Bytes from 0x80 up pass unchecked, which keeps multi-byte characters whole. As a signed char
    // they would compare below 0x20 and be escaped.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(utf8, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.append(utf8, plain, utf8.size() - plain);
  out.push_back('"');
}

void append_number(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, has 20 characters, so to_chars always has room.
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

void append_key(std::string& out, std::string_view key) {
  append_string(out, key);
  out.push_back(':');
}

}  // namespace vorn::json_text
