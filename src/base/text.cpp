/*
 * Works on byte strings as UTF-8: checks and repairs them, trims and folds white space, counts and
 * cuts by character, and writes Base64. Three decoders differ in strictness: valid_at rejects
 * overlong forms and surrogates, next_char checks lead and continuation bits, and decode goes by
 * the lead byte and the length left. Functions that return a view point into the caller's bytes,
 * which must outlive the result.
 */
#include "base/text.hpp"

#include <cstdint>

namespace vorn::text {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the character at the start of UTF-8 text; answers its length. A byte that
// starts no complete character decodes as U+FFFD of length 1.
std::size_t decode(std::string_view s, char32_t& c) {
  auto b = [&](std::size_t i) { return char32_t(std::uint8_t(s[i])); };
  char32_t b0 = b(0);
  std::size_t len = b0 < 0x80 ? 1 : b0 < 0xC0 ? 0 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : b0 < 0xF8 ? 4 : 0;
  // A character cut off by the end of the text counts as U+FFFD of one byte, so a caller's
  // remove_prefix never goes past the end.
  if (len == 0 || len > s.size()) { c = b0 < 0x80 ? b0 : 0xFFFD; return 1; }
  switch (len) {
    case 1: c = b0; break;
    case 2: c = (b0 & 0x1F) << 6 | (b(1) & 0x3F); break;
    case 3: c = (b0 & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F); break;
    default: c = (b0 & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F); break;
  }
  return len;
}

// Length of the last character of UTF-8 text (text not empty).
std::size_t last_length(std::string_view s) {
  // Steps back over at most three continuation bytes to the lead byte: for text ending in E3 80 80
  // (U+3000) the answer is 3.
  std::size_t n = 1;
  while (n < s.size() && n < 4 && (std::uint8_t(s[s.size() - n]) & 0xC0) == 0x80) ++n;
  return n;
}

// The length of the valid UTF-8 character at s[i] (i < s.size()), or 0 when none
// starts there; `consumed` is then the length of the maximal invalid prefix, which
// is replaced as one unit.
std::size_t valid_at(std::string_view s, std::size_t i, std::size_t& consumed) {
  auto at = [&](std::size_t k) { return std::uint8_t(s[k]); };
  const std::uint8_t b0 = at(i);
  // At least one byte is consumed whatever it is, so the callers' loops move on.
  consumed = 1;
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  // The second byte's range settles what the lead byte alone cannot: E0 and F0 raise the lower
  // bound against overlong forms, ED lowers the upper one to leave out surrogates, and F4 lowers
  // it to stay within U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
  else if (b0 == 0xE0) { len = 3; lo = 0xA0; }
  else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) len = 3;
  else if (b0 == 0xED) { len = 3; hi = 0x9F; }
  else if (b0 == 0xF0) { len = 4; lo = 0x90; }
  else if (b0 >= 0xF1 && b0 <= 0xF3) len = 4;
  else if (b0 == 0xF4) { len = 4; hi = 0x8F; }
  if (len == 0) return 0;
  std::size_t k = 1;
  while (k < len && i + k < s.size()) {
    const std::uint8_t bk = at(i + k);
    const bool ok = k == 1 ? (bk >= lo && bk <= hi) : (bk >= 0x80 && bk <= 0xBF);
    if (!ok) break;
    ++k;
  }
  // The bytes before the first bad one are consumed together: E2 82 41 gives 2, so utf8_lossy
  // writes one U+FFFD and then keeps the 41.
  consumed = k;
  return k == len ? len : 0;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t consumed = 0;
    if (const std::size_t len = valid_at(s, i, consumed)) out.append(s.substr(i, len));
    else out += replacement;
    i += consumed;
  }
  return out;
}

bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII, most of any text, need no table.
    if (std::uint8_t(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t consumed = 0;
    if (valid_at(s, i, consumed) == 0) return false;
    i += consumed;
  }
  return true;
}

