// Recording repositories and clone marks, and the settings' view of the marks.

#include <chrono>

#include "library/query.hpp"
#include "library/record.hpp"
#include "library_fixture.hpp"

namespace vorn::test {
namespace {

using library::AddedBy;
using library::LibraryData;
using library::LibraryEntry;
using namespace std::chrono;

TEST(LibraryEntries, TouchUpdatesOrAppends) {
  LibraryEntry old = entry("/r", AddedBy::cloned, "2020-01-01T00:00:00Z");
  old.cloneUrl = "https://old/url";
  old.lastBranch = "dev";
  old.tracking = library::StoredTracking{1, 1, "2020-01-01T00:00:00Z"};
  old.cloning = library::CloneMark{4, false};
  RecordedLibrary lib(LibraryData{{old}, 1, false, 0, false, false});
  const auto now = sys_days{year(2026) / 1 / 2};

  library::touch(*lib.state, "/r/", AddedBy::opened, std::nullopt, library::keep_branch, std::nullopt, now);
  LibraryEntry e = lib.entries().at(0);
  EXPECT_FALSE(e.cloneUrl);  // always replaced
  EXPECT_EQ(e.lastBranch, "dev");
  EXPECT_FALSE(e.lastOpened);
  EXPECT_FALSE(e.cloning);
  EXPECT_EQ(e.addedBy, AddedBy::cloned);
  EXPECT_EQ(e.addedAt, "2020-01-01T00:00:00Z");
  EXPECT_EQ(e.tracking, old.tracking);
  EXPECT_EQ(e.path, "/r");

  library::touch(*lib.state, "/r", AddedBy::opened, "https://new", library::set_branch(std::nullopt), now, now);
  e = lib.entries().at(0);
  EXPECT_FALSE(e.lastBranch);
  EXPECT_EQ(e.lastOpened, "2026-01-02T00:00:00Z");
  EXPECT_EQ(e.cloneUrl, "https://new");

  library::touch(*lib.state, "/n", AddedBy::created, std::nullopt, library::keep_branch, std::nullopt, now);
  ASSERT_EQ(lib.entries().size(), 2u);
  LibraryEntry n = lib.entries()[1];
  EXPECT_EQ(n.addedBy, AddedBy::created);
  EXPECT_EQ(n.addedAt, "2026-01-02T00:00:00Z");
  EXPECT_FALSE(n.lastBranch);
  EXPECT_FALSE(n.lastOpened);
  EXPECT_EQ(lib.events(), 3u);
}

TEST(LibraryEntries, CloneMarksAndTheSettingsView) {
  RecordedLibrary lib(LibraryData{{entry("/old")}, 1, false, 0, false, false});
  library::mark_cloning(*lib.state, 7, "  https://u:p@host/x.git ", "/old");
  library::mark_cloning(*lib.state, 8, "git@host:x.git", "/new");
  library::mark_cloning(*lib.state, 9, "https://host/x.git", "/new");
  auto entries = lib.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].cloning, (library::CloneMark{7, false}));
  EXPECT_FALSE(entries[0].cloneUrl);
  EXPECT_EQ(entries[1].cloning, (library::CloneMark{9, true}));  // keeps the first mark's fresh
  EXPECT_EQ(entries[1].cloneUrl, "git@host:x.git");
  EXPECT_EQ(entries[1].addedBy, AddedBy::cloned);
  EXPECT_EQ(lib.events(), 3u);

  auto link = library::cloning_link(lib.state);
  EXPECT_EQ(link->cloning_repos(), (std::vector<std::string>{"/old", "/new"}));
}

}  // namespace
}  // namespace vorn::test
