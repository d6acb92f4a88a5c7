// The library's state and its change protocol.

#include "library/file.hpp"
#include "library/record.hpp"
#include "library_fixture.hpp"

namespace vorn::test {
namespace {

using library::AddedBy;
using namespace std::chrono;

TEST(LibraryState, EachChangeRaisesTheRevisionSavesAndCallsTheHookOnce) {
  RecordedLibrary lib;
  library::touch(*lib.state, "/a", AddedBy::opened, std::nullopt, library::keep_branch, std::nullopt, system_clock::now());
  library::touch(*lib.state, "/b", AddedBy::created, std::nullopt, library::keep_branch, std::nullopt, system_clock::now());
  auto views = lib.views();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].revision, 1u);
  EXPECT_EQ(views[1].revision, 2u);
  EXPECT_EQ(paths_of(views[1].entries), (std::vector<std::string>{"/a", "/b"}));
  auto written = library::parse_file(read_file(lib.file()));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->entries, views[1].entries);
}

TEST(LibraryState, ExitSavesOnlyWhenTheLastSaveFailed) {
  RecordedLibrary lib;
  lib.state->lock()->entries.push_back(entry("/a"));
  lib.state->save_if_dirty();
  EXPECT_FALSE(fs::exists(lib.file()));
  lib.state->lock()->dirty = true;
  lib.state->save_if_dirty();
  EXPECT_TRUE(fs::exists(lib.file()));
  EXPECT_FALSE(lib.state->lock()->dirty);
}

}  // namespace
}  // namespace vorn::test
