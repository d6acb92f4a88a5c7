/*
 * Runs requests to open a file as it stood in a commit against one real repository shared by the
 * suite, with a fresh cache, settings store and stub editor for each test. A request goes through
 * the check, the opening of the repository and the body, and the tests then look at the returned
 * status, the copy in the cache and the recorded editor starts. Since the repository is shared,
 * tests may change their own cache but not its commits. The cases cover copied bytes and modes,
 * the size limit, refusals, reuse of a copy, and obstacles at the copy's place.
 */
#include "file_menu/version.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "git/store/repo.hpp"
#include "settings/store.hpp"
#include "support/editor_stub.hpp"
#include "support/fixtures.hpp"

namespace vorn::file_menu {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// One repository for every test: its last commit holds each kind of entry.
class FileVersion : public ::testing::Test {
 protected:
  static inline std::unique_ptr<test::GitRepo> repo;
  static inline std::string head;

  // The order matters: the big files and the link must be in the work tree before the first
  // commit, and head is read last so that it names the commit that also holds "sub".
  static void SetUpTestSuite() {
    repo = std::make_unique<test::GitRepo>();
    fs::path w = repo->path();
    fs::create_directories(w / "big");
    for (auto [name, size] : {std::pair{"exact.bin", max_version_bytes}, {"over.bin", max_version_bytes + 1}}) {
      std::ofstream out(w / "big" / name, std::ios::binary);
      // Seeking to size - 1 and writing one byte gives a file of exactly size bytes without
      // writing the rest, so the pair ends at the limit and one byte past it.
      out.seekp(std::streamoff(size - 1));
      out.put('\0');
    }
    fs::create_symlink("src/a.txt", w / "link");
    repo->commit("files", {{"src/a.txt", "source a\r\n"}, {"lib/a.txt", "library a\n"}, {"a\\b:c.md", "odd name\n"}});
    // Mode 160000 marks a submodule entry. It goes straight into the index with the repository's
    // own head as its id, so no second repository is needed.
    repo->git({"update-index", "--add", "--cacheinfo", "160000," + repo->head() + ",sub"});
    repo->git({"commit", "-q", "-m", "submodule"});
    repo->tag("v1", "annotated");
    head = repo->head();
  }
  static void TearDownTestSuite() { repo.reset(); }

  // dir is declared first because the members below build their paths from it; it is also
  // destroyed last, after the store and the editor that use it.
  TempDir dir;
  fs::path cache = dir / "cache";
  settings::Store store{dir / "config", false};
  std::unique_ptr<test::EditorStub> editor;

  void SetUp() override {
    editor = std::make_unique<test::EditorStub>(dir / "bin", "ed");
    use_editor(editor->program().string());
  }
  // The id "t" must be the same in the list and in the choice. The template "{path}:{line}" is
  // what yields the ":1" ending checked in the first test.
  void use_editor(const std::string& program) {
    ASSERT_TRUE(store.update([&](settings::Settings& doc) -> Status {
      doc.preferences.customEditors = {{"t", "T", program, "{path}:{line}", "{path}"}};
      doc.preferences.editor = editor::EditorChoice::custom_editor("t");
      return {};
    }));
  }
  // The default sha is evaluated at each call, so it reads the head that SetUpTestSuite stored.
  Status open(const std::string& file, std::string sha = head) { return open_at(repo->path().string(), {sha, file}); }
  // The check, the open and the body in the order the command's wrapper runs them.
  Status open_at(const std::string& path, const VersionRequest& req) {
    // A request refused here returns before the repository is opened.
    if (auto checked = check_file_version(cache, path, req); !checked) return checked;
    auto opened = git::repo::open(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return open_file_version(store, cache, *opened, path, req);
  }
  // Builds the expected path, versions/<12 digits of the commit>/<12 digits of the blob>/<last
  // name>, with the blob id taken from git itself. The file must therefore exist in that commit. A
  // name without '/' is kept whole.
  fs::path copy_of(const std::string& file, const std::string& sha = head) {
    std::string blob = test::git(repo->path(), {"rev-parse", sha + ":" + file}).substr(0, 12);
    std::string name = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
    return cache / "versions" / sha.substr(0, 12) / blob / name;
  }
};

// Uses lstat, so a link at p would show its own mode and not its target's.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode;
}

// The "\r\n" in the stored text shows that no line ending is converted on the way to the copy.
TEST_F(FileVersion, CopiesTheStoredBytesReadOnlyAndOpensThem) {
  ASSERT_TRUE(open("src/a.txt"));
  fs::path copy = copy_of("src/a.txt");
  EXPECT_EQ(test::read_file(copy), "source a\r\n");
  EXPECT_EQ(mode_of(copy) & 0777, 0400u);
  // Walks up from the blob folder through the commit folder to "versions" and stops before the
  // cache folder, whose mode is not checked.
  for (fs::path p = copy.parent_path(); p != cache; p = p.parent_path()) EXPECT_EQ(mode_of(p) & 0777, 0700u) << p;
  auto starts = editor->starts(1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].args, std::vector<std::string>{copy.string() + ":1"});
  // The canonical path is compared so that a link within the temporary folder's path makes no
  // difference.
  EXPECT_EQ(starts[0].cwd, fs::canonical(repo->path()).string());

  // The same name in another folder lands in its own blob folder.
  ASSERT_TRUE(open("lib/a.txt"));
  // Both files are called a.txt and come from the same commit, so the blob folder alone keeps
  // their copies apart.
  EXPECT_NE(copy_of("lib/a.txt").parent_path(), copy.parent_path());
  EXPECT_EQ(test::read_file(copy_of("lib/a.txt")), "library a\n");
  // Only '/' separates: this is one name at the top.
  ASSERT_TRUE(open("a\\b:c.md"));
  EXPECT_EQ(test::read_file(copy_of("a\\b:c.md")), "odd name\n");
  // A link's copy holds its target text.
  ASSERT_TRUE(open("link"));
  EXPECT_EQ(test::read_file(copy_of("link")), "src/a.txt");
}

