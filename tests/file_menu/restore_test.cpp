// Restoring files from a commit or its first parent on real repositories, and the
// request's reader.

#include "file_menu/restore.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/held_repo.hpp"

namespace vorn::file_menu {
namespace {

using nlohmann::json;
using test::GitRepo;
using test::nul_list;
using test::TempDir;
using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

// A root commit and a second one that changes, adds and removes files; the work tree
// then changed again.
class Restore : public ::testing::Test {
 protected:
  // Leaves three states of keep.txt to tell apart: v1 in root, v2 in second and the index, and
  // work in the work tree.
  void SetUp() override {
    root = repo.commit("root", {{"keep.txt", "v1\n"}, {"a\\b", "ab1\n"}, {"sub/c:d", "cd1\n"}, {"dir/deep.txt", "deep1\n"},
                                {"old.txt", "old\n"}});
    // git rm stages the two removals, which the next commit takes in, so both files are in root
    // but not in second.
    repo.git({"rm", "-q", "dir/deep.txt", "old.txt"});
    second = repo.commit("second", {{"keep.txt", "v2\n"}, {"a\\b", "ab2\n"}, {"sub/c:d", "cd2\n"}, {"added.txt", "add\n"}});
    write_file(repo.path() / "keep.txt", "work\n");
  }
  Result<git::RepoStatus> restore(std::vector<std::string> paths, RestoreSource source, std::string sha) {
    return restore_files(test::held(locks, repo.path()), {std::move(paths), source, std::move(sha)});
  }
  // With -z git ends names with NUL and leaves them unquoted; without it a\b would come back
  // quoted and escaped.
  std::string index() const { return repo.git({"ls-files", "-z"}); }
  // First of the members, so it is in place before GitRepo is built and outlives it.
  test::IsolatedHome home;
  GitRepo repo;
  RepoLocks locks;
  std::string root;
  std::string second;
};

TEST_F(Restore, TheParentsVersionsReturnAndItsMissingFilesGo) {
  // HEAD is second, so its parent root supplies four of the files; added.txt is not in root and is
  // removed.
  auto status = restore({"keep.txt", "a\\b", "sub/c:d", "dir/deep.txt", "added.txt"}, RestoreSource::parent, second);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(read_file(repo.path() / "keep.txt"), "v1\n");
  EXPECT_EQ(read_file(repo.path() / "a\\b"), "ab1\n");
  EXPECT_EQ(read_file(repo.path() / "sub/c:d"), "cd1\n");
  EXPECT_EQ(read_file(repo.path() / "dir/deep.txt"), "deep1\n");  // created with its folder
  EXPECT_FALSE(fs::exists(repo.path() / "added.txt"));
  // old.txt is in root too but was not asked for, so it stays out of the index.
  EXPECT_EQ(index(), nul_list({"a\\b", "dir/deep.txt", "keep.txt", "sub/c:d"}));
  // Index and work tree agree: every change is staged.
  EXPECT_TRUE(status->unstaged.empty());
  // Against HEAD: three files changed, dir/deep.txt added and added.txt deleted.
  EXPECT_EQ(status->staged.size(), 5u);
}

TEST_F(Restore, TheCommitsOwnVersionsReturn) {
  write_file(repo.path() / "a\\b", "local\n");
  write_file(repo.path() / "sub/c:d", "local\n");
  // second is also HEAD, so after the restore nothing is left staged or unstaged. old.txt is in
  // neither second nor the work tree, and naming it is no error.
  auto status = restore({"keep.txt", "a\\b", "sub/c:d", "old.txt"}, RestoreSource::commit, second);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(read_file(repo.path() / "keep.txt"), "v2\n");
  EXPECT_EQ(read_file(repo.path() / "a\\b"), "ab2\n");
  EXPECT_EQ(read_file(repo.path() / "sub/c:d"), "cd2\n");
  // The backslash belongs to the file name; read as a separator it would have made a folder a.
  EXPECT_FALSE(fs::exists(repo.path() / "a"));
  EXPECT_TRUE(status->staged.empty());
  EXPECT_TRUE(status->unstaged.empty());
}

TEST_F(Restore, ParentOfARootCommitRemovesEveryPath) {
  // A root commit has no parent, so its parent side counts as empty and each path named is absent
  // there, even never.txt, which no commit holds.
  auto status = restore({"keep.txt", "never.txt", "dir/deep.txt"}, RestoreSource::parent, root);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_FALSE(fs::exists(repo.path() / "keep.txt"));
  EXPECT_EQ(index(), nul_list({"a\\b", "added.txt", "sub/c:d"}));
}

TEST_F(Restore, AMergeTakesItsFirstParent) {
  // Drops the uncommitted edit, which would stop the checkout of topic.
  repo.git({"checkout", "--", "keep.txt"});
  repo.branch("topic", root);
  repo.checkout("topic");
  repo.commit("topic", {{"keep.txt", "topic\n"}});
  repo.checkout("main");
  // The ours strategy keeps main's files, so the first parent has v2 and the second has topic, and
  // the content restored tells which parent was read.
  repo.git({"merge", "-q", "-s", "ours", "--no-edit", "topic"});
  const std::string merge = repo.head();
  auto status = restore({"keep.txt"}, RestoreSource::parent, merge);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(read_file(repo.path() / "keep.txt"), "v2\n");
}

TEST_F(Restore, UnsafeWorkTreeShapesAreRefusedBeforeAnyChange) {
  TempDir outside;
  write_file(outside / "deep.txt", "outside\n");
  // dir/deep.txt now resolves to the file outside, which a restore through the link would
  // overwrite.
  fs::create_directory_symlink(outside.path(), repo.path() / "dir");
  fs::remove(repo.path() / "a\\b");
  fs::create_directories(repo.path() / "a\\b");
  struct Case {
    // keep.txt comes first in each list and could be restored by itself, so its unchanged text
    // below shows that the whole list is checked before the first write.
    std::vector<std::string> paths;
    RestoreSource source;
    std::string sha;
  } cases[] = {
      {{"keep.txt", "dir/deep.txt"}, RestoreSource::parent, second},  // below a linked folder
      {{"keep.txt", "a\\b"}, RestoreSource::commit, second},          // a folder where the file goes
      {{"keep.txt", "dir"}, RestoreSource::commit, root},             // a folder of the source itself
  };
  for (const Case& c : cases) {
    auto refused = restore(c.paths, c.source, c.sha);
    ASSERT_FALSE(refused) << c.paths[1];
    EXPECT_TRUE(refused.error().is(ErrorCode::restoreBlocked)) << c.paths[1] << ": " << refused.error().message();
  }
  EXPECT_EQ(read_file(repo.path() / "keep.txt"), "work\n");
  EXPECT_EQ(read_file(outside / "deep.txt"), "outside\n");
  EXPECT_EQ(index(), nul_list({"a\\b", "added.txt", "keep.txt", "sub/c:d"}));
}

TEST_F(Restore, LinksAreWrittenOverOrLeftButNeverFollowed) {
  TempDir outside;
  write_file(outside / "target.txt", "target\n");
  write_file(outside / "gone.txt", "outside\n");
  // The index holds linked/gone.txt, but the work tree's "linked" is a link out.
  write_file(repo.path() / "linked/gone.txt", "inside\n");
  // Added while linked is still a real folder, since git refuses to add a path beyond a symbolic
  // link.
  repo.git({"add", "linked/gone.txt"});
  fs::remove_all(repo.path() / "linked");
  fs::create_directory_symlink(outside.path(), repo.path() / "linked");
  // A link where a file of the source goes is accepted and written over.
  fs::remove(repo.path() / "keep.txt");
  fs::create_symlink(outside / "target.txt", repo.path() / "keep.txt");
  // An absent path naming a folder.
  write_file(repo.path() / "old.txt/inner", "i\n");

  auto status = restore({"keep.txt", "linked/gone.txt", "old.txt"}, RestoreSource::commit, second);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_FALSE(fs::is_symlink(repo.path() / "keep.txt"));
  EXPECT_EQ(read_file(repo.path() / "keep.txt"), "v2\n");
  EXPECT_EQ(read_file(outside / "target.txt"), "target\n");
  EXPECT_EQ(read_file(outside / "gone.txt"), "outside\n");
  EXPECT_EQ(read_file(repo.path() / "old.txt/inner"), "i\n");
  EXPECT_EQ(repo.git({"ls-files", "linked"}), "");
}

TEST_F(Restore, TheCheckRefusesTheRequestWithoutTheRepository) {
  std::string upper = second;
  // toupper is undefined for negative values, which a plain char may hold.
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::vector<std::string> paths;
    std::string sha;
    ErrorCode code;
  } cases[] = {{{"keep.txt"}, upper, ErrorCode::malformedSha},
               {{"keep.txt"}, second.substr(1), ErrorCode::malformedSha},
               {{}, second, ErrorCode::noPaths},
               {{".git/config"}, second, ErrorCode::pathOutsideRepo},
               // The shared path check reads a leading letter and colon as a drive.
               {{"c:d"}, second, ErrorCode::pathOutsideRepo}};
  for (const Case& c : cases) {
    auto refused = check_restore_request({c.paths, RestoreSource::commit, c.sha});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(c.code)) << refused.error().message();
  }
  EXPECT_TRUE(check_restore_request({{"keep.txt"}, RestoreSource::commit, second}));
}

