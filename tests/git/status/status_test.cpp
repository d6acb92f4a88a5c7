// The status record: the porcelain v2 parser with its caps and early stop, the JSON
// form, the operation in progress, and reading the status of real repositories.

#include "git/status/status.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace vorn::git::status {
namespace {

using test::GitRepo;
using test::IsolatedHome;
using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;

// Builds the expected entry. Leaving out `old_path` gives nullopt, which is what every entry
// without a recorded source path must compare equal to.
FileChange change(std::string path, ChangeStatus status, std::optional<std::string> old_path = std::nullopt) {
  return FileChange{std::move(path), std::move(old_path), status};
}

// Parses the records in order; answers the record and how many records were taken
// before the parser asked to stop (all of them when it never did).
std::pair<RepoStatus, std::size_t> parse(const std::vector<std::string>& records, std::size_t cap = kListCap) {
  // The parser keeps state between records, such as a rename still waiting for its old path, so
  // every call to this helper starts with a new one.
  Parser parser(cap);
  std::size_t taken = 0;
  for (const auto& r : records) {
    // Counted before the record is offered, so the record at which the parser stops is part of the
    // number. With a cap of 2, "? a", "? b", "? c" gives 3.
    ++taken;
    if (!parser.take(r)) break;
  }
  // `finish()` is called on an rvalue: the parser hands over its result and must not be used after
  // this.
  return {std::move(parser).finish(), taken};
}

// An ordinary changed entry: `xy` holds the staged state first and the work-tree state second,
// with a dot for an unchanged side. The modes and object ids are fillers that keep the path in its
// right field.
std::string record1(std::string_view xy, std::string_view path) {
  return "1 " + std::string(xy) + " N... 100644 100644 100644 1111111111111111111111111111111111111111 "
                                  "2222222222222222222222222222222222222222 " + std::string(path);
}
// A renamed or copied entry, with one field more than `record1` for the score. In the
// NUL-separated format the old path is a record of its own, so callers pass it as the next element
// of the list.
std::string record2(std::string_view xy, std::string_view path) {
  return "2 " + std::string(xy) + " N... 100644 100644 100644 1111111111111111111111111111111111111111 "
                                  "2222222222222222222222222222222222222222 R100 " + std::string(path);
}
// A conflicted entry has four modes and three object ids, one id for each stage, so its path
// starts two fields later than in `record1`.
std::string unmerged(std::string_view xy, std::string_view path) {
  return "u " + std::string(xy) + " N... 100644 100644 100644 100644 1111111111111111111111111111111111111111 "
                                  "2222222222222222222222222222222222222222 3333333333333333333333333333333333333333 " +
         std::string(path);
}

// One list covers each record type. "RM" yields two entries, a staged rename and an unstaged
// modification, both with the old path; "AD" is added on one side and deleted on the other; a dot
// adds nothing on its side.
TEST(StatusParser, RecordsBecomeEntriesOnTheirSides) {
  auto [s, taken] = parse({
      "# branch.oid 1111111111111111111111111111111111111111",
      "# branch.head topic",
      "# branch.upstream origin/topic",
      record2("RM", "new name.txt"),
      "old name.txt",
      record1("AD", "gone.txt"),
      record1(".T", "link"),
      record2("C.", "copy"),
      "source",
      record1("M.", "with  two spaces and a\ttab"),
      unmerged("UU", "both.txt"),
      unmerged("AA", "added.txt"),
      unmerged("AU", "us.txt"),
      unmerged("UA", "them.txt"),
      unmerged("DU", "deleted-us.txt"),
      unmerged("UD", "deleted-them.txt"),
      unmerged("DD", "both-deleted.txt"),
      unmerged("XY", "unknown-code.txt"),
      "? untracked dir/file",
      "? bad\xff.txt",
      "",
      "! ignored",
  });
  // All 22 records are taken: the unknown conflict code, the empty record and the ignored file add
  // no entry, but none of them ends the reading.
  EXPECT_EQ(taken, 22u);
  // The last path keeps its double space and its tab, so splitting has to end once the fixed
  // fields are read and leave the rest whole.
  EXPECT_EQ(s.staged, (std::vector<FileChange>{change("new name.txt", ChangeStatus::renamed, "old name.txt"),
                                               change("gone.txt", ChangeStatus::added),
                                               change("copy", ChangeStatus::copied, "source"),
                                               change("with  two spaces and a\ttab", ChangeStatus::modified)}));
  // Untracked files are listed here as added. The byte 0xFF is not valid UTF-8 and comes back as
  // the replacement character U+FFFD.
  EXPECT_EQ(s.unstaged, (std::vector<FileChange>{change("new name.txt", ChangeStatus::modified, "old name.txt"),
                                                 change("gone.txt", ChangeStatus::deleted),
                                                 change("link", ChangeStatus::typeChanged),
                                                 change("untracked dir/file", ChangeStatus::added),
                                                 change("bad\xEF\xBF\xBD.txt", ChangeStatus::added)}));
  // The order of the two letters matters: "AU" is added by us, "UA" added by them. The code "XY"
  // matches no kind, so its file is missing here.
  EXPECT_EQ(s.conflicted, (std::vector<ConflictedFile>{{"both.txt", ConflictKind::bothModified},
                                                       {"added.txt", ConflictKind::bothAdded},
                                                       {"us.txt", ConflictKind::addedByUs},
                                                       {"them.txt", ConflictKind::addedByThem},
                                                       {"deleted-us.txt", ConflictKind::deletedByUs},
                                                       {"deleted-them.txt", ConflictKind::deletedByThem},
                                                       {"both-deleted.txt", ConflictKind::bothDeleted}}));
  EXPECT_FALSE(s.truncated);
  EXPECT_EQ(s.branch, "topic");
  EXPECT_EQ(s.upstream, "origin/topic");
  EXPECT_FALSE(s.unborn);
}

// A record that cannot be split as its type demands is dropped without an error, and the ones
// after it are still read.
TEST(StatusParser, MisshapenRecordsAddNothing) {
  auto [s, taken] = parse({
      "1 .M N... 100644 100644 100644 1111111111111111111111111111111111111111",  // 8 fields
      "1 .MM N... 100644 100644 100644 1111111111111111111111111111111111111111 2222 path",  // XY of 3 bytes
      "u UU N... 100644 100644 100644 100644 1111 2222 path",                                 // 9 fields
      record2(".M", "renamed"),
      record1("M.", "taken as the old path, whatever it looks like"),
      "#no space after the hash",
      "# short",
      "xyz",
  });
  EXPECT_EQ(taken, 8u);
  // The well-formed "M." record would be a staged entry if read by itself. It follows a rename
  // record, so it is consumed as that rename's old path, and nothing is staged.
  EXPECT_TRUE(s.staged.empty());
  EXPECT_EQ(s.unstaged, (std::vector<FileChange>{change(
                            "renamed", ChangeStatus::modified,
                            record1("M.", "taken as the old path, whatever it looks like"))}));
  EXPECT_TRUE(s.conflicted.empty());
}

// Headers act in order and a later one overrides an earlier one: an object id after "(initial)"
// clears `unborn`, and "(detached)" clears a branch already set. "(initial)x" shows that the
// marker must match whole.
TEST(StatusParser, HeadersSetBranchUpstreamAndUnborn) {
  struct Case {
    std::vector<std::string> records;
    std::optional<std::string> branch;
    std::optional<std::string> upstream;
    bool unborn;
  } cases[] = {
      {{"# branch.oid (initial)", "# branch.head main"}, "main", std::nullopt, true},
      {{"# branch.oid (initial)x", "# branch.head main"}, "main", std::nullopt, false},
      {{"# branch.oid (initial)", "# branch.oid 1234"}, std::nullopt, std::nullopt, false},
      {{"# branch.head main", "# branch.head (detached)"}, std::nullopt, std::nullopt, false},
      {{"# branch.head b\xfe", "# branch.upstream o/\xfe"}, "b\xEF\xBF\xBD", "o/\xEF\xBF\xBD", false},
      {{"# branch.ab +0 -0", "# branch.head x"}, "x", std::nullopt, false},
  };
  // Each case has its own parser, so no header carries over to the next. The first record is
  // printed with a failure to help find the case.
  for (const Case& c : cases) {
    auto [s, taken] = parse(c.records);
    EXPECT_EQ(s.branch, c.branch) << c.records[0];
    EXPECT_EQ(s.upstream, c.upstream) << c.records[0];
    EXPECT_EQ(s.unborn, c.unborn) << c.records[0];
  }
}

TEST(StatusParser, CapsDropEntriesAndStopWhenNothingMoreCanBeKept) {
  // Exactly the cap of untracked files: all kept, nothing truncated.
  {
    auto [s, taken] = parse({"? a", "? b"}, 2);
    // Reaching the cap is not truncation; `truncated` is set by the first entry that has to be
    // dropped.
    EXPECT_EQ(s.unstaged.size(), 2u);
    EXPECT_FALSE(s.truncated);
    EXPECT_EQ(taken, 2u);
  }
  // One more: dropped, truncated, and reading stops at once.
  {
    auto [s, taken] = parse({"? a", "? b", "? c", "? d"}, 2);
    EXPECT_EQ(s.unstaged.size(), 2u);
    EXPECT_TRUE(s.truncated);
    // "? c" is the third record and the first without room. git lists untracked files after the
    // tracked ones, so no staged entry could follow, and "? d" is never offered.
    EXPECT_EQ(taken, 3u);
  }
  // A full work-tree side alone goes on: the staged side can still take entries.
  {
    auto [s, taken] = parse({record1(".M", "a"), record1(".M", "b"), record1(".M", "c"), record1("M.", "d")}, 2);
    EXPECT_EQ(taken, 4u);
    // "c" was dropped because the work-tree side was full at two, yet "d" still arrives. Stopping
    // at the first dropped tracked entry would lose it.
    EXPECT_EQ(s.staged, (std::vector<FileChange>{change("d", ChangeStatus::modified)}));
    EXPECT_TRUE(s.truncated);
  }
  // Both sides full: stops after the record that filled the second, old paths and
  // headers never stop reading, and the rename's dropped entries take no old path.
  {
    // "a" and "b" fill both sides at once. The rename "c" is dropped, but its old path and the
    // header are still read; "d" is then the sixth record and ends the reading, so "d-old" and "e"
    // are never offered.
    auto [s, taken] = parse({record1("MM", "a"), record1("MM", "b"), record2("R.", "c"), "c-old", "# branch.head x",
                             record2(".R", "d"), "d-old", record1("M.", "e")},
                            2);
    EXPECT_EQ(taken, 6u);
    EXPECT_EQ(s.staged.size(), 2u);
    EXPECT_EQ(s.unstaged.size(), 2u);
    // The header came after both lists were full, so full lists must not keep later headers from
    // being applied.
    EXPECT_EQ(s.branch, "x");
    EXPECT_TRUE(s.truncated);
  }
  // A full conflicted list is truncated but never stops reading.
  {
    auto [s, taken] = parse({unmerged("UU", "a"), unmerged("UU", "b"), unmerged("UU", "c"), "? d"}, 2);
    EXPECT_EQ(taken, 4u);
    EXPECT_EQ(s.conflicted.size(), 2u);
    // The untracked file comes after the dropped conflict and is kept: the conflicted list has its
    // own cap and takes no room from the other lists.
    EXPECT_EQ(s.unstaged.size(), 1u);
    EXPECT_TRUE(s.truncated);
  }
}

// The comparison is on the exact text, so moving a key, adding a space or leaving out a null fails
// it. `branch` is left unset on purpose and has to appear as null.
TEST(StatusJson, EveryKeyInOrderWithNullsAndEscapes) {
  RepoStatus s;
  s.staged = {change("a \"quoted\"\\name", ChangeStatus::renamed, "old\tname"), change("b", ChangeStatus::typeChanged)};
  // The explicit length 10 counts "ctl" and the seven bytes after it. They cover control bytes
  // with a short escape, control bytes without one, and 0x7F, which JSON allows unescaped.
  s.unstaged = {change(std::string("ctl\x01\x1f\n\r\b\f\x7f", 10), ChangeStatus::deleted),
                change("caf\xC3\xA9 \xEF\xBF\xBD", ChangeStatus::copied)};
  s.conflicted = {{"c", ConflictKind::deletedByThem}};
  s.truncated = true;
  s.upstream = "origin/main";
  s.remotes = {"origin", "up"};
  s.unborn = true;
  s.operation = Operation::cherryPick;
  s.paused = PausedOp{PausedSide::branch("main"), PausedSide::commit("ab12"), PausedStep{2, 4},
                      PausedCommit{"ab12", "say \"hi\""}, true};
  // Backslashes in the raw literals are literal, so `\n` here is the two-character escape in the
  // output. The byte 0x7F is spliced in from an ordinary literal because a raw one cannot spell
  // it.
  EXPECT_EQ(to_json_text(s),
            R"({"staged":[{"path":"a \"quoted\"\\name","oldPath":"old\tname","status":"renamed"},)"
            R"({"path":"b","oldPath":null,"status":"typeChanged"}],)"
            R"("unstaged":[{"path":"ctl\u0001\u001f\n\r\b\f)" "\x7f" R"(","oldPath":null,"status":"deleted"},)"
            R"({"path":"café �","oldPath":null,"status":"copied"}],)"
            R"("conflicted":[{"path":"c","kind":"deletedByThem"}],"truncated":true,"branch":null,)"
            R"("upstream":"origin/main","remotes":["origin","up"],"unborn":true,"operation":"cherryPick",)"
            R"("paused":{"ours":{"kind":"branch","name":"main"},"theirs":{"kind":"commit","sha":"ab12"},)"
            R"("step":{"at":2,"of":4},"commit":{"sha":"ab12","summary":"say \"hi\""},"canSkip":true}})");

  RepoStatus empty;
  // These two sides carry neither a name nor a sha, and the writer then leaves those keys out
  // instead of writing null. `paused` is also written when `operation` is null.
  empty.paused = PausedOp{{PausedSide::Kind::revert, {}}, {PausedSide::Kind::patch, {}}, std::nullopt, std::nullopt, false};
  EXPECT_EQ(to_json_text(empty),
            R"({"staged":[],"unstaged":[],"conflicted":[],"truncated":false,"branch":null,"upstream":null,)"
            R"("remotes":[],"unborn":false,"operation":null,"paused":{"ours":{"kind":"revert"},)"
            R"("theirs":{"kind":"patch"},"step":null,"commit":null,"canSkip":false}})");
}

