/*
 * Reduces a list of font faces to a sorted, bounded list of families. Each face is filtered by its
 * first family name and merged under a lower-cased key in an ordered map, which gives both the
 * merging and the sort order.
 */
#include "terminal/fonts.hpp"

#include <map>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace vorn::fonts {
namespace {

bool usable(const std::string& name) {
  return !name.empty() && name.front() != '.' && text::trim(name).size() == name.size() &&
         text::char_count(name) <= max_name_chars && !text::has_control_char(name);
}

std::string lower(const std::string& name) {
  std::string out;
  // The root locale keeps keys independent of the user's language; Turkish rules, for example,
  // would lower "I" to a dotless i.
  icu::UnicodeString::fromUTF8(name).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const FontInfo& f) { j = nlohmann::ordered_json{{"name", f.name}, {"mono", f.mono}}; }

std::vector<FontInfo> list(const std::vector<platform::FontFace>& faces) {
  std::map<std::string, FontInfo> families;
  for (const auto& face : faces) {
    if (face.families.empty() || !usable(face.families.front())) continue;
    const std::string& name = face.families.front();
    // try_emplace leaves an existing entry alone, so the first spelling stays and a later face can
    // only turn mono on.
    auto [it, added] = families.try_emplace(lower(name), FontInfo{name, face.mono});
    if (!added && face.mono) it->second.mono = true;
  }
  std::vector<FontInfo> out;
  out.reserve(std::min(families.size(), max_families));
  for (auto& [key, info] : families) {
    if (out.size() == max_families) break;
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace vorn::fonts
