/*
 * Asks for one side of a change in real repositories and checks what comes back. The small makers
 * build a Side, ask passes it to build, and the answer is compared by kind, data URL, id or JSON.
 * Two sorts of failure are kept apart: a bad path, commit or repository is an error, while absent,
 * too large or unfit content is an ordinary answer of another kind.
 */
#include "media/preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "avatar/fetch.hpp"
#include "git/store/repo.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace vorn::media::preview;
using vorn::ErrorCode;
using vorn::ErrorKind;
using vorn::test::GitRepo;
using vorn::test::write_file;
using Kind = Preview::Kind;

// Only the leading bytes of a PNG, 16 in all; no full image is needed, since the type is judged by
// the content's beginning. The s suffix keeps the NUL bytes. Tests append text to tell versions
// apart.
const std::string kPng = "\x89PNG\r\n\x1A\n"s + "\x00\x00\x00\x0DIHDR"s;
const std::string kJpeg = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00"s;
const std::string kSvg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n";

// Git ends its output with a newline, which would spoil an id used as an argument or in a
// comparison.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Fields that do not belong to the kind stay empty: a commit uses sha, a range uses from and to,
// and the other two use none.
Side side_of(Side::Kind kind, std::string sha = {}, std::string from = {}, std::string to = {}) {
  Side side;
  side.kind = kind;
  side.sha = std::move(sha);
  side.from = std::move(from);
  side.to = std::move(to);
  return side;
}
Side unstaged() { return side_of(Side::Kind::unstaged); }
Side staged() { return side_of(Side::Kind::staged); }
Side commit(std::string sha) { return side_of(Side::Kind::commit, std::move(sha)); }
Side range(std::string from, std::string to) { return side_of(Side::Kind::range, {}, std::move(from), std::move(to)); }

// The defaults suit the common case, an image that was not renamed. The error is passed on
// unchanged, so callers can check it.
vorn::Result<Preview> ask(const GitRepo& repo, const Side& side, Which which, const std::string& path,
                          PreviewKind kind = PreviewKind::image, std::optional<std::string> old_path = std::nullopt) {
  return build(repo.path(), side, which, path, old_path, kind);
}

// An error is recorded as a test failure before Kind::missing is returned, so a caller that
// expects missing cannot pass by accident. The message is read only when the check fails, when
// there is an error to read.
Kind kind_of(const vorn::Result<Preview>& answer) {
  EXPECT_TRUE(answer) << answer.error().message();
  return answer ? answer->kind : Kind::missing;
}

TEST(Preview, SizeLimitHoldsInTheWorkTreeAndForBlobs) {
  GitRepo repo;
  repo.commit("first");
  std::string exact = kPng;
  // 10,485,760 bytes is the largest size still previewed; over.png has one byte more.
  exact.resize(10'485'760, 'x');
  write_file(repo.path() / "exact.png", exact);
  write_file(repo.path() / "over.png", exact + "y");
  // With both files staged, the loop below reads the same bytes once from the work tree and once
  // from a blob, and the limit must hold in both.
  repo.git({"add", "exact.png", "over.png"});

  for (const auto& side : {unstaged(), staged()}) {
    auto fits = ask(repo, side, Which::newSide, "exact.png");
    ASSERT_EQ(kind_of(fits), Kind::image);
    EXPECT_EQ(fits->bytes, 10'485'760u);
    // Base64 writes 4 characters for each 3 bytes. 10,485,760 is 3,495,253 groups and one byte
    // over, which takes a padded group of its own, hence the + 4.
    EXPECT_EQ(fits->dataUrl.size(), "data:image/png;base64,"s.size() + 10'485'760 / 3 * 4 + 4);
    EXPECT_TRUE(fits->dataUrl.starts_with("data:image/png;base64,iVBORw0KGgo"));

    auto over = ask(repo, side, Which::newSide, "over.png");
    ASSERT_TRUE(over);
    // The answer carries the true size, not the limit.
    EXPECT_EQ(to_json_text(*over), R"({"kind":"tooLarge","bytes":10485761})");
  }
}

