#pragma once
// JSON written straight into a text buffer, for the large answers that are built
// field by field instead of through a JSON document.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::json_text {

// Appends the UTF-8 text as a JSON string: quotes, backslashes and control
// characters escaped exactly as the program's JSON documents escape them (the short
// forms \b \f \n \r \t, else \u00xx), every other character as it is.
void append_string(std::string& out, std::string_view utf8);

// Appends the integer in decimal.
void append_number(std::string& out, std::int64_t value);

// Appends "key": with the key written as a JSON string.
void append_key(std::string& out, std::string_view key);

}  // namespace vorn::json_text
