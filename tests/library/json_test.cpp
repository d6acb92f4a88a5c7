// The JSON forms of entries and of the view.

#include "library/json.hpp"
#include "library_fixture.hpp"

namespace vorn::test {
namespace {

using library::AddedBy;
using library::LibraryEntry;

// Pins the exact JSON text of a library view. One entry has its tracking and clone mark filled in
// and its other optional values unset, and the result is compared as a string, so key order,
// spacing and written-out nulls all count.
TEST(LibraryFile, ViewIsCompactInKeyOrder) {
  LibraryEntry e = entry("/a", AddedBy::created, "2026-01-01T00:00:00Z");
  e.tracking = library::StoredTracking{1, 2, "2026-01-02T00:00:00Z"};
  e.cloning = library::CloneMark{3, true};
  library::LibraryView view{5, {e}, true};
  EXPECT_EQ(library::view_json(view),
            R"({"revision":5,"entries":[{"path":"/a","lastOpened":null,"cloneUrl":null,"lastBranch":null,)"
            R"("tracking":{"ahead":1,"behind":2,"at":"2026-01-02T00:00:00Z"},"addedBy":"created",)"
            R"("addedAt":"2026-01-01T00:00:00Z","cloning":{"id":3,"fresh":true}}],"hintHidden":true})");
}

}  // namespace
}  // namespace vorn::test