TEST(Preview, EachSideReadsItsOwnVersion) {
  GitRepo repo;
  // Each place gets its own content so that a wrong source is visible: a.png is v1 in the root
  // commit, v2 in the second, v3 in the index and v4 in the work tree.
  const std::string root = repo.commit("root", {{"a.png", kPng + "v1"}, {"gone.png", kPng}, {"old.png", kPng + "moved"}});
  repo.git({"mv", "old.png", "new.png"});
  write_file(repo.path() / "a.png", kPng + "v2");
  write_file(repo.path() / "added.png", kPng + "added");
  const std::string second = repo.commit("second");
  write_file(repo.path() / "a.png", kPng + "v3");
  repo.git({"add", "a.png"});
  write_file(repo.path() / "a.png", kPng + "v4");
  // Deleted from the work tree alone; the index still has it, so only the new unstaged side is
  // missing.
  fs::remove(repo.path() / "gone.png");
  write_file(repo.path() / "untracked.png", kPng);
  write_file(repo.path() / "intent.png", kPng);
  // An intent-to-add entry puts the path into the index without its content, so the unstaged old
  // side has nothing to show.
  repo.git({"add", "-N", "intent.png"});
  // The suffix asks git for the tree of the commit. A range accepts such an id, while a commit
  // side refuses it, as FailuresOfTheRequest checks.
  const std::string tree = trimmed(repo.git({"rev-parse", second + "^{tree}"}));
  const auto url = [](const std::string& bytes) { return vorn::avatar::fetch::data_url("image/png", bytes); };

  // A rename reads old_path for the old side and path for the new one. A version that does not
  // exist, such as the parent of a root commit or a path below a plain file, is answered as
  // missing and not as an error.
  struct Case {
    const char* name;
    Side side;
    Which which;
    std::string path;
    std::optional<std::string> old_path;
    std::optional<std::string> content;  // none: missing
  } cases[] = {
      {"unstaged old is the index", unstaged(), Which::oldSide, "a.png", {}, kPng + "v3"},
      {"unstaged new is the work tree", unstaged(), Which::newSide, "a.png", {}, kPng + "v4"},
      {"staged old is HEAD", staged(), Which::oldSide, "a.png", {}, kPng + "v2"},
      {"staged new is the index", staged(), Which::newSide, "a.png", {}, kPng + "v3"},
      {"commit old is the first parent", commit(second), Which::oldSide, "a.png", {}, kPng + "v1"},
      {"commit new is the commit", commit(second), Which::newSide, "a.png", {}, kPng + "v2"},
      {"ids of either case", commit([&] { auto s = second; for (auto& c : s) c = char(std::toupper(c)); return s; }()),
       Which::newSide, "a.png", {}, kPng + "v2"},
      {"range ends", range(root, second), Which::oldSide, "a.png", {}, kPng + "v1"},
      {"a tree id as range end", range(root, tree), Which::newSide, "a.png", {}, kPng + "v2"},
      {"the empty tree as range end", range("4b825dc642cb6eb9a060e54bf8d69288fbee4904", second), Which::oldSide, "a.png", {}, {}},
      {"old of a rename reads oldPath", commit(second), Which::oldSide, "new.png", "old.png", kPng + "moved"},
      {"new of a rename reads path", commit(second), Which::newSide, "new.png", "old.png", kPng + "moved"},
      {"old of an added file", commit(second), Which::oldSide, "added.png", {}, {}},
      {"old of a root commit", commit(root), Which::oldSide, "a.png", {}, {}},
      {"new of a file deleted from the work tree", unstaged(), Which::newSide, "gone.png", {}, {}},
      {"unstaged old of an untracked file", unstaged(), Which::oldSide, "untracked.png", {}, {}},
      {"unstaged old of an intent-to-add file", unstaged(), Which::oldSide, "intent.png", {}, {}},
      {"below a file in a tree", commit(second), Which::newSide, "a.png/x.png", {}, {}},
  };
  for (const auto& c : cases) {
    auto answer = ask(repo, c.side, c.which, c.path, PreviewKind::image, c.old_path);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().message();
    if (!c.content) {
      EXPECT_EQ(answer->kind, Kind::missing) << c.name;
    } else {
      EXPECT_EQ(answer->kind, Kind::image) << c.name;
      EXPECT_EQ(answer->dataUrl, url(*c.content)) << c.name;
    }
  }
}

