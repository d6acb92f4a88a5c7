#pragma once
// Measures of user-entered text shared by every check of names, ids and paths:
// lengths in Unicode scalar values and control characters (trimming is text::trim).

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::settings {

// Number of Unicode scalar values in UTF-8 text (a stray byte counts as one).
std::size_t char_count(std::string_view text);

// U+0000..U+001F or U+007F..U+009F anywhere in the text.
bool has_control_char(std::string_view text);

// A path this system treats as absolute: it starts with "/".
bool is_absolute_path(std::string_view path);

}  // namespace vorn::settings
