// The first library, built from the settings of earlier versions.

#include <chrono>

#include <nlohmann/json.hpp>

#include "library/file.hpp"
#include "library/load.hpp"
#include "library_fixture.hpp"
#include "settings/store.hpp"

namespace vorn::test {
namespace {

using library::AddedBy;
using library::LibraryData;
using library::LibraryEntry;
using namespace std::chrono;

// Builds a first library from settings.json and checks what is taken over. One test loads with a
// fixed time and compares the entries in memory and on disk; the other shows that the store's
// record of whether settings existed at the start decides about the import.
TEST_F(LoadFixture, ImportsRecentReposGroupsAndTabsOnce) {
  GitRepo main_repo = committed_repo();
  LinkedWorktree wt = add_worktree(main_repo, "feature");
  const std::string main_path = main_repo.path().string();
  // The entry without a time and the plain string are dropped, "/recent/one/" repeats the first
  // entry and loses to it, and the remote 5 is ignored while its entry stays.
  nlohmann::json settings = {
      {"recentRepos",
       nlohmann::json::array({
           {{"path", "/recent/one"}, {"lastOpened", "2025-05-05T05:05:05Z"}, {"remote", "https://user:pw@host/r.git"}},
           {{"path", "/recent/no-time"}},
           {{"path", "/recent/one/"}, {"lastOpened", "2025-06-06T06:06:06Z"}},
           "not an object",
           {{"path", "/recent/two"}, {"lastOpened", "2025-07-07T07:07:07Z"}, {"remote", 5}},
       })},
      {"groups", nlohmann::json::array({{{"id", "g1"}, {"name", "Work"}, {"color", "secondary"},
                                         {"repos", {wt.path.string(), "/recent/two", "/group/only"}}}})},
      {"openTabs", {main_path, "/tab/only"}},
  };
  write_file(folder / "settings.json", settings.dump());
  // Fixed, so that the addedAt of entries without a time of their own can be compared exactly.
  const auto now = sys_days{year(2026) / 3 / 4} + hours(1);
  LibraryData data = load(now);

  // Recent repositories come first, then groups, then tabs. The worktree in the group becomes its
  // main folder, so the tab with that path adds nothing.
  EXPECT_EQ(paths_of(data.entries),
            (std::vector<std::string>{"/recent/one", "/recent/two", main_path, "/group/only", "/tab/only"}));
  const LibraryEntry& one = data.entries[0];
  EXPECT_EQ(one.addedAt, "2025-05-05T05:05:05Z");
  EXPECT_EQ(one.lastOpened, "2025-05-05T05:05:05Z");
  EXPECT_EQ(one.cloneUrl, "https://host/r.git");
  EXPECT_EQ(one.addedBy, AddedBy::opened);
  EXPECT_FALSE(data.entries[1].cloneUrl);
  EXPECT_EQ(data.entries[2].addedAt, "2026-03-04T01:00:00Z");
  EXPECT_FALSE(data.entries[2].lastOpened);
  auto written = library::parse_file(read_file(file));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->entries, data.entries);
}

TEST_F(LoadFixture, NoImportWhenTheSettingsDidNotExistAtStart) {
  write_file(folder / "settings.json", R"({"openTabs":["/tab"]})");
  // The file exists by now, but false says it did not at the start, and that must win.
  auto s = store(false);
  LibraryData data = library::load(folder, s);
  EXPECT_TRUE(data.entries.empty());
}

}  // namespace
}  // namespace vorn::test
