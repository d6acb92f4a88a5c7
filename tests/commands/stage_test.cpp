// The whole-file commands through vorn-harness on real repositories: staging,
// unstaging, discarding and restoring answer the status, refusals answer the error
// object, and a malformed restore request is rejected as invalid arguments.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"

namespace vorn::test {
namespace {

using nlohmann::json;

// Drives the staging, unstaging, discarding and restoring commands over temporary repositories and
// checks both the status they answer and the files left on disk. A test sets up an isolated home,
// then a repository, then the harness process, and its calls build on one another, so reordering
// them changes what later lines expect. paths_of cuts a list of changes down to its paths in the
// order given, so the comparisons pin the order too.
json paths_of(const json& changes) {
  json out = json::array();
  for (const json& change : changes) out.push_back(change["path"]);
  return out;
}

TEST(StageHarness, FilesMoveBetweenWorkTreeAndIndex) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  write_file(repo.path() / "a.txt", "changed\n");
  write_file(repo.path() / "new name.txt", "n\n");
  // A file really named *.txt: read as a pattern, it would match a.txt and the other new file too.
  // The next check finds a.txt still unstaged, which shows that names are taken literally.
  write_file(repo.path() / "*.txt", "star\n");
  const std::string path = repo.path().string();

  HarnessProcess h;
  json staged = h.ok(h.call("stage_files", {{"path", path}, {"paths", {"*.txt", "new name.txt"}}}));
  EXPECT_EQ(paths_of(staged["staged"]), json({"*.txt", "new name.txt"}));
  EXPECT_EQ(paths_of(staged["unstaged"]), json({"a.txt"}));

  json all = h.ok(h.call("stage_all", {{"path", path}}));
  EXPECT_EQ(paths_of(all["staged"]), json({"*.txt", "a.txt", "new name.txt"}));
  json some = h.ok(h.call("unstage_files", {{"path", path}, {"paths", {"a.txt"}}}));
  EXPECT_EQ(paths_of(some["staged"]), json({"*.txt", "new name.txt"}));
  json none = h.ok(h.call("unstage_all", {{"path", path}}));
  EXPECT_EQ(none["staged"], json::array());
  // Unstaged lists the tracked change first and then the untracked files, so a.txt comes before
  // *.txt here although * sorts first in the staged list.
  EXPECT_EQ(paths_of(none["unstaged"]), json({"a.txt", "*.txt", "new name.txt"}));

  json discarded = h.ok(h.call("discard_files", {{"path", path}, {"paths", {"a.txt", "*.txt"}}}));
  EXPECT_EQ(paths_of(discarded["unstaged"]), json({"new name.txt"}));
  EXPECT_EQ(read_file(repo.path() / "a.txt"), "a\n");
  EXPECT_FALSE(fs::exists(repo.path() / "*.txt"));

  EXPECT_EQ(h.err(h.call("stage_files", {{"path", path}, {"paths", json::array()}}))["kind"], "noPaths");
  // The path lies inside the folder, yet git's own directory counts as outside the repository's
  // files.
  EXPECT_EQ(h.err(h.call("discard_files", {{"path", path}, {"paths", {".git/config"}}}))["kind"], "pathOutsideRepo");
  // A request on a list of paths is refused before the folder is looked at.
  const std::string nowhere = "/nonexistent/vorn-stage";
  for (const char* command : {"stage_files", "unstage_files", "discard_files"}) {
    EXPECT_EQ(h.err(h.call(command, {{"path", nowhere}, {"paths", json::array()}}))["kind"], "noPaths") << command;
    EXPECT_EQ(h.err(h.call(command, {{"path", nowhere}, {"paths", {"../up"}}}))["kind"], "pathOutsideRepo") << command;
    EXPECT_EQ(h.err(h.call(command, {{"path", nowhere}, {"paths", {"a.txt"}}}))["kind"], "notARepo") << command;
  }
  EXPECT_EQ(h.err(h.call("stage_all", {{"path", nowhere}}))["kind"], "notARepo");
  // Git takes the mere presence of this file as a held index, so the step has to come last.
  write_file(repo.path() / ".git/index.lock", "");
  EXPECT_EQ(h.err(h.call("stage_all", {{"path", path}}))["kind"], "repoBusy");
}

TEST(StageHarness, RestoreTakesItsRequest) {
  IsolatedHome home;
  GitRepo repo;
  const std::string root = repo.commit("root", {{"f.txt", "1\n"}});
  const std::string second = repo.commit("second", {{"f.txt", "2\n"}, {"g.txt", "g\n"}});
  const std::string path = repo.path().string();

  HarnessProcess h;
  // g.txt first appears in second, so its parent has no such file and restoring from there deletes
  // it; f.txt goes back to 1. Both differences from HEAD end up staged.
  json status = h.ok(h.call("restore_files", {{"path", path},
                                               {"req", {{"paths", {"f.txt", "g.txt"}}, {"source", "parent"}, {"sha", second}}}}));
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "1\n");
  EXPECT_FALSE(fs::exists(repo.path() / "g.txt"));
  EXPECT_EQ(paths_of(status["staged"]), json({"f.txt", "g.txt"}));
  // The array form, in field order.
  h.ok(h.call("restore_files", {{"path", path}, {"req", json::array({json::array({"f.txt", "g.txt"}), "commit", second})}}));
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "2\n");
  EXPECT_EQ(read_file(repo.path() / "g.txt"), "g\n");

  // An upper-case A in place of the first digit keeps the length, so only the letter's case can be
  // at fault.
  EXPECT_EQ(h.err(h.call("restore_files", {{"path", path}, {"req", {{"paths", {"f.txt"}}, {"source", "parent"}, {"sha", "A" + root.substr(1)}}}}))["kind"],
            "malformedSha");
  EXPECT_EQ(h.err(h.call("restore_files", {{"path", "/nonexistent/vorn-restore"},
                                           {"req", {{"paths", {"f.txt"}}, {"source", "parent"}, {"sha", "A" + root.substr(1)}}}}))["kind"],
            "malformedSha");
  // The rejection arrives under its own key rather than as an error object, hence answer instead
  // of err.
  json bad = h.answer(h.call("restore_files", {{"path", path}, {"req", {{"paths", {"f.txt"}}, {"source", "first"}, {"sha", root}}}}));
  EXPECT_EQ(bad["reject"], "invalid args `req` for command `restore_files`: unknown variant `first`, expected `commit` or `parent`")
      << bad.dump();
}

}  // namespace
}  // namespace vorn::test
