/*
 * Checks how font faces become a list of families. Handmade faces test merging, name checks, order
 * and the size limit; the last test points fontconfig at a folder of its own, so other installed
 * fonts do not matter.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/font_faces.hpp"
#include "support/fixtures.hpp"
#include "terminal/fonts.hpp"

namespace vorn::fonts {
namespace {

namespace fs = std::filesystem;
using platform::FontFace;

// Writes a list as one text to compare: a mono family Arial gives "Arial*|".
std::string names(const std::vector<FontInfo>& list) {
  std::string out;
  for (const auto& f : list) out += f.name + (f.mono ? "*" : "") + "|";
  return out;
}

TEST(FontList, MergesChecksAndSortsFamilies) {
  const std::string long_name(129, 'x'), kept_name(128, 'y');
  std::vector<FontFace> faces = {
      {{"Segoe UI", "Segoe UI Localized"}, false},
      {{"calibri"}, false},
      {{"SEGOE UI"}, true},
      {{"Bahnschrift"}, false},
      {{"arial"}, false},
      {{}, true},
      {{" Lead"}, false},
      {{".x"}, false},
      {{long_name}, false},
      {{kept_name}, false},
      {{"Tab\tName"}, false},
      {{""}, false},
      {{"ÉCOLE"}, false},
      {{"école"}, true},
  };
  // Six of the 14 faces are dropped: no name, an empty one, a leading space or dot, a tab, 129
  // characters. The other eight make six families: names that differ in case merge, the first
  // spelling stays, and one mono face marks the family.
  EXPECT_EQ(names(list(faces)), "arial|Bahnschrift|calibri|Segoe UI*|" + kept_name + "|ÉCOLE*|");
  nlohmann::ordered_json json = list({{{"Mono"}, true}});
  EXPECT_EQ(json.dump(), R"([{"name":"Mono","mono":true}])");
}

TEST(FontList, AtMostFourThousandInKeyOrder) {
  std::vector<FontFace> faces;
  // F14000 comes first and is the one missing from the result, so the cut follows the sorting.
  // Adding 10000 gives all numbers five digits, so text order is number order.
  for (int i = 4000; i >= 0; --i) faces.push_back({{"F" + std::to_string(10000 + i)}, false});
  auto out = list(faces);
  ASSERT_EQ(out.size(), max_families);
  EXPECT_EQ(out.front().name, "F10000");
  EXPECT_EQ(out.back().name, "F13999");
}

TEST(FontList, ReadsTheConfiguredFolders) {
  test::TempDir dir;
  fs::create_directory(dir / "fonts");
  for (const char* file : {"DejaVuSans.ttf", "DejaVuSansMono.ttf", "DejaVuSerif.ttf"})
    fs::copy_file(fs::path("/usr/share/fonts/truetype/dejavu") / file, dir / "fonts" / file);
  test::write_file(dir / "fonts.conf", "<?xml version=\"1.0\"?><fontconfig><dir>" + (dir / "fonts").string() +
                                           "</dir><cachedir>" + (dir / "cache").string() + "</cachedir></fontconfig>");
  test::ScopedEnv config("FONTCONFIG_FILE", (dir / "fonts.conf").string());
  EXPECT_EQ(names(list(platform::system_font_faces())), "DejaVu Sans|DejaVu Sans Mono*|DejaVu Serif|");
  // A font added meanwhile appears on the next call.
  fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf", dir / "fonts" / "math.ttf");
  // fontconfig notices a changed folder by its modification time; five more seconds set it apart
  // from the first read.
  fs::last_write_time(dir / "fonts", fs::last_write_time(dir / "fonts") + std::chrono::seconds(5));
  EXPECT_EQ(names(list(platform::system_font_faces())),
            "DejaVu Math TeX Gyre|DejaVu Sans|DejaVu Sans Mono*|DejaVu Serif|");
}

}  // namespace
}  // namespace vorn::fonts
