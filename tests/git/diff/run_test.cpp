/*
 * Tests the step that gets one file's diff text from git. A request is read from JSON, its paths
 * are checked, the repository is opened and git is run for the requested side, and cut_block keeps
 * the part of the output that belongs to the file. For the unstaged side the index also decides
 * whether the file is tracked, untracked or only intended to be added. Most tests build a small
 * repository, change it by real git commands and compare the block, its state or the kind of
 * error.
 */
#include "git/diff/run.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "git/store/repo.hpp"
#include "support/fixtures.hpp"

namespace {

using namespace vorn::git::diff;
using vorn::CommandError;
using vorn::ErrorCode;
using vorn::ErrorKind;
using vorn::test::GitRepo;
using vorn::test::TempDir;
using vorn::test::write_file;
namespace fs = std::filesystem;
using nlohmann::json;

// The defaults stand for a request without a rename that respects whitespace, so a test names just
// what it changes.
DiffRequest request(std::string path, DiffSide side, std::optional<std::string> old_path = std::nullopt,
                    bool ignore_whitespace = false) {
  return {std::move(path), std::move(old_path), std::move(side), ignore_whitespace};
}

// The "diff --git " lines of a block.
std::vector<std::string> headers(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    // A last line without a newline is ended at the end of the text; pos then moves past the size
    // and the loop stops.
    if (nl == std::string::npos) nl = text.size();
    // The 11 is the length of "diff --git " with its blank, compared at the start of the line, so
    // the words inside a content line do not count.
    if (text.compare(pos, 11, "diff --git ") == 0) out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

TEST(DiffRequestJson, ReadsObjectsAndArrays) {
  // Shared by the cases that add something harmless, such as an unknown key or a null oldPath, and
  // must read as the same request.
  const DiffRequest staged = request("a.txt", StagedSide{});
  struct Case {
    const char* name;
    json value;
    std::optional<DiffRequest> read;  // none: refused
    // Compared as a prefix of the message, so a reader may add details after it.
    std::string failure = {};
  };
  // An object may leave out oldPath, but the array form needs all four places, with null for a
  // missing old path. A sha is only required to be a string at this stage: "ABC" is read as it is,
  // and run_diff judges it later.
  const Case cases[] = {
      {"object", {{"path", "a.txt"}, {"side", {{"kind", "staged"}}}, {"ignoreWhitespace", false}}, staged},
      {"unknown keys ignored",
       {{"path", "a.txt"}, {"extra", 1}, {"side", {{"kind", "staged"}, {"sha", 5}}}, {"ignoreWhitespace", false}},
       staged},
      {"null oldPath",
       {{"path", "a.txt"}, {"oldPath", nullptr}, {"side", {{"kind", "staged"}}}, {"ignoreWhitespace", false}},
       staged},
      {"commit with oldPath",
       {{"path", "n"}, {"oldPath", "o"}, {"side", {{"kind", "commit"}, {"sha", "ABC"}}}, {"ignoreWhitespace", true}},
       request("n", CommitSide{"ABC"}, "o", true)},
      {"range", {{"path", "n"}, {"side", {{"kind", "range"}, {"from", "f"}, {"to", "t"}}}, {"ignoreWhitespace", false}},
       request("n", RangeSide{"f", "t"})},
      {"array in field order", json::array({"n", nullptr, {{"kind", "unstaged"}}, false}),
       request("n", UnstagedSide{})},
      {"array too short", json::array({"n", nullptr, {{"kind", "unstaged"}}}), std::nullopt, "invalid length 3"},
      {"missing path", {{"side", {{"kind", "staged"}}}, {"ignoreWhitespace", false}}, std::nullopt,
       "missing field `path`"},
      {"missing ignoreWhitespace", {{"path", "a"}, {"side", {{"kind", "staged"}}}}, std::nullopt,
       "missing field `ignoreWhitespace`"},
      {"path not a string", {{"path", 1}, {"side", {{"kind", "staged"}}}, {"ignoreWhitespace", false}}, std::nullopt,
       "invalid type for `path`"},
      {"oldPath not a string",
       {{"path", "a"}, {"oldPath", 2}, {"side", {{"kind", "staged"}}}, {"ignoreWhitespace", false}}, std::nullopt,
       "invalid type for `oldPath`"},
      {"flag not a boolean", {{"path", "a"}, {"side", {{"kind", "staged"}}}, {"ignoreWhitespace", 0}}, std::nullopt,
       "invalid type for `ignoreWhitespace`"},
      {"commit without sha", {{"path", "a"}, {"side", {{"kind", "commit"}}}, {"ignoreWhitespace", false}},
       std::nullopt, "missing field `sha`"},
      {"range without to", {{"path", "a"}, {"side", {{"kind", "range"}, {"from", "x"}}}, {"ignoreWhitespace", false}},
       std::nullopt, "missing field `to`"},
      {"unknown kind", {{"path", "a"}, {"side", {{"kind", "both"}}}, {"ignoreWhitespace", false}}, std::nullopt,
       "unknown variant `both`, expected one of `unstaged`, `staged`, `commit`, `range`"},
      {"side not an object", {{"path", "a"}, {"side", "staged"}, {"ignoreWhitespace", false}}, std::nullopt,
       "invalid type for `side`"},
      {"not a record", json("a"), std::nullopt, "invalid type"},
  };
  for (const auto& c : cases) {
    auto read = request_from_json(c.value);
    if (c.read) {
      ASSERT_TRUE(read) << c.name << ": " << read.error();
      EXPECT_EQ(*read, *c.read) << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_TRUE(read.error().starts_with(c.failure)) << c.name << ": " << read.error();
    }
  }
  // The library's own conversion cannot return an error, so the refusal turns into an exception
  // there.
  EXPECT_THROW(json("a").get<DiffRequest>(), std::invalid_argument);
}

TEST(DiffBlockCut, TakesTheRequestedFilesSection) {
  const std::string a = "diff --git a/a b/a\n@@ -1 +1 @@\n-x\n+y\n";
  const std::string renamed = "diff --git a/old b/new\nsimilarity index 90%\nrename from old\nrename to new\n";
  // This header has "new" on both sides, while the rename has "old" and "new". With old path "old"
  // both belong to the request, which is why the block in the rename case runs through the two
  // sections.
  const std::string added = "diff --git a/new b/new\nnew file mode 100644\n";
  const std::string quoted = "diff --git \"a/t\\tb\" \"b/t\\tb\"\n@@ -1 +1 @@\n-x\n+y\n";
  struct Case {
    const char* name;
    std::string output, path;
    std::optional<std::string> old_path;
    std::optional<std::string> block;
  };
  // The block starts at the first header for the requested file and ends before the first header
  // for another. Output without any header gives an empty block, which means no changes. Headers
  // for other files only give no value at all, so the two can be told apart.
  const Case cases[] = {
      {"no headers", "warning: nothing\n", "a", std::nullopt, ""},
      {"empty output", "", "a", std::nullopt, ""},
      {"the only section", a, "a", std::nullopt, a},
      {"up to the next file", added + a, "new", std::nullopt, added},
      {"after another file", a + added, "new", std::nullopt, added},
      {"a rename by its old path", a + renamed + added, "new", "old", renamed + added},
      {"repeated headers stay inside", renamed + renamed + a, "new", "old", renamed + renamed},
      {"quoted names", quoted, "t\tb", std::nullopt, quoted},
      {"no newline at the end", "diff --git a/a b/a\n-x", "a", std::nullopt, "diff --git a/a b/a\n-x"},
      {"headers for other files only", a, "b", std::nullopt, std::nullopt},
      {"a prefix of the name is not the name", "diff --git a/ab b/ab\n", "a", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_block(c.output, c.path, c.old_path), c.block) << c.name;
}

TEST(DiffRunner, RefusesPathsBeforeOpeningTheRepository) {
  TempDir dir;
  // The folder "missing" does not exist, so opening it first would give a different error. The old
  // path is held to the same rule as the path: an empty or absolute one is refused even when the
  // path itself is fine.
  for (const auto& [path, old_path] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"../x", std::nullopt}, {"", std::nullopt}, {"ok", std::string()}, {"ok", std::string("/etc/passwd")}}) {
    auto block = run_diff(dir / "missing", request(path, UnstagedSide{}, old_path));
    ASSERT_FALSE(block) << path;
    EXPECT_TRUE(block.error().is(ErrorCode::pathOutsideRepo)) << path;
  }
  // With an acceptable path the next check is reached, and a folder without a repository is
  // reported as such.
  auto not_repo = run_diff(dir.path(), request("a", StagedSide{}));
  ASSERT_FALSE(not_repo);
  EXPECT_TRUE(not_repo.error().is(ErrorKind::notARepo));
}

// Each write of the index is seen by the next diff, however soon it follows.
TEST(DiffRunner, UnstagedStateFollowsEveryIndexWrite) {
  GitRepo repo;
  repo.commit("one", {{"kept.txt", "a\n"}});
  write_file(repo.path() / "n.txt", "new\n");
  // The steps build on one another and must stay in this order: "rm --cached" needs the entry from
  // the "add" before it, and the last step puts back the one it removed. The first step leaves the
  // file untracked.
  const std::vector<std::pair<std::vector<std::string>, DiffFileState>> steps = {
      {{"status", "-s"}, DiffFileState::untracked},
      {{"add", "-N", "n.txt"}, DiffFileState::intentToAdd},
      {{"add", "n.txt"}, DiffFileState::tracked},
      {{"rm", "-q", "--cached", "n.txt"}, DiffFileState::untracked},
      {{"update-index", "--add", "n.txt"}, DiffFileState::tracked},
  };
  for (const auto& [words, state] : steps) {
    SCOPED_TRACE(words.front());
    repo.git(words);
    // The file's content is the same in all steps, so a state that lags behind can only come from
    // an index read earlier.
    auto block = run_diff(repo.path(), request("n.txt", UnstagedSide{}));
    ASSERT_TRUE(block) << block.error().message();
    EXPECT_EQ(block->state, state);
  }
}

TEST(DiffRunner, UnstagedSideFollowsTheIndex) {
  GitRepo repo;
  // Three committed files cover no change, a real change and a change in blanks; the two written
  // below cover a file git does not know and one it has been told to expect.
  repo.commit("one", {{"kept.txt", "a\n"}, {"changed.txt", "a\nb\n"}, {"spaces.txt", "x y\n"}});
  write_file(repo.path() / "changed.txt", "a\nB\n");
  write_file(repo.path() / "spaces.txt", "x   y\n");
  write_file(repo.path() / "new.txt", "fresh\n");
  write_file(repo.path() / "ita.txt", "intended\n");
  // "add -N" enters the path without its content, so the file is in the index but all its lines
  // still count as new.
  repo.git({"add", "-N", "ita.txt"});

  auto unchanged = run_diff(repo.path(), request("kept.txt", UnstagedSide{}));
  ASSERT_TRUE(unchanged) << unchanged.error().message();
  // No change is a success with empty text, and the state still has to come from the index.
  EXPECT_EQ(unchanged->text, "");
  EXPECT_EQ(unchanged->state, DiffFileState::tracked);

  // The old path plays no part in an unstaged diff: the text equals git's own output for the one
  // path. It only has to pass the path check.
  auto changed = run_diff(repo.path(), request("changed.txt", UnstagedSide{}, std::string("ignored/but/checked")));
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_EQ(changed->state, DiffFileState::tracked);
  EXPECT_EQ(changed->text, repo.git({"diff", "--", "changed.txt"}));

  auto untracked = run_diff(repo.path(), request("new.txt", UnstagedSide{}));
  ASSERT_TRUE(untracked) << untracked.error().message();
  EXPECT_EQ(untracked->state, DiffFileState::untracked);
  // A plain "git diff" prints nothing for an untracked file, so the block shows that its content
  // was compared in another way, under headers with the file's own name on both sides.
  EXPECT_EQ(headers(untracked->text), std::vector<std::string>{"diff --git a/new.txt b/new.txt"});
  EXPECT_NE(untracked->text.find("+fresh\n"), std::string::npos);

  auto ita = run_diff(repo.path(), request("ita.txt", UnstagedSide{}));
  ASSERT_TRUE(ita) << ita.error().message();
  EXPECT_EQ(ita->state, DiffFileState::intentToAdd);
  EXPECT_NE(ita->text.find("+intended\n"), std::string::npos);

  // Between "x y" and "x   y" only the number of blanks differs, so with whitespace ignored no
  // hunk is left.
  auto blind = run_diff(repo.path(), request("spaces.txt", UnstagedSide{}, std::nullopt, true));
  ASSERT_TRUE(blind) << blind.error().message();
  EXPECT_EQ(blind->text.find("@@"), std::string::npos);

  // git accepts exit code 1 for a new file, but not when it only complains.
  auto gone = run_diff(repo.path(), request("missing.txt", UnstagedSide{}));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is(ErrorKind::git));
  // git's complaint is kept in the error, so the reader learns why there is no diff.
  EXPECT_FALSE(gone.error().text().empty());
}