std::string_view trim_start(std::string_view t) {
  while (!t.empty()) {
    char32_t c;
    std::size_t len = decode(t, c);
    if (!is_white_space(c)) break;
    t.remove_prefix(len);
  }
  return t;
}

std::string_view trim_end(std::string_view t) {
  while (!t.empty()) {
    std::size_t len = last_length(t);
    char32_t c;
    decode(t.substr(t.size() - len), c);
    if (!is_white_space(c)) break;
    t.remove_suffix(len);
  }
  return t;
}

std::string_view trim(std::string_view t) { return trim_end(trim_start(t)); }

std::string fold_white_space(std::string_view t) {
  std::string out;
  bool gap = false;
  while (!t.empty()) {
    char32_t c;
    const std::size_t len = decode(t, c);
    if (is_white_space(c)) {
      // White space only notes a gap, which is written before the next visible character, so
      // leading and trailing runs vanish and inner runs become one space.
      gap = !out.empty();
    } else {
      if (gap) out.push_back(' ');
      gap = false;
      out.append(t.substr(0, len));
    }
    t.remove_prefix(len);
  }
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view take_line(std::string_view& rest) {
  // An empty line and an exhausted rest both give an empty view, so a caller must test rest before
  // the call.
  std::size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

namespace {

// Decodes one scalar value starting at `i` and advances `i`. Bytes that do not
// start a well-formed sequence are taken one at a time.
char32_t next_char(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // A stray byte comes back as its own value, so has_control_char takes a lone 0x85 for U+0085 and
  // answers true.
  if (len <= 1 || i + std::size_t(len) > s.size()) {
    ++i;
    return b;
  }
  char32_t c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) {
    auto cont = static_cast<unsigned char>(s[i + std::size_t(k)]);
    if ((cont & 0xC0) != 0x80) {
      ++i;
      return b;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  i += std::size_t(len);
  return c;
}

}  // namespace

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) next_char(text, i);
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t n = 0; end < text.size() && n < count; ++n) next_char(text, end);
  return text.substr(0, end);
}

std::string_view cut_bytes(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Backs up while the first byte left out is a continuation byte. Cutting E2 82 AC at 2 gives an
  // empty view, as the whole character has to go.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool has_control_char(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = next_char(text, i);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

std::string lossy_lower(std::string_view bytes) {
  std::string out = utf8_lossy(bytes);
  // Every byte of a multi-byte character is 0x80 or above, so changing single bytes here cannot
  // break one.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

void base64_to(std::span<const std::uint8_t> bytes, char* out) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, out += 4) {
    // Three bytes make 24 bits, read as four 6-bit indexes: 4D 61 6E gives 19, 22, 5 and 46, which
    // is TWFu.
    const std::uint32_t group = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    out[0] = alphabet[group >> 18];
    out[1] = alphabet[(group >> 12) & 63];
    out[2] = alphabet[(group >> 6) & 63];
    out[3] = alphabet[group & 63];
  }
  if (const std::size_t left = bytes.size() - i; left > 0) {
    // One or two bytes left over are filled up with zero bits: one byte gives two digits and two
    // '=', two bytes give three digits and one.
    const std::uint32_t group = std::uint32_t(bytes[i]) << 16 | (left == 2 ? std::uint32_t(bytes[i + 1]) << 8 : 0);
    out[0] = alphabet[group >> 18];
    out[1] = alphabet[(group >> 12) & 63];
    out[2] = left == 2 ? alphabet[(group >> 6) & 63] : '=';
    out[3] = '=';
  }
}

std::string base64(std::span<const std::uint8_t> bytes) {
  // base64_to checks no bounds, so the string gets its full size first: 4 bytes need 8 characters.
  std::string out(base64_size(bytes.size()), '\0');
  base64_to(bytes, out.data());
  return out;
}

}  // namespace vorn::text