// Checks the hand-written list output against the library's own dump, so escaping and spacing must
// agree byte for byte. The writer adds the key and colon but no comma or outer braces.
TEST(StatusJson, TheListWriterMatchesTheJsonLibrary) {
  std::vector<FileChange> list{change("x\x02y\"z", ChangeStatus::added), change("é", ChangeStatus::renamed, "\\")};
  std::string out;
  write_file_changes(out, "files", list);
  // The ordered variant keeps keys as inserted; the default one sorts them, and "oldPath" would
  // then come before "path".
  nlohmann::ordered_json expected = nlohmann::ordered_json::array();
  for (const auto& c : list)
    expected.push_back({{"path", c.path}, {"oldPath", c.old_path ? nlohmann::ordered_json(*c.old_path) : nullptr},
                        {"status", change_status_name(c.status)}});
  EXPECT_EQ(out, "\"files\":" + expected.dump());
}

// The cases fix the precedence: either rebase name wins over MERGE_HEAD, and CHERRY_PICK_HEAD wins
// over REVERT_HEAD. Names such as ORIG_HEAD or "sequencer" do not count as an operation.
TEST(OperationInProgress, FirstPresentNameDecides) {
  TempDir dir;
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::optional<Operation> expected;
  } cases[] = {
      {{}, {}, std::nullopt},
      {{"MERGE_HEAD"}, {}, Operation::merge},
      {{"CHERRY_PICK_HEAD"}, {}, Operation::cherryPick},
      {{"REVERT_HEAD", "CHERRY_PICK_HEAD"}, {}, Operation::cherryPick},
      {{"REVERT_HEAD"}, {}, Operation::revert},
      {{"MERGE_HEAD"}, {"rebase-merge"}, Operation::rebase},
      {{"MERGE_HEAD"}, {"rebase-apply"}, Operation::rebase},
      {{"rebase-apply"}, {}, Operation::rebase},  // a file is as good as a folder
      {{}, {"MERGE_HEAD"}, Operation::merge},
      {{"ORIG_HEAD", "sequencer"}, {}, std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A numbered folder for each case, since a marker left from an earlier one could decide the
    // answer.
    fs::path git = dir / std::to_string(n++);
    fs::create_directories(git);
    for (const auto& f : c.files) test::write_file(git / f, "x\n");
    for (const auto& f : c.folders) fs::create_directories(git / f);
    EXPECT_EQ(operation_in_progress(git), c.expected) << git;
  }
  // Links are followed: one to nothing counts as absent, one to a file as present.
  fs::path links = dir / "links";
  fs::create_directories(links);
  // If the link itself counted as present, the answer below would be rebase, not revert.
  fs::create_symlink(dir / "nowhere", links / "rebase-merge");
  test::write_file(dir / "target", "x\n");
  fs::create_symlink(dir / "target", links / "REVERT_HEAD");
  EXPECT_EQ(operation_in_progress(links), Operation::revert);
}

