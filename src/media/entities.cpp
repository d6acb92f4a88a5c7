/*
 * Turns one raw character reference into UTF-8 appended to the caller's string. decode() strips
 * '&' and ';', then takes one of two ways: digits go through numeric() to a code point that
 * append_utf8() encodes, and names are searched in the sorted kNamed. A reference that neither way
 * accepts is copied through as it came.
 */
#include "media/entities.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace vorn::media::entities {
namespace {

void append_utf8(char32_t c, std::string& out) {
  // Replaced before the length is chosen, so the branches below see encodable values; numeric()'s
  // ceiling of 0x110000 ends up here too.
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC gives E2 82 AC.
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// The value of "#123" or "#x1F" (the part between '&' and ';'); none when malformed.
std::optional<char32_t> numeric(std::string_view body) {
  body.remove_prefix(1);
  unsigned base = 10;
  if (!body.empty() && (body[0] == 'x' || body[0] == 'X')) {
    base = 16;
    body.remove_prefix(1);
  }
  // "&#;" and "&#x;" stop here and are then copied raw.
  if (body.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : body) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = unsigned(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
    else return std::nullopt;
    // Anything past the last code point stays past it.
    value = std::min<std::uint64_t>(value * base + digit, 0x110000);
  }
  return char32_t(value);
}

}  // namespace

void decode(std::string_view reference, std::string& out) {
  // Three characters at least, so body.front() below has something to read.
  if (reference.size() >= 3 && reference.front() == '&' && reference.back() == ';') {
    const std::string_view body = reference.substr(1, reference.size() - 2);
    if (body.front() == '#') {
      if (auto c = numeric(body)) return append_utf8(*c, out);
    } else {
      // The search yields the first name not below body, possibly a neighbour, hence the equality
      // test.
      const auto found = std::lower_bound(kNamed.begin(), kNamed.end(), body,
                                          [](const Entity& e, std::string_view name) { return e.name < name; });
      if (found != kNamed.end() && found->name == body) {
        out += found->text;
        return;
      }
    }
  }
  out += reference;
}

}  // namespace vorn::media::entities