// Opened later (before its first open the repository waits for the Git library's
// set-up, and git starts first): the open's failure answers, and every state answers
// as when the open came first, also where git's own answer names the file and the
// index is not read.
TEST(DiffRunner, OpenedLaterAnswersAsOpenedFirst) {
  GitRepo repo;
  repo.commit("one", {{"kept.txt", "a\n"}, {"changed.txt", "a\nb\n"}});
  write_file(repo.path() / "changed.txt", "a\nB\n");
  write_file(repo.path() / "new.txt", "fresh\n");
  write_file(repo.path() / "ita.txt", "intended\n");
  repo.git({"add", "-N", "ita.txt"});

  // Counts how often the repository is opened through the callback, which shows below that it is
  // neither skipped nor repeated.
  int opens = 0;
  const vorn::git::repo::OpenLater open = [&]() -> vorn::Result<vorn::git::RepositoryPtr> {
    ++opens;
    return vorn::git::repo::open(repo.path());
  };
  // The paths stand for a change, no change, an untracked file, an intended file and a file that
  // does not exist, so each way to an answer is taken once.
  for (const char* path : {"changed.txt", "kept.txt", "new.txt", "ita.txt", "missing.txt"}) {
    SCOPED_TRACE(path);
    // The index changed in the reader's eyes each time, so that nothing is known of it.
    fs::last_write_time(repo.path() / ".git" / "index",
                        fs::last_write_time(repo.path() / ".git" / "index") + std::chrono::seconds(1));
    // This call comes before the ordinary one so that it meets the index unread. In the other
    // order the first call would already have looked at it.
    auto later = run_diff(repo.path(), open, request(path, UnstagedSide{}));
    auto first = run_diff(repo.path(), request(path, UnstagedSide{}));
    ASSERT_EQ(bool(later), bool(first));
    if (!first) {
      // Failures have to agree too: for missing.txt both forms must give the same message.
      EXPECT_EQ(later.error().message(), first.error().message());
      continue;
    }
    EXPECT_EQ(later->text, first->text);
    EXPECT_EQ(later->state, first->state);
  }
  // One open for each of the five paths, including the unchanged file and the one that fails.
  EXPECT_EQ(opens, 5);

  TempDir plain;
  const vorn::git::repo::OpenLater refused = [&]() -> vorn::Result<vorn::git::RepositoryPtr> {
    return vorn::git::repo::open(plain.path());
  };
  // git is started in the same plain folder and fails there as well, but the error given back is
  // the one from the open.
  auto not_repo = run_diff(plain.path(), refused, request("a", UnstagedSide{}));
  ASSERT_FALSE(not_repo);
  EXPECT_TRUE(not_repo.error().is(ErrorKind::notARepo));
}

