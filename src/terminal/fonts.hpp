#pragma once
// The installed font families for the settings' font choices: one entry per family
// name (ignoring case), monospaced when any of its faces is, sorted.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/font_faces.hpp"

namespace vorn::fonts {

inline constexpr std::size_t max_name_chars = 128;
inline constexpr std::size_t max_families = 4000;

struct FontInfo {
  std::string name;  // as the first face with that name spells it
  bool mono = false;
};
void to_json(nlohmann::ordered_json& j, const FontInfo& f);

// The faces, in their order, merged by each face's first family name in full Unicode
// lower case; names that are empty, begin with '.', have white space at either end,
// more than 128 characters or a control character are left out. Sorted by the lower-
// cased name's bytes; at most 4,000.
std::vector<FontInfo> list(const std::vector<platform::FontFace>& faces);

}  // namespace vorn::fonts
