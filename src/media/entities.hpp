#pragma once
// Character references as Markdown passes them on raw: "&amp;", "&#35;", "&#x1F600;".

#include <array>
#include <string>
#include <string_view>

namespace vorn::media::entities {

struct Entity {
  std::string_view name;  // without '&' and ';'
  std::string_view text;  // UTF-8
};
// The HTML5 named references, sorted by name (entities_table.cpp, generated).
extern const std::array<Entity, 2125> kNamed;

// Appends the text a reference stands for: a numeric one's character (U+FFFD for 0,
// a surrogate or a value above U+10FFFF), a known name's text, else the reference
// itself unchanged.
void decode(std::string_view reference, std::string& out);

}  // namespace vorn::media::entities