// The index read directly or by the Git library: none at all is an empty index, a
// folder in its place is the library's failure, as it always was.
TEST(DiffRunner, AnIndexMissingOrUnreadable) {
  GitRepo fresh;
  write_file(fresh.path() / "new.txt", "fresh\n");
  // The test depends on a new repository having no index file yet. Should the fixture ever create
  // one, this stops the test before it checks something else.
  ASSERT_FALSE(fs::exists(fresh.path() / ".git" / "index"));
  auto untracked = run_diff(fresh.path(), request("new.txt", UnstagedSide{}));
  ASSERT_TRUE(untracked) << untracked.error().message();
  EXPECT_EQ(untracked->state, DiffFileState::untracked);
  EXPECT_NE(untracked->text.find("+fresh\n"), std::string::npos);

  // A folder under the index's name exists but cannot be read as a file, so it must not pass for
  // an empty index. This works only because no index file is there, as asserted above.
  fs::create_directories(fresh.path() / ".git" / "index");
  auto folder = run_diff(fresh.path(), request("new.txt", UnstagedSide{}));
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().is(ErrorKind::repoRead)) << folder.error().message();
}

// git prints a combined diff without a "diff --git " line for an unmerged path.
TEST(DiffRunner, AConflictedPathIsTrackedWithoutABlock) {
  GitRepo repo;
  repo.commit("base", {{"f.txt", "base\n"}});
  repo.branch("side");
  repo.commit("main", {{"f.txt", "main\n"}});
  // Both branches change the same line of the same base, so the merge cannot be completed and
  // leaves f.txt unmerged in the index.
  repo.checkout("side");
  repo.commit("side", {{"f.txt", "side\n"}});
  repo.checkout("main");
  // A conflict makes git exit with a nonzero status, which is the wanted result here, so the
  // command is run where its status can be compared.
  EXPECT_NE(vorn::test::run({"git", "-C", repo.path().string(), "merge", "-q", "side"}).status, 0);

  auto block = run_diff(repo.path(), request("f.txt", UnstagedSide{}));
  ASSERT_TRUE(block) << block.error().message();
  EXPECT_EQ(block->state, DiffFileState::tracked);
  // The empty text does not mean that the file is unchanged, only that the output holds no header
  // to cut at.
  EXPECT_EQ(block->text, "");
}

