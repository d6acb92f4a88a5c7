// An entry's clone URL following the repository's remotes.

#include "library/clone_url.hpp"
#include "library/file.hpp"
#include "library/repo_paths.hpp"
#include "library_fixture.hpp"

namespace vorn::test {
namespace {

// Checks that a refresh copies the repository's current remote into its library entry. Each test
// seeds a RecordedLibrary with one entry under its canonical path, changes remotes with real git
// commands, calls refresh_clone_url and compares the stored URL and the number of recorded views.
// The steps of a test build on each other, since its event count keeps growing.
library::LibraryEntry entry_at(const fs::path& path, std::optional<std::string> url) {
  library::LibraryEntry e;
  e.path = library::path_text(fs::canonical(path));
  e.cloneUrl = std::move(url);
  return e;
}

TEST(RefreshCloneUrl, FollowsOriginThenTheFirstRemoteAndClears) {
  GitRepo repo;
  repo.commit("base");
  repo.git({"remote", "add", "origin", "https://user:pw@example.com/o.git"});
  repo.git({"remote", "add", "backup", "/srv/backup.git"});
  library::LibraryData data;
  data.entries.push_back(entry_at(repo.path(), std::nullopt));
  RecordedLibrary lib(std::move(data));
  const std::string path = repo.path().string();

  library::refresh_clone_url(*lib.state, path);
  ASSERT_EQ(lib.events(), 1u);
  EXPECT_EQ(lib.entries()[0].cloneUrl, "https://example.com/o.git");
  EXPECT_EQ(lib.views()[0].entries, lib.entries());
  // Nothing changed: nothing saved, nothing announced.
  library::refresh_clone_url(*lib.state, path);
  EXPECT_EQ(lib.events(), 1u);

  // Without origin the remaining remote takes over; with no remote left the URL is cleared, not
  // kept.
  repo.git({"remote", "remove", "origin"});
  library::refresh_clone_url(*lib.state, path);
  EXPECT_EQ(lib.entries()[0].cloneUrl, "/srv/backup.git");
  repo.git({"remote", "remove", "backup"});
  library::refresh_clone_url(*lib.state, path);
  EXPECT_EQ(lib.entries()[0].cloneUrl, std::nullopt);
  ASSERT_EQ(lib.events(), 3u);
  // Set, fallback and clear made three changes; the repeated call made none, so the third view has
  // revision 3.
  EXPECT_EQ(lib.views()[2].revision, 3u);
  auto written = library::parse_file(read_file(lib.file()));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->entries, lib.entries());
}

TEST(RefreshCloneUrl, ALinkedWorkTreeRefreshesItsMainEntry) {
  GitRepo repo;
  repo.commit("base");
  TempDir linked;
  repo.git({"worktree", "add", "-q", (linked / "wt").string(), "-b", "side"});
  repo.git({"remote", "add", "origin", "/srv/o.git"});
  library::LibraryData data;
  data.entries.push_back(entry_at(repo.path(), "/old.git"));
  RecordedLibrary lib(std::move(data));

  // The path given is the linked work tree, while the entry holds the main folder.
  library::refresh_clone_url(*lib.state, (linked / "wt").string());
  EXPECT_EQ(lib.entries()[0].cloneUrl, "/srv/o.git");
  // No entry for the folder, or no folder at all: nothing happens.
  GitRepo other;
  other.git({"remote", "add", "origin", "/srv/x.git"});
  library::refresh_clone_url(*lib.state, other.path().string());
  library::refresh_clone_url(*lib.state, (other.path() / "missing").string());
  EXPECT_EQ(lib.events(), 1u);
}

}  // namespace
}  // namespace vorn::test