TEST(Preview, SidesWithoutAVersionOrWithAConflict) {
  // Before the first commit there is no HEAD version, so the staged old side is missing while the
  // index already has the file.
  GitRepo fresh;
  write_file(fresh.path() / "a.png", kPng);
  fresh.git({"add", "a.png"});
  EXPECT_EQ(kind_of(ask(fresh, staged(), Which::oldSide, "a.png")), Kind::missing);
  EXPECT_EQ(kind_of(ask(fresh, staged(), Which::newSide, "a.png")), Kind::image);

  GitRepo repo;
  repo.commit("base", {{"c.png", kPng + "base"}});
  repo.branch("other");
  repo.commit("ours", {{"c.png", kPng + "ours"}});
  repo.checkout("other");
  repo.commit("theirs", {{"c.png", kPng + "theirs"}});
  repo.checkout("main");
  // This merge has to fail: both branches changed c.png from the same base. Its status is
  // therefore checked below instead of being taken as success.
  auto merge = vorn::test::run({"git", "-C", repo.path().string(), "merge", "other"}, {},
                               {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"},
                                {"GIT_COMMITTER_NAME", "t"}, {"GIT_COMMITTER_EMAIL", "t@example.com"}});
  ASSERT_NE(merge.status, 0);
  // Makes sure that the index really holds unmerged entries; without them the next check would say
  // nothing about conflicts.
  ASSERT_FALSE(repo.git({"ls-files", "-u", "c.png"}).empty());
  // A conflicted path has several versions in the index and none that is the old one, so the
  // answer is unsupported rather than missing.
  EXPECT_EQ(kind_of(ask(repo, unstaged(), Which::oldSide, "c.png")), Kind::unsupported);
}

TEST(Preview, ShallowHistoryEndsTheOldSide) {
  GitRepo origin;
  origin.commit("one", {{"a.png", kPng + "1"}});
  origin.commit("two", {{"a.png", kPng + "2"}});
  vorn::test::TempDir dir;
  const fs::path clone = dir / "clone";
  auto cloned = vorn::test::run({"git", "clone", "-q", "--depth", "1", "file://" + origin.path().string(), clone.string()});
  ASSERT_EQ(cloned.status, 0) << cloned.err;
  const std::string head = trimmed(vorn::test::git(clone, {"rev-parse", "HEAD"}));
  auto old_side = build(clone, commit(head), Which::oldSide, "a.png", std::nullopt, PreviewKind::image);
  // The commit still names its parent, but the parent's object is not in the clone. The old side
  // counts as missing, as for a root commit.
  EXPECT_EQ(kind_of(old_side), Kind::missing);
  auto new_side = build(clone, commit(head), Which::newSide, "a.png", std::nullopt, PreviewKind::image);
  EXPECT_EQ(kind_of(new_side), Kind::image);
}

