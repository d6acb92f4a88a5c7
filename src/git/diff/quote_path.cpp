/*
 * Writes a path as git does in patch headers. A first scan returns the path unchanged if no byte
 * needs quoting; otherwise a second pass builds the quoted form.
 */
#include "git/diff/quote_path.hpp"

#include <algorithm>

namespace vorn::git::units {
namespace {

bool needs_quoting(unsigned char b) { return b < 0x20 || b == '"' || b == '\\' || b == 0x7f; }

}  // namespace

std::string quote_path(std::string_view path) {
  if (std::none_of(path.begin(), path.end(), [](char c) { return needs_quoting(static_cast<unsigned char>(c)); }))
    return std::string(path);
  std::string out;
  out.reserve(path.size() + 8);
  out.push_back('"');
  for (char c : path) {
    const auto b = static_cast<unsigned char>(c);
    switch (b) {
      case 0x07: out += "\\a"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0a: out += "\\n"; break;
      case 0x0b: out += "\\v"; break;
      case 0x0c: out += "\\f"; break;
      case 0x0d: out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // Control bytes without a short escape become a backslash and three octal digits, highest
        // first: 0x1f gives 0, 3 and 7, and 0x7f gives 1, 7 and 7.
        if (b < 0x20 || b == 0x7f) {
          out.push_back('\\');
          out.push_back(char('0' + (b >> 6)));
          out.push_back(char('0' + ((b >> 3) & 7)));
          out.push_back(char('0' + (b & 7)));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace vorn::git::units
