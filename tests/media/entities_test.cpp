/*
 * Checks that character references become UTF-8 text and that the table of names is fit for its
 * binary search. Each reference is decoded into a string that already holds "<", which shows that
 * decode appends and leaves earlier output alone.
 */
#include "media/entities.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using vorn::media::entities::decode;
using vorn::media::entities::kNamed;

std::string decoded(std::string_view reference) {
  std::string out = "<";
  decode(reference, out);
  return out;
}

TEST(Entities, TableIsSortedForItsBinarySearch) {
  EXPECT_TRUE(std::is_sorted(kNamed.begin(), kNamed.end(), [](const auto& a, const auto& b) { return a.name < b.name; }));
  // Looking at neighbours finds all duplicates only because the table is sorted, as checked just
  // above.
  EXPECT_EQ(std::adjacent_find(kNamed.begin(), kNamed.end(), [](const auto& a, const auto& b) { return a.name == b.name; }),
            kNamed.end());
}

// Zero, surrogates and numbers past 0x10FFFF, such as 1114112 (0x110000), become U+FFFD. Unknown
// names and references without valid digits are copied unchanged.
TEST(Entities, DecodesNumericAndNamedReferences) {
  struct Case {
    const char* reference;
    std::string text;
  } cases[] = {
      {"&amp;", "&"},
      {"&ouml;", "\xC3\xB6"},
      {"&AElig;", "\xC3\x86"},
      {"&zwnj;", "\xE2\x80\x8C"},
      {"&NotNestedGreaterGreater;", "\xE2\xAA\xA2\xCC\xB8"},  // two code points
      {"&#35;", "#"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#X41;", "A"},
      {"&#0;", "\xEF\xBF\xBD"},
      {"&#xD800;", "\xEF\xBF\xBD"},
      {"&#1114112;", "\xEF\xBF\xBD"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&bogus;", "&bogus;"},
      {"&Amp;", "&Amp;"},  // names are case-sensitive
      {"&#;", "&#;"},
      {"&#xG;", "&#xG;"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.reference), "<" + c.text) << c.reference;
}

}  // namespace