TEST(Preview, FailuresOfTheRequest) {
  GitRepo repo;
  const std::string head = repo.commit("one", {{"a.png", kPng}});
  repo.tag("v1", "annotated");
  // For an annotated tag this is the id of the tag object, not of the commit it points to. The
  // request must not follow it to the commit.
  const std::string tag = trimmed(repo.git({"rev-parse", "v1"}));
  const std::string blob = trimmed(repo.git({"rev-parse", "HEAD:a.png"}));
  const std::string tree = trimmed(repo.git({"rev-parse", "HEAD^{tree}"}));

  struct Case {
    const char* name;
    Side side;
    std::string path;
    std::optional<std::string> old_path;
    std::string text;  // the id in the unknownCommit error; empty for pathOutsideRepo
  } cases[] = {
      {"a tag id as commit", commit(tag), "a.png", {}, tag},
      {"a blob id as commit", commit(blob), "a.png", {}, blob},
      {"a tree id as commit", commit(tree), "a.png", {}, tree},
      {"the empty tree as commit", commit("4b825dc642cb6eb9a060e54bf8d69288fbee4904"), "a.png", {}, "4b825dc642cb6eb9a060e54bf8d69288fbee4904"},
      {"a short id", commit(head.substr(0, 12)), "a.png", {}, head.substr(0, 12)},
      {"an absent commit", commit(std::string(40, '7')), "a.png", {}, std::string(40, '7')},
      {"a tag id as range end", range(head, tag), "a.png", {}, tag},
      {"a blob id as range end", range(head, blob), "a.png", {}, blob},
      {"a path out of the repository", unstaged(), "../a.png", {}, ""},
      {"the git folder", unstaged(), ".git/config", {}, ""},
      {"an old path out of the repository", unstaged(), "a.png", "/etc/passwd", ""},
  };
  for (const auto& c : cases) {
    // The new side is asked for throughout, even in the case with a bad old path. That path is
    // refused although this side would not read it.
    auto answer = ask(repo, c.side, Which::newSide, c.path, PreviewKind::image, c.old_path);
    ASSERT_FALSE(answer) << c.name;
    if (c.text.empty()) {
      EXPECT_TRUE(answer.error().is(ErrorCode::pathOutsideRepo)) << c.name;
    } else {
      EXPECT_TRUE(answer.error().is(ErrorKind::unknownCommit)) << c.name;
      // The error repeats the id exactly as it was given, the short one included.
      EXPECT_EQ(answer.error().text(), c.text) << c.name;
    }
  }

  vorn::test::TempDir plain;
  auto not_repo = build(plain.path(), unstaged(), Which::newSide, "a.png", std::nullopt, PreviewKind::image);
  ASSERT_FALSE(not_repo);
  EXPECT_TRUE(not_repo.error().is(ErrorKind::notARepo));

  // A folder whose ".git" is a bare repository has no work tree to read.
  vorn::test::TempDir bare;
  vorn::test::run({"git", "init", "-q", "--bare", (bare / ".git").string()});
  // The folder counts as a repository, so the error is not notARepo but a failed read with its own
  // text.
  auto no_work_tree = build(bare.path(), unstaged(), Which::newSide, "a.png", std::nullopt, PreviewKind::image);
  ASSERT_FALSE(no_work_tree);
  EXPECT_TRUE(no_work_tree.error().is(ErrorKind::repoRead));
  EXPECT_EQ(no_work_tree.error().text(), "no work tree");
}

TEST(Preview, ContentDecidesWhatPreviews) {
  GitRepo repo;
  repo.commit("one", {{"pic.png", kPng}, {"tree-link-target.png", kPng}});
  fs::create_symlink("tree-link-target.png", repo.path() / "tree-link.png");
  // Commits the link itself, so that a link can also be met in a tree and not just in the work
  // tree.
  const std::string with_link = repo.commit("link");
  write_file(repo.path() / "photo.jpg", kJpeg);
  write_file(repo.path() / "drawing.svg", kSvg);
  write_file(repo.path() / "old.bmp", "BM\x36\x00\x00\x00"s);
  write_file(repo.path() / "app.ico", "\x00\x00\x01\x00\x01\x00"s);
  // On this platform a backslash is an ordinary character of a file name and must not be taken for
  // a separator.
  write_file(repo.path() / "back\\slash.png", kPng);
  // \xE9 is an accented letter in Latin-1, but followed by a newline it is not valid UTF-8. Such a
  // file is not previewed as Markdown.
  write_file(repo.path() / "latin1.md", "# Caf\xE9\n");
  write_file(repo.path() / "notes.txt", "plain text");
  fs::create_directory(repo.path() / "folder.png");
  fs::create_symlink("pic.png", repo.path() / "link.png");
  // Opening a pipe for reading normally waits for a writer, and none comes here. The test can
  // finish only if the preview does not wait for one.
  ASSERT_EQ(::mkfifo((repo.path() / "pipe.png").c_str(), 0644), 0);

  // Content and requested kind must agree: a PNG asked for as SVG is refused, and so is the
  // reverse. Folders, links and pipes are refused whatever their name ends in.
  struct Case {
    const char* path;
    PreviewKind kind;
    Kind answer;
  } cases[] = {
      {"pic.png", PreviewKind::svg, Kind::unsupported},
      {"drawing.svg", PreviewKind::image, Kind::unsupported},
      {"drawing.svg", PreviewKind::svg, Kind::image},
      {"old.bmp", PreviewKind::image, Kind::image},
      {"app.ico", PreviewKind::image, Kind::image},
      {"back\\slash.png", PreviewKind::image, Kind::image},
      {"notes.txt", PreviewKind::image, Kind::unsupported},
      {"latin1.md", PreviewKind::markdown, Kind::unsupported},
      {"folder.png", PreviewKind::image, Kind::unsupported},
      {"link.png", PreviewKind::image, Kind::unsupported},
      {"pipe.png", PreviewKind::image, Kind::unsupported},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of(ask(repo, unstaged(), Which::newSide, c.path, c.kind)), c.answer) << c.path;

  auto jpeg = ask(repo, unstaged(), Which::newSide, "photo.jpg");
  ASSERT_EQ(kind_of(jpeg), Kind::image);
  // The 11 bytes of kJpeg give 16 characters, the last one padding.
  EXPECT_EQ(jpeg->dataUrl, "data:image/jpeg;base64,/9j/4AAQSkZJRgA=");
  auto svg = ask(repo, unstaged(), Which::newSide, "drawing.svg", PreviewKind::svg);
  ASSERT_EQ(kind_of(svg), Kind::image);
  EXPECT_EQ(svg->dataUrl, vorn::avatar::fetch::data_url("image/svg+xml", kSvg));
  EXPECT_EQ(ask(repo, unstaged(), Which::newSide, "old.bmp")->dataUrl.substr(0, 20), "data:image/bmp;base6");
  EXPECT_EQ(ask(repo, unstaged(), Which::newSide, "app.ico")->dataUrl.substr(0, 23), "data:image/x-icon;base6");
  // A link in a commit is refused like one in the work tree, although its target exists in the
  // same tree.
  EXPECT_EQ(kind_of(ask(repo, commit(with_link), Which::newSide, "tree-link.png")), Kind::unsupported);
}

