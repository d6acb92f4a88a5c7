/*
 * Table-driven checks of two sniffers that take raw bytes: one gives an image's MIME type or
 * nullopt, the other says whether the bytes are an SVG document. Each test walks its rows with
 * non-fatal expectations, so a failing row doesn't hide the ones after it.
 */
#include "media/sniff.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using vorn::media::sniff::image_type;
using vorn::media::sniff::is_svg;

// Rows holding a NUL byte need the s suffix: without it "\x00\x00\x01\x00" would become an empty
// string, since a plain literal is read only up to its first NUL.
TEST(ImageType, AddsBmpAndIconToTheAvatarKinds) {
  struct Case {
    std::string bytes;
    std::optional<std::string_view> mime;
  } cases[] = {
      {"\x89PNG\r\n\x1A\nrest"s, "image/png"},
      {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"GIF89a", "image/gif"},
      {"RIFF\0\0\0\0WEBPVP8 "s, "image/webp"},
      {"BM", "image/bmp"},
      {"B", std::nullopt},
      {"\x00\x00\x01\x00"s, "image/x-icon"},
      {"\x00\x00\x01"s, std::nullopt},
      {"\x00\x00\x02\x00"s, std::nullopt},  // a cursor file is not an icon
      {"<svg/>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(image_type(c.bytes), c.mime) << c.bytes;
}

// The start tag must be complete and the whole input valid UTF-8: "<svg" fails for want of its
// end, and "<svg>\xFF" fails although its tag is whole.
TEST(IsSvg, LooksAtTheFirstElement) {
  struct Case {
    const char* name;
    std::string bytes;
    bool svg;
  } cases[] = {
      {"declaration, comment and a DOCTYPE whose internal subset holds '>'",
       "<?xml version=\"1.0\"?>\n<!-- drawn by hand -->\n"
       "<!DOCTYPE svg [ <!ENTITY a \"<b>\"> <!ELEMENT x ANY> ]>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>",
       true},
      {"bare start tag", "<svg>", true},
      {"self-closing", "<svg/>", true},
      {"attributes after a tab", "<svg\twidth=\"1\"></svg>", true},
      {"attributes after a no-break space", "<svg\u00A0x>", true},
      {"byte-order mark and white space", "\xEF\xBB\xBF \n<svg>", true},
      {"capitals", "<SVG>", false},
      {"longer name", "<svgx>", false},
      {"unfinished tag", "<svg", false},
      {"another element first", "<html><svg>", false},
      {"unclosed declaration", "<?xml version=\"1.0\"", false},
      {"unclosed comment", "<!-- <svg>", false},
      {"DOCTYPE without '>'", "<!DOCTYPE svg", false},
      {"internal subset without ']'", "<!DOCTYPE svg [ <!ENTITY a \"b\"> <svg>", false},
      {"internal subset without '>' after ']'", "<!DOCTYPE svg [ ]", false},
      {"not UTF-8", "<svg>\xFF", false},
      {"nothing but white space", "  \n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_svg(c.bytes), c.svg) << c.name;
}

}  // namespace
