// Reading ls-remote's output: the remote's tag names and its branch count.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git/sync/remote_tags.hpp"
#include "git/sync/test_url.hpp"

namespace vorn {
namespace {

using git::remotes::TagNames;

// A line counts when the text right after its first tab begins with refs/tags/, and all that
// follows is the name, a second tab included; only a closing carriage return is removed. Order
// goes by unsigned bytes: "rel-10" comes before "rel-2" because 1 is below 2, and 0xc3 comes after
// "z", which a signed comparison would reverse.
TEST(ParseTagLines, KeepsTagRefsInByteOrder) {
  const std::string id = std::string(40, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {"byte order", id + "\trefs/tags/rel-2\n" + id + "\trefs/tags/rel-10\n" + id + "\trefs/tags/Rel-1\n",
       {"Rel-1", "rel-10", "rel-2"}},
      {"no tab", id + " refs/tags/a\n" + id + "\trefs/tags/b\n", {"b"}},
      {"other refs", id + "\trefs/heads/main\n" + id + "\tx refs/tags/c\n" + id + "\trefs/tagsx\n", {}},
      {"crlf", id + "\trefs/tags/v1\r\n" + id + "\trefs/tags/v2\r\n", {"v1", "v2"}},
      {"empty name", id + "\trefs/tags/\n" + id + "\trefs/tags/a", {"", "a"}},
      {"second tab is part of the name", id + "\trefs/tags/a\tb\n", {"a\tb"}},
      {"duplicates kept", "x\trefs/tags/d\ny\trefs/tags/d\n", {"d", "d"}},
      {"bytes above ascii after", "x\trefs/tags/\xc3\xa9\nx\trefs/tags/z\n", {"z", "\xc3\xa9"}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    const TagNames got = git::remotes::parse_tag_lines(c.text);
    EXPECT_EQ(got.tags, c.tags) << c.name;
    EXPECT_FALSE(got.truncated) << c.name;
  }
}

TEST(ParseTagLines, CutsAfterTheFirstThousandSortedNames) {
  // Padding to four digits makes byte order equal number order, so of the 1001 names t0000 to
  // t1000 the cut must drop t1000.
  auto listing = [](int count) {
    std::string text;
    // Written in reverse, so the cut must come after sorting.
    for (int i = count - 1; i >= 0; --i) {
      char name[16];
      std::snprintf(name, sizeof name, "t%04d", i);
      text += "x\trefs/tags/" + std::string(name) + "\n";
    }
    return text;
  };
  // Exactly 1000 names fit; the flag is set only once a name has been dropped.
  const TagNames all = git::remotes::parse_tag_lines(listing(1000));
  EXPECT_EQ(all.tags.size(), 1000u);
  EXPECT_FALSE(all.truncated);
  const TagNames cut = git::remotes::parse_tag_lines(listing(1001));
  ASSERT_EQ(cut.tags.size(), 1000u);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.tags.front(), "t0000");
  EXPECT_EQ(cut.tags.back(), "t0999");
}

// The tab must stand directly before refs/heads/, but it need not be the first one: the line with
// `y` between two tabs counts, and so does a last line without a newline.
TEST(CountHeads, CountsBranchLinesOnly) {
  struct Case {
    std::string text;
    std::uint32_t heads;
  };
  const Case cases[] = {
      {"a\trefs/heads/main\nb\trefs/heads/dev\nc\trefs/tags/v\n", 2},
      {"a\trefs/heads/main\r\nb\trefs/heads/dev\r\n", 2},
      {"a refs/heads/main\nb\trefs/headsx\n", 0},
      {"x\ty\trefs/heads/odd", 1},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(git::remotes::count_heads(c.text), c.heads) << c.text;
}

}  // namespace
}  // namespace vorn