TEST_F(FileVersion, SizeLimitIncludesItsBound) {
  ASSERT_TRUE(open("big/exact.bin"));
  EXPECT_EQ(fs::file_size(copy_of("big/exact.bin")), max_version_bytes);
  auto over = open("big/over.bin");
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().is(ErrorCode::fileTooLarge));
  // The refusal must come before the blob folder is made, so nothing is left behind.
  EXPECT_FALSE(fs::exists(copy_of("big/over.bin").parent_path()));
}

TEST_F(FileVersion, Refusals) {
  // For an annotated tag rev-parse prints the id of the tag object, not of the commit. The id is
  // well formed and exists, yet it must be refused as no commit. The cut at 40 drops the newline.
  std::string tag = test::git(repo->path(), {"rev-parse", "v1"}).substr(0, 40);
  std::string upper = head;
  for (char& c : upper) c = char(std::toupper(c));
  struct Case {
    std::string file, sha;
    VornErrorKind kind;
  } cases[] = {
      {"src/a.txt", upper, VornErrorKind(ErrorCode::malformedSha)},
      {"src/a.txt", tag, VornErrorKind(ErrorCode::noSuchCommit)},
      {"src/a.txt", std::string(40, '0'), VornErrorKind(ErrorCode::noSuchCommit)},
      {"src", head, VornErrorKind(ErrorCode::fileNotInCommit)},
      {"sub", head, VornErrorKind(ErrorCode::fileNotInCommit)},
      {"nothing.txt", head, VornErrorKind(ErrorCode::fileNotInCommit)},
      {"src/a.txt/x", head, VornErrorKind(ErrorCode::fileNotInCommit)},
      {"../a.txt", head, VornErrorKind(ErrorCode::pathOutsideRepo)},
      {"src//a.txt", head, VornErrorKind(ErrorCode::pathOutsideRepo)},
      {"src/", head, VornErrorKind(ErrorCode::pathOutsideRepo)},
  };
  for (const Case& c : cases) {
    auto r = open(c.file, c.sha);
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().kind(), c.kind) << c.file << ": " << r.error().message();
  }
  // This folder exists but holds no repository, so the well-formed request must fail on the
  // folder.
  auto not_repo = open_at(dir.path().string(), VersionRequest{head, "src/a.txt"});
  ASSERT_FALSE(not_repo);
  EXPECT_TRUE(not_repo.error().is(ErrorKind::notARepo));
  // The cache is new for this test, so these two checks cover all the refusals above at once: no
  // folder made, no editor started.
  EXPECT_FALSE(fs::exists(cache / "versions"));
  EXPECT_TRUE(editor->read().empty());
}

TEST_F(FileVersion, KeepsAnIdenticalCopyAndReplacesAChangedOne) {
  ASSERT_TRUE(open("src/a.txt"));
  fs::path copy = copy_of("src/a.txt");
  struct stat before {};
  ::stat(copy.c_str(), &before);
  ASSERT_TRUE(open("src/a.txt"));
  struct stat again {};
  ::stat(copy.c_str(), &again);
  // The same inode and modification time mean the copy was neither replaced nor rewritten.
  EXPECT_EQ(again.st_ino, before.st_ino);
  EXPECT_EQ(again.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(again.st_mtim.tv_sec, before.st_mtim.tv_sec);

  // The copy has mode 0400, so the owner's write bit is needed before the test can edit it.
  fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
  test::write_file(copy, "edited\n");
  ASSERT_TRUE(open("src/a.txt"));
  EXPECT_EQ(test::read_file(copy), "source a\r\n");
  EXPECT_EQ(mode_of(copy) & 0222, 0u);
  // Three opens give three starts: the editor also runs when the copy was kept.
  EXPECT_EQ(editor->starts(3).size(), 3u);
}

TEST_F(FileVersion, WhatStandsInTheCopysPlace) {
  // A planted link is replaced; what it pointed to stays as it was.
  fs::path copy = copy_of("lib/a.txt");
  // The folders are made by hand because no open has run yet in this test's cache.
  fs::create_directories(copy.parent_path());
  test::write_file(dir / "outside", "outside\n");
  fs::create_symlink(dir / "outside", copy);
  ASSERT_TRUE(open("lib/a.txt"));
  EXPECT_FALSE(fs::is_symlink(copy));
  EXPECT_EQ(test::read_file(copy), "library a\n");
  EXPECT_EQ(test::read_file(dir / "outside"), "outside\n");

  // A folder cannot be removed: io.
  fs::path blocked = copy_of("src/a.txt");
  fs::create_directories(blocked);
  auto r = open("src/a.txt");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::io)) << r.error().message();
}

TEST_F(FileVersion, WithoutAnEditorTheCopyStays) {
  // Replaces the stub that SetUp configured with a program that does not exist.
  use_editor((dir / "no-such-editor").string());
  auto r = open("src/a.txt");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::editorMissing));
  EXPECT_EQ(test::read_file(copy_of("src/a.txt")), "source a\r\n");
}

TEST_F(FileVersion, CopyStepMakesItsFolders) {
  // "versions" is a file: the folders cannot be made.
  fs::create_directories(cache);
  // A regular file at "versions" blocks each folder below it, and the failure must surface as an
  // io error.
  test::write_file(cache / "versions", "");
  auto r = open("src/a.txt");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::io)) << r.error().message();
}

}  // namespace
}  // namespace vorn::file_menu
