// A commit's details on real repositories: headers, message, and the files git's
// diff-tree lists against the first parent, cut off after 2000.

#include "graph/details.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fixtures.hpp"

namespace vorn::graph::commit {
namespace {

using git::ChangeStatus;
using git::FileChange;
using test::GitRepo;
using test::IsolatedHome;

// Strips line ends from the back only, so an id read from git can be joined into another object's
// text or compared. Spaces and inner line breaks stay.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The list as "status path [<- old path]" lines, readable in a failure.
std::vector<std::string> lines(const std::vector<FileChange>& files) {
  std::vector<std::string> out;
  // The arrow part appears for entries with an old path, so a rename reads "renamed new.txt <-
  // old.txt" and an added file reads "added a.txt".
  for (const FileChange& f : files)
    out.push_back(std::string(git::change_status_name(f.status)) + " " + f.path +
                  (f.old_path ? " <- " + *f.old_path : ""));
  return out;
}

// Writes a raw object of the kind and answers its id.
std::string write_object(const GitRepo& repo, const std::string& type, const std::string& body) {
  // --literally makes git store the bytes without checking their form, which the tests need for
  // commits with a bad time or author line. -w puts the object in the repository's database; no
  // ref points at it.
  const auto r = test::run({"git", "-C", repo.path().string(), "hash-object", "-t", type, "--literally", "-w", "--stdin"},
                           {}, {}, body);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
  // function that answers a string.
  EXPECT_EQ(r.status, 0) << r.err;
  return trimmed(r.out);
}

// One root commit on "refs/heads/many-<count>" that adds `count` files, all with one blob.
std::string commit_with_files(const GitRepo& repo, int count) {
  // The count in the name gives each call its own new branch. As the stream has no "from" line,
  // the commit has no parent and its whole tree counts as added.
  const std::string ref = "refs/heads/many-" + std::to_string(count);
  // The numbers after "data" are exact byte counts: "x\n" is 2 and "many" is 4. Changing a text
  // without its count breaks the stream.
  std::string stream = "blob\nmark :1\ndata 2\nx\n";
  stream += "commit " + ref + "\ncommitter C <c@example.com> 1700000000 +0000\ndata 4\nmany";
  stream += "\n";
  // Starting at 10000 keeps the names five digits long, so path order equals number order. Without
  // it f10 would sort before f2, and the last file kept by the cut could not be told from the
  // count.
  for (int i = 0; i < count; ++i) stream += "M 100644 :1 f" + std::to_string(10000 + i) + "\n";
  stream += "\n";
  const auto r = test::run({"git", "-C", repo.path().string(), "fast-import", "--quiet"}, {}, {}, stream);
  EXPECT_EQ(r.status, 0) << r.err;
  return trimmed(repo.git({"rev-parse", ref}));
}

class CommitDetailsTest : public ::testing::Test {
 protected:
  // Declared before repo, so it is built before the repository and outlives it.
  IsolatedHome home;
  GitRepo repo;
};

TEST_F(CommitDetailsTest, RootCommitListsItsTreeAsAdded) {
  // This commit just brings the tree into the database. The commit under test is written by hand
  // below, so that names, times and line ends are known to the byte.
  repo.commit("root", {{"a.txt", "a\n"}, {"dir/b.txt", "b\n"}});
  const std::string tree = trimmed(repo.git({"rev-parse", "HEAD^{tree}"}));
  const std::string body = "tree " + tree +
                           "\nauthor Ann Lee <ann@example.com> 1700000000 +0100\n"
                           "committer Bob <bob@example.com> 1700000100 -0200\n\nsubject\n\nbody\r\n\r\n";
  const std::string id = write_object(repo, "commit", body);

  auto details = commit_details(repo.path(), id);
  ASSERT_TRUE(details) << details.error().message();
  EXPECT_EQ(details->sha, id);
  EXPECT_TRUE(details->parents.empty());
  EXPECT_EQ(details->author_name, "Ann Lee");
  EXPECT_EQ(details->author_email, "ann@example.com");
  // The header's +0100 is not applied: the time is the plain seconds value from the line.
  EXPECT_EQ(details->author_time, 1700000000);
  EXPECT_EQ(details->committer_name, "Bob");
  EXPECT_EQ(details->committer_time, 1700000100);
  // The raw message ends in "body\r\n\r\n"; both kinds of line end are dropped from its end while
  // the blank line inside stays.
  EXPECT_EQ(details->message, "subject\n\nbody");
  EXPECT_EQ(lines(details->files), (std::vector<std::string>{"added a.txt", "added dir/b.txt"}));
  EXPECT_FALSE(details->files_truncated);
  // Compared as text, not parsed, so field order, the null old path and the lack of spaces are
  // part of what is checked. In the raw string \n is a backslash and an n, as JSON escapes a line
  // break.
  EXPECT_EQ(to_json_text(*details),
            R"({"sha":")" + id + R"(","parents":[],"authorName":"Ann Lee","authorEmail":"ann@example.com",)"
            R"("authorTime":1700000000,"committerName":"Bob","committerTime":1700000100,)"
            R"("message":"subject\n\nbody","files":[{"path":"a.txt","oldPath":null,"status":"added"},)"
            R"({"path":"dir/b.txt","oldPath":null,"status":"added"}],)"
            R"("filesTruncated":false})");
}

TEST_F(CommitDetailsTest, MergeListsOnlyTheChangesAgainstItsFirstParent) {
  repo.commit("base", {{"base.txt", "base\n"}});
  repo.branch("side");
  repo.commit("main work", {{"main.txt", "main\n"}});
  repo.checkout("side");
  repo.commit("side work", {{"side.txt", "side\n"}, {"base.txt", "changed\n"}});
  repo.checkout("main");
  // Taken before the merge moves main, as this tip becomes the first parent.
  const std::string first = repo.head();
  repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  const std::string merge = repo.head();

  auto details = commit_details(repo.path(), merge);
  ASSERT_TRUE(details) << details.error().message();
  ASSERT_EQ(details->parents.size(), 2u);
  EXPECT_EQ(details->parents[0], first);
  EXPECT_EQ(details->parents[1], trimmed(repo.git({"rev-parse", "side"})));
  // main.txt is missing from the list because the first parent already has it; what side brought
  // in is left: its new file and its edit of base.txt.
  EXPECT_EQ(lines(details->files), (std::vector<std::string>{"modified base.txt", "added side.txt"}));
}

TEST_F(CommitDetailsTest, RenamesTypeChangesAndPartialClones) {
  // The two texts share no line, so neither file can be taken for the other's rename. Ten lines
  // each keep a file similar enough to its old self after one line is added.
  const std::string text = "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n";
  const std::string other = "alpha\nbeta\ngamma\ndelta\nepsilon\nzeta\neta\ntheta\niota\nkappa\n";
  repo.commit("start", {{"old.txt", text}, {"target.txt", "target\n"}, {"edited.txt", other}});
  repo.git({"mv", "old.txt", "new.txt"});
  repo.git({"mv", "edited.txt", "moved.txt"});
  // The added line makes this an inexact rename: the blob id changes, so it can be found by
  // comparing contents but not by comparing ids.
  test::write_file(repo.path() / "moved.txt", other + "lambda\n");
  std::filesystem::remove(repo.path() / "target.txt");
  // The path stays while a regular file becomes a symbolic link, which git reports as a type
  // change rather than a modification.
  std::filesystem::create_symlink("new.txt", repo.path() / "target.txt");
  const std::string id = repo.commit("rename and link");

  auto details = commit_details(repo.path(), id);
  ASSERT_TRUE(details) << details.error().message();
  // The entries are in order of the new path. Nothing in this test writes file.txt; it comes with
  // the commit call that names no files.
  EXPECT_EQ(lines(details->files), (std::vector<std::string>{"added file.txt", "renamed moved.txt <- edited.txt",
                                                              "renamed new.txt <- old.txt", "typeChanged target.txt"}));

  // In a partial clone only exact renames are looked for.
  repo.git({"config", "remote.origin.promisor", "true"});
  // The same commit now reads differently: old.txt still pairs with new.txt by equal blob ids,
  // while edited.txt and moved.txt would need their contents compared, which a partial clone may
  // have to fetch first. They fall apart into a deletion and an addition.
  details = commit_details(repo.path(), id);
  ASSERT_TRUE(details) << details.error().message();
  EXPECT_EQ(lines(details->files), (std::vector<std::string>{"deleted edited.txt", "added file.txt", "added moved.txt",
                                                              "renamed new.txt <- old.txt", "typeChanged target.txt"}));
}

TEST_F(CommitDetailsTest, TwoThousandFilesFitAndOneMoreIsCut) {
  // 2000 sits exactly on the limit and must not be marked as cut, 2001 is the smallest list that
  // is, and 2600 lies well past it.
  for (const auto& [count, truncated] : {std::pair{2000, false}, std::pair{2001, true}, std::pair{2600, true}}) {
    const std::string id = commit_with_files(repo, count);
    auto details = commit_details(repo.path(), id);
    ASSERT_TRUE(details) << details.error().message();
    EXPECT_EQ(details->files.size(), 2000u) << count;
    EXPECT_EQ(details->files_truncated, truncated) << count;
    // The files kept are the first 2000 in path order, f10000 to f11999, whatever the full count.
    EXPECT_EQ(details->files.back().path, "f11999") << count;
  }
}

TEST_F(CommitDetailsTest, MissingFirstParentAndOddSignatures) {
  const std::string blob = write_object(repo, "blob", "x\n");
  const std::string tree = trimmed(test::run({"git", "-C", repo.path().string(), "mktree"}, {}, {},
                                             "100644 blob " + blob + "\tonly.txt\n")
                                       .out);
  // Forty hex digits, so a well-formed id, but no object with it exists in this repository.
  const std::string absent(40, 'e');
  // The author time is a word instead of a number, and the message ends in spaces followed by line
  // ends.
  const std::string id = write_object(repo, "commit",
                                      "tree " + tree + "\nparent " + absent +
                                          "\nauthor Ann <ann@example.com> soon +0000\n"
                                          "committer Bob <bob@example.com> 12 +0000\n\nmessage  \n\n");
  auto details = commit_details(repo.path(), id);
  ASSERT_TRUE(details) << details.error().message();
  // The parent is reported from the header even though its object cannot be read.
  EXPECT_EQ(details->parents, std::vector<std::string>{absent});
  // An unreadable time becomes 0 and does not spoil the rest of the commit.
  EXPECT_EQ(details->author_time, 0);
  EXPECT_EQ(details->committer_time, 12);
  // Trailing spaces survive; just the line ends are cut.
  EXPECT_EQ(details->message, "message  ");
  // With no first parent to compare against, the list is that of a root commit: the whole tree as
  // added.
  EXPECT_EQ(lines(details->files), std::vector<std::string>{"added only.txt"});

  const std::string broken =
      write_object(repo, "commit", "tree " + tree + "\nauthor nobody\ncommitter Bob <b@x> 1 +0000\n\nm\n");
  auto refused = commit_details(repo.path(), broken);
  // Unlike a bad time, an author line without an email part makes the commit unreadable as a
  // whole.
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::repoRead));