TEST_F(Restore, BusyRepositoriesAndUnknownCommitsAreRefused) {
  // Well-formed, so it passes the format check and fails at the lookup.
  auto unknown = restore({"keep.txt"}, RestoreSource::commit, std::string(40, 'a'));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(ErrorCode::noSuchCommit));
  repo.git({"checkout", "--", "keep.txt"});

  repo.branch("topic", root);
  repo.checkout("topic");
  repo.commit("topic", {{"keep.txt", "topic\n"}});
  repo.checkout("main");
  write_file(repo.path() / "keep.txt", "v2\n");
  // Both sides changed keep.txt from v1, so the merge stops on a conflict and leaves the
  // repository in the middle of it. try_git hands back the status, as a failure is expected here.
  ASSERT_NE(repo.try_git({"merge", "topic"}).status, 0);
  auto paused = restore({"a\\b"}, RestoreSource::parent, second);
  ASSERT_FALSE(paused);
  EXPECT_TRUE(paused.error().is(ErrorCode::operationInProgress)) << paused.error().message();
  // The parent's version is ab1, so ab2 shows that nothing was written.
  EXPECT_EQ(read_file(repo.path() / "a\\b"), "ab2\n");
}

TEST(RestoreShallow, AParentBeyondTheBoundaryIsShallowHistory) {
  test::IsolatedHome home;
  GitRepo origin;
  origin.commit("one", {{"f.txt", "1\n"}});
  const std::string tip = origin.commit("two", {{"f.txt", "2\n"}, {"g.txt", "g\n"}});
  TempDir dir;
  const fs::path clone = dir / "clone";
  test::git(dir.path(), {"clone", "-q", "--depth", "1", "file://" + origin.path().string(), clone.string()});
  RepoLocks locks;
  auto refused = restore_files(test::held(locks, clone.string()), {{"f.txt", "g.txt"}, RestoreSource::parent, tip});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorCode::shallowHistory)) << refused.error().message();
  // Had the cut-off parent been treated like that of a root commit, both files would have been
  // removed.
  EXPECT_EQ(read_file(clone / "f.txt"), "2\n");
  EXPECT_TRUE(fs::exists(clone / "g.txt"));

  // The boundary commit itself is there to restore from.
  write_file(clone / "f.txt", "local\n");
  auto restored = restore_files(test::held(locks, clone.string()), {{"f.txt"}, RestoreSource::commit, tip});
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(read_file(clone / "f.txt"), "2\n");
}