TEST(DiffRunner, StagedRenamesPairByTheOldPath) {
  GitRepo repo;
  repo.commit("one", {{"old.txt", "one\ntwo\nthree\nfour\nfive\n"}});
  repo.git({"mv", "old.txt", "new.txt"});

  // git can pair a deletion with an addition only when it is shown both paths, so the old one has
  // to be passed along.
  auto renamed = run_diff(repo.path(), request("new.txt", StagedSide{}, std::string("old.txt")));
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(headers(renamed->text), std::vector<std::string>{"diff --git a/old.txt b/new.txt"});
  EXPECT_NE(renamed->text.find("rename from old.txt"), std::string::npos);

  // Without the old path git sees an added file only.
  auto added = run_diff(repo.path(), request("new.txt", StagedSide{}));
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(headers(added->text), std::vector<std::string>{"diff --git a/new.txt b/new.txt"});
}

TEST(DiffRunner, QuotedNamesStillMatchTheirHeaders) {
  GitRepo repo;
  for (const std::string name : {"tab\there.txt", "say \"hi\".txt"}) {
    repo.commit("add", {{name, "x\n"}});
    write_file(repo.path() / name, "y\n");
    // cut_block looks for the names as git writes them. Unquoted names would match no header here,
    // and the change would be lost.
    auto block = run_diff(repo.path(), request(name, UnstagedSide{}));
    ASSERT_TRUE(block) << block.error().message();
    ASSERT_EQ(headers(block->text).size(), 1u) << name;
    // The character right behind the 11 of "diff --git " is the opening quote, which proves that
    // this name really was quoted by git.
    EXPECT_EQ(headers(block->text)[0].substr(11, 1), "\"") << name;
    EXPECT_NE(block->text.find("+y\n"), std::string::npos);
  }
}