// ---- real repositories ----

// Files written directly, many at a time: one folder with `count` empty files.
void write_many(const fs::path& folder, std::size_t count) {
  fs::create_directories(folder);
  // The stream is a temporary: opening it creates the file, and it is closed at the end of each
  // pass, so a large `count` does not use up file descriptors.
  for (std::size_t i = 0; i < count; ++i) std::ofstream(folder / ("f" + std::to_string(i)));
}

TEST(ReadStatus, UntrackedFilesStopAtTheCap) {
  // Declared before the repository, so it is in place when the repository is made and is destroyed
  // after it.
  IsolatedHome home;
  GitRepo exact;
  write_many(exact.path() / "many", kListCap);
  auto s = read_status(exact.path());
  ASSERT_TRUE(s) << s.error().message();
  // The files share one folder, so this also shows that they are listed one by one and not as a
  // single entry for "many/".
  EXPECT_EQ(s->unstaged.size(), kListCap);
  EXPECT_FALSE(s->truncated);
  EXPECT_TRUE(s->unborn);
  EXPECT_EQ(s->branch, "main");

  test::write_file(exact.path() / "one-more", "");
  s = read_status(exact.path());
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->unstaged.size(), kListCap);
  // With `kListCap` + 1 untracked files the list keeps its size and only the flag changes.
  EXPECT_TRUE(s->truncated);
}