TEST(Preview, IdsNameTheContentRead) {
  GitRepo repo;
  repo.commit("one", {{"a.png", kPng}});
  const fs::path file = repo.path() / "a.png";
  auto first = ask(repo, unstaged(), Which::newSide, "a.png");
  auto second = ask(repo, unstaged(), Which::newSide, "a.png");
  ASSERT_EQ(kind_of(first), Kind::image);
  ASSERT_EQ(kind_of(second), Kind::image);
  // With the file untouched, two requests give the same id, so an equal id can stand for unchanged
  // content.
  EXPECT_EQ(first->id, second->id);

  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // The time in whole nanoseconds, in 64 bits, is the second part of a work tree id.
  const std::uint64_t nanos = std::uint64_t(before.st_mtim.tv_sec) * 1'000'000'000u + std::uint64_t(before.st_mtim.tv_nsec);
  char prefix[64];
  // Size and time are written in hexadecimal without leading zeros, each followed by a dash; the
  // hash comes after them.
  std::snprintf(prefix, sizeof prefix, "%zx-%llx-", kPng.size(), static_cast<unsigned long long>(nanos));
  EXPECT_TRUE(first->id.starts_with(prefix)) << first->id;

  // The third part is SipHash-1-3 (keys 0) of the byte count as 8 little-endian bytes
  // and the bytes; CPython hashes bytes the same way with PYTHONHASHSEED=0.
  auto python = vorn::test::run(
      {"python3", "-c",
       "import sys; d = sys.stdin.buffer.read(); print('%x' % (hash(len(d).to_bytes(8, 'little') + d) % 2**64))"},
      {}, {{"PYTHONHASHSEED", "0"}}, kPng);
  ASSERT_EQ(python.status, 0) << python.err;
  EXPECT_EQ(first->id.substr(std::string_view(prefix).size()), trimmed(python.out));

  const struct timespec touched[2] = {{1'000'000'000, 5}, {1'000'000'000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), touched, 0), 0);
  auto after_touch = ask(repo, unstaged(), Which::newSide, "a.png");
  ASSERT_EQ(kind_of(after_touch), Kind::image);
  // The bytes are the same, so the new time alone must change the id.
  EXPECT_NE(after_touch->id, first->id);
  // 16 bytes is 10 in hexadecimal. 1,000,000,000 seconds and 5 nanoseconds make 10^18 + 5
  // nanoseconds, which is de0b6b3a7640005.
  EXPECT_TRUE(after_touch->id.starts_with("10-de0b6b3a7640005-")) << after_touch->id;

  const struct timespec before_1970[2] = {{-5, 0}, {-5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), before_1970, 0), 0);
  // A time before 1970 is negative and enters the id as 0, instead of wrapping round to a huge
  // number.
  EXPECT_TRUE(ask(repo, unstaged(), Which::newSide, "a.png")->id.starts_with("10-0-"));

  auto blob = ask(repo, staged(), Which::newSide, "a.png");
  ASSERT_EQ(kind_of(blob), Kind::image);
  // Content from the index has git's own blob id as its id, without size or time.
  EXPECT_EQ(blob->id, trimmed(repo.git({"rev-parse", ":a.png"})));
}