TEST(DiffRunner, CommitSideShowsTheFirstParent) {
  GitRepo repo;
  // The root commit has no parent, so its diff is taken against nothing and f.txt appears as a new
  // file.
  const std::string root = repo.commit("root", {{"f.txt", "base\n"}});
  repo.branch("side");
  const std::string main_change = repo.commit("main", {{"f.txt", "base\nmain\n"}});
  repo.checkout("side");
  repo.commit("side", {{"g.txt", "side\n"}});
  repo.checkout("main");
  // Both branches have a commit of their own by now, and main is checked out, so main's commit is
  // the first parent of the merge and side's the second.
  repo.git({"merge", "-q", "--no-ff", "-m", "merge", "side"});
  const std::string merge = repo.head();

  auto first = run_diff(repo.path(), request("f.txt", CommitSide{root}));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_NE(first->text.find("new file mode"), std::string::npos);
  EXPECT_EQ(first->state, DiffFileState::tracked);

  // Against its first parent the merge brought g.txt and left f.txt alone.
  auto merged = run_diff(repo.path(), request("g.txt", CommitSide{merge}));
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_NE(merged->text.find("+side\n"), std::string::npos);
  auto untouched = run_diff(repo.path(), request("f.txt", CommitSide{merge}));
  ASSERT_TRUE(untouched) << untouched.error().message();
  EXPECT_EQ(untouched->text, "");

  std::string upper = main_change;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto upper_case = run_diff(repo.path(), request("f.txt", CommitSide{upper}));
  ASSERT_TRUE(upper_case) << upper_case.error().message();
  EXPECT_NE(upper_case->text.find("+main\n"), std::string::npos);

  auto range = run_diff(repo.path(), request("f.txt", RangeSide{root, upper}));
  ASSERT_TRUE(range) << range.error().message();
  // The root is the parent of the main commit, so the range between them and the commit alone must
  // give the same text. The range also takes the name in capitals.
  EXPECT_EQ(range->text, upper_case->text);

  // The output ends with a newline, so the first 40 characters are taken. The name is valid and
  // the object exists, but it is a tree and not a commit.
  const std::string tree = repo.git({"rev-parse", "HEAD^{tree}"}).substr(0, 40);
  // The names are one digit short, one too long, well formed but unknown, a tree, and of the right
  // length with a letter that is no hex digit.
  const std::string bad[] = {main_change.substr(0, 39), main_change + "0", std::string(40, 'a'), tree,
                             main_change.substr(0, 39) + "g"};
  for (const auto& sha : bad) {
    auto refused = run_diff(repo.path(), request("f.txt", CommitSide{sha}));
    ASSERT_FALSE(refused) << sha;
    EXPECT_TRUE(refused.error().is(ErrorKind::unknownCommit)) << sha;
    // The error carries the name exactly as it was requested.
    EXPECT_EQ(refused.error().text(), sha);
  }
  // The range checks `from` first and leaves the objects to git.
  auto both_bad = run_diff(repo.path(), request("f.txt", RangeSide{"x", "y"}));
  ASSERT_FALSE(both_bad);
  EXPECT_EQ(both_bad.error().text(), "x");
  // Forty times "b" has the form of an object name and passes the check, so the failure comes from
  // git and is of another kind than for a malformed name.
  auto missing = run_diff(repo.path(), request("f.txt", RangeSide{root, std::string(40, 'b')}));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::git));
}