TEST(ReadStatus, RemotesOnceEachInByteOrder) {
  IsolatedHome home;
  GitRepo repo;
  repo.git({"remote", "add", "origin", "/nowhere"});
  repo.git({"remote", "add", "Upper", "/nowhere"});
  // This remote has a fetch line but no url, and dots in its name: the name is everything between
  // the first and the last dot of the key.
  repo.git({"config", "remote.with.dot.fetch", "+refs/heads/*:refs/remotes/with.dot/*"});
  // The same remote in a second configuration file too.
  test::write_file(repo.path() / "more.config", "[remote \"origin\"]\n\turl = /elsewhere\n");
  repo.git({"config", "include.path", (repo.path() / "more.config").string()});
  // A key directly under "remote", with no subsection, names no remote and must not add one.
  repo.git({"config", "remote.bare", "value without a subsection"});
  auto s = read_status(repo.path());
  ASSERT_TRUE(s) << s.error().message();
  // Byte order puts "Upper" first, as capitals sort before small letters. "origin" appears once
  // although two files define it.
  EXPECT_EQ(s->remotes, (std::vector<std::string>{"Upper", "origin", "with.dot"}));
}

TEST(ReadStatus, FailuresOfTheRepositoryAndOfGit) {
  IsolatedHome home;
  TempDir dir;
  fs::create_directories(dir / "plain");
  auto plain = read_status(dir / "plain");
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().is(ErrorKind::notARepo));

  // git refuses an index it cannot read; its own error text is the answer.
  GitRepo broken;
  broken.commit("first");
  // The commit leaves a valid repository, so only the index is at fault and the error has to be of
  // kind `git`, not `notARepo`.
  test::write_file(broken.path() / ".git/index", "not an index");
  auto failed = read_status(broken.path());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(ErrorKind::git));
  EXPECT_NE(failed.error().message().find("index"), std::string::npos) << failed.error().message();

  // git reads this repository but the Git library does not: the library's failure is
  // the answer even though git's status ran beside the open.
  test::git(dir.path(), {"init", "-q", "--object-format=sha256", "sha256"});
  test::write_file(dir / "sha256/a.txt", "a\n");
  auto unreadable = read_status(dir / "sha256");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().is(ErrorKind::repoRead)) << unreadable.error().message();
  // A repository with SHA-256 ids records its object format as a repository extension, and the
  // library's message speaks of that.
  EXPECT_NE(unreadable.error().message().find("extension"), std::string::npos) << unreadable.error().message();

  // Made while PATH still leads to git; the override below is confined to the inner block.
  GitRepo fine;
  fs::create_directories(dir / "empty-path");
  {
    ScopedEnv path("PATH", (dir / "empty-path").string());
    auto missing = read_status(fine.path());
    ASSERT_FALSE(missing);
    // The repository is sound, so a git that cannot be started has its own kind, apart from a git
    // that ran and failed.
    EXPECT_TRUE(missing.error().is(ErrorKind::gitMissing));
  }
}

}  // namespace
}  // namespace vorn::git::status
