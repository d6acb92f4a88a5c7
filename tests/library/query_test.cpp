// Finding entries by their path key.

#include "library/query.hpp"
#include "library_fixture.hpp"

namespace vorn::test {
namespace {

using library::LibraryEntry;

TEST(LibraryEntries, FoundByPathKey) {
  std::vector<LibraryEntry> entries{entry("/r/x/"), entry("/R/y"), entry("/w\\z")};
  struct Case {
    const char* path;
    const char* found;  // null: none
  };
  const Case cases[] = {
      {"/r/x", "/r/x/"}, {"/r/x//", "/r/x/"}, {"/R/x", nullptr}, {"/r/y", nullptr},
      {"/w\\z", "/w\\z"}, {"/w/z", nullptr},  {"/", nullptr},
  };
  for (const Case& c : cases) {
    const LibraryEntry* e = library::find_entry(entries, c.path);
    if (c.found) {
      ASSERT_NE(e, nullptr) << c.path;
      EXPECT_EQ(e->path, c.found);
    } else {
      EXPECT_EQ(e, nullptr) << c.path;
    }
  }
}

}  // namespace
}  // namespace vorn::test