TEST(Preview, RequestNames) {
  EXPECT_EQ(which_from_name("old"), Which::oldSide);
  EXPECT_EQ(which_from_name("new"), Which::newSide);
  EXPECT_EQ(kind_from_name("image"), PreviewKind::image);
  EXPECT_EQ(kind_from_name("svg"), PreviewKind::svg);
  EXPECT_EQ(kind_from_name("markdown"), PreviewKind::markdown);
  // Names must match exactly: other case, a trailing space and the empty string are refused, not
  // mapped to a default.
  for (const char* other : {"Old", "", "both", "new "}) EXPECT_FALSE(which_from_name(other)) << other;
  for (const char* other : {"Image", "png", "md", ""}) EXPECT_FALSE(kind_from_name(other)) << other;
}

TEST(Preview, JsonKeysInTheirOrderPerKind) {
  // The second argument is the byte count. It appears in the JSON of an image or a too large file,
  // while Markdown leaves it out.
  Preview image = outcome(Kind::image, 3);
  image.id = "abc";
  image.dataUrl = "data:image/png;base64,YWJj";
  Preview markdown = outcome(Kind::markdown);
  markdown.id = "1-2-3";
  markdown.document = *vorn::media::markdown::to_blocks("# T\n");
  struct Case {
    Preview preview;
    const char* json;
  } cases[] = {
      {image, R"({"kind":"image","id":"abc","dataUrl":"data:image/png;base64,YWJj","bytes":3})"},
      {markdown,
       R"({"kind":"markdown","id":"1-2-3","blocks":[{"kind":"heading","level":1,"inlines":[{"kind":"text","text":"T"}]}]})"},
      {outcome(Kind::tooLarge, 10485761), R"({"kind":"tooLarge","bytes":10485761})"},
      {outcome(Kind::missing), R"({"kind":"missing"})"},
      {outcome(Kind::unsupported), R"({"kind":"unsupported"})"},
  };
  // The texts are compared as a whole, so the order of the keys is part of what is checked.
  for (const auto& c : cases) EXPECT_EQ(to_json_text(c.preview), c.json);
}

TEST(Preview, MarkdownFromASide) {
  GitRepo repo;
  repo.commit("one", {{"README.md", "# Title\n"}});
  // Read from the index, so the id in the expected JSON can be asked from git instead of being
  // computed from a file time.
  auto answer = ask(repo, staged(), Which::newSide, "README.md", PreviewKind::markdown);
  ASSERT_EQ(kind_of(answer), Kind::markdown);
  EXPECT_EQ(to_json_text(*answer),
            R"({"kind":"markdown","id":")" + trimmed(repo.git({"rev-parse", ":README.md"})) +
                R"(","blocks":[{"kind":"heading","level":1,"inlines":[{"kind":"text","text":"Title"}]}]})");

  std::string many;
  // 500,000 items of two bytes make 1,000,000 bytes, far below the size limit. With the list
  // itself they are 500,001 nodes, one over the budget, and that also answers tooLarge, with the
  // file's size.
  for (int i = 0; i < 500'000; ++i) many += "-\n";
  write_file(repo.path() / "many.md", many);
  auto large = ask(repo, unstaged(), Which::newSide, "many.md", PreviewKind::markdown);
  ASSERT_TRUE(large);
  EXPECT_EQ(to_json_text(*large), R"({"kind":"tooLarge","bytes":1000000})");
}

}  // namespace