TEST(RestoreRequest, ReadsObjectsAndArrays) {
  const std::string sha(40, 'b');
  RestoreFilesRequest expected{{"a b", "-n"}, RestoreSource::parent, sha};
  // The extra field x is ignored.
  auto object = restore_request_from_json(json{{"paths", {"a b", "-n"}}, {"source", "parent"}, {"sha", sha}, {"x", 1}});
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(*object, expected);
  // The array form gives the fields by position: paths, source, sha.
  auto array = restore_request_from_json(json::array({json::array({"a b", "-n"}), "parent", sha}));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, expected);
  // The reader checks shape and not content: an empty path list and the sha x are read here, and
  // check_restore_request is what refuses them.
  auto commit = restore_request_from_json(json{{"paths", json::array()}, {"source", "commit"}, {"sha", "x"}});
  ASSERT_TRUE(commit) << commit.error();
  EXPECT_EQ(commit->source, RestoreSource::commit);

  struct Case {
    json value;
    std::string error;
  } cases[] = {
      {json{{"source", "commit"}, {"sha", sha}}, "missing field `paths`"},
      {json{{"paths", {"a"}}, {"sha", sha}}, "missing field `source`"},
      {json{{"paths", {"a"}}, {"source", "commit"}}, "missing field `sha`"},
      {json{{"paths", "a"}, {"source", "commit"}, {"sha", sha}}, "invalid type for `paths`: expected a sequence of strings"},
      {json{{"paths", {1}}, {"source", "commit"}, {"sha", sha}}, "invalid type for `paths`: expected a sequence of strings"},
      {json{{"paths", {"a"}}, {"source", "Commit"}, {"sha", sha}}, "unknown variant `Commit`, expected `commit` or `parent`"},
      {json{{"paths", {"a"}}, {"source", 0}, {"sha", sha}}, "invalid type for `source`: expected a string"},
      {json{{"paths", {"a"}}, {"source", "commit"}, {"sha", nullptr}}, "invalid type for `sha`: expected a string"},
      {json::array({json::array(), "commit"}), "invalid length 2, expected 3 elements"},
      {json("text"), "invalid type: expected struct RestoreFilesRequest"},
  };
  // Errors are plain text compared in full, so a change of wording fails here. Variants match by
  // exact case: Commit is refused where commit is read.
  for (const Case& c : cases) {
    auto read = restore_request_from_json(c.value);
    ASSERT_FALSE(read) << c.value.dump();
    EXPECT_EQ(read.error(), c.error);
  }
}

}  // namespace
}  // namespace vorn::file_menu