  // A tree the database lacks: the commit reads, git's listing fails.
  const std::string treeless = write_object(
      repo, "commit", "tree " + absent + "\nauthor A <a@x> 1 +0000\ncommitter B <b@x> 1 +0000\n\nm\n");
  auto failed = commit_details(repo.path(), treeless);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(ErrorKind::git)) << failed.error().message();
  // The error carries the exit code of the git run that failed, so it cannot be zero.
  EXPECT_NE(failed.error().exit_code(), 0);
}

TEST_F(CommitDetailsTest, TextsThatNameNoCommitAreUnknown) {
  const std::string id = repo.commit("one", {{"a.txt", "a\n"}});
  const std::string tree = trimmed(repo.git({"rev-parse", "HEAD^{tree}"}));
  const std::string blob = trimmed(repo.git({"rev-parse", "HEAD:a.txt"}));
  std::string upper = id;
  // toupper is undefined for negative values, hence the step through unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Wrong lengths (39 and 41 digits), a digit that is not hex, ids of a tree and a blob that exist
  // but are no commits, and a ref name: all end in the same error, so callers need not tell them
  // apart.
  for (const std::string& text : {id.substr(0, 39), id.substr(0, 39) + "g", id + "0", tree, blob,
                                  std::string(40, '0'), std::string("HEAD"), std::string()}) {
    auto details = commit_details(repo.path(), text);
    ASSERT_FALSE(details) << text;
    EXPECT_TRUE(details.error().is(ErrorKind::unknownCommit)) << text;
    EXPECT_EQ(details.error().text(), text);
  }
  auto upper_case = commit_details(repo.path(), upper);
  ASSERT_TRUE(upper_case) << upper_case.error().message();
  // Upper-case digits are accepted, but the answer holds the id in lower case.
  EXPECT_EQ(upper_case->sha, id);

  test::TempDir plain;
  // The id is a real commit elsewhere; the folder is what decides the error here.
  auto outside = commit_details(plain.path(), id);
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().is(ErrorKind::notARepo));
}

}  // namespace
}  // namespace vorn::graph::commit
