#pragma once
// Turning the bytes outside programs write into text, and the measures of
// user-entered text that every check of names, ids and paths shares.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorn::text {

// The bytes read as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Whether the bytes are valid UTF-8 throughout (no surrogates, no overlong forms).
bool is_utf8(std::string_view bytes);

// Unicode white space (the White_Space property) removed at both ends of UTF-8 text.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// The next line of the rest, without its line feed (and a carriage return before it);
// the rest moves past it.
std::string_view take_line(std::string_view& rest);

// Number of Unicode scalar values in UTF-8 text (a stray byte counts as one).
std::size_t char_count(std::string_view text);

// The words of the text (split at runs of Unicode white space) joined by single spaces.
std::string fold_white_space(std::string_view text);

// The first `count` characters of UTF-8 text (a stray byte counts as one).
std::string_view first_chars(std::string_view text, std::size_t count);
// The longest prefix of at most `limit` bytes that does not end inside a character.
std::string_view cut_bytes(std::string_view text, std::size_t limit);

// U+0000..U+001F or U+007F..U+009F anywhere in the text.
bool has_control_char(std::string_view text);

// Space, tab, line feed, form feed and carriage return.
constexpr bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The bytes in standard Base64 (A-Z a-z 0-9 + /), '=' filling the last group.
std::string base64(std::span<const std::uint8_t> bytes);
// The same text written to `out`, which holds base64_size(bytes.size()) characters.
void base64_to(std::span<const std::uint8_t> bytes, char* out);
constexpr std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// The bytes read as UTF-8 (invalid sequences replaced) with 'A'-'Z' mapped to 'a'-'z'.
std::string lossy_lower(std::string_view bytes);

// Equal length and equal bytes once 'A'-'Z' are mapped to 'a'-'z'.
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace vorn::text