// A rename with a changed line: "-M" finds it, "-M100%" of a partial clone does not.
TEST(DiffRunner, PartialClonesLookForExactRenamesOnly) {
  GitRepo source;
  source.commit("one", {{"old.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n"}});
  source.git({"mv", "old.txt", "new.txt"});
  // One line of ten differs, so the files are alike enough for git's usual rename search but are
  // not identical.
  write_file(source.path() / "new.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\nten\n");
  const std::string moved = source.commit("move");
  // The serving repository has to allow filters, otherwise the filter is ignored and the clone
  // gets all file contents.
  source.git({"config", "uploadpack.allowFilter", "true"});
  TempDir dir;
  vorn::test::git(dir.path(), {"clone", "-q", "--filter=blob:none", "file://" + source.path().string(), "partial"});
  vorn::test::git(dir.path(), {"clone", "-q", "file://" + source.path().string(), "full"});

  // Both clones get the same request for the same commit, so the different headers come from the
  // kind of clone alone.
  auto full = run_diff(dir / "full", request("new.txt", CommitSide{moved}, std::string("old.txt")));
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(headers(full->text), std::vector<std::string>{"diff --git a/old.txt b/new.txt"});
  auto partial = run_diff(dir / "partial", request("new.txt", CommitSide{moved}, std::string("old.txt")));
  ASSERT_TRUE(partial) << partial.error().message();
  // An exact rename can be seen from equal object names, without loading contents. This one is not
  // exact, so the file counts as added although its old path was given.
  EXPECT_EQ(headers(partial->text), std::vector<std::string>{"diff --git a/new.txt b/new.txt"});
}

}  // namespace
