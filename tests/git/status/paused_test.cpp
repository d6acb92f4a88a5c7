// The details of paused operations, read from the state git leaves behind after
// real merges, cherry-picks, reverts, rebases and "am" runs that stopped on conflicts.

#include "git/status/paused.hpp"

#include <gtest/gtest.h>

#include "git/store/repo.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace vorn::git {
// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads must live in the
// namespace of the printed types and not in the anonymous one below.
void PrintTo(const PausedSide& side, std::ostream* os) { *os << int(side.kind) << ":" << side.value; }
void PrintTo(const PausedOp& op, std::ostream* os) {
  *os << "ours ";
  PrintTo(op.ours, os);
  *os << ", theirs ";
  PrintTo(op.theirs, os);
  if (op.step) *os << ", step " << op.step->at << "/" << op.step->of;
  if (op.commit) *os << ", commit " << op.commit->sha << " '" << op.commit->summary << "'";
  *os << ", can skip " << op.can_skip;
}
}  // namespace vorn::git

namespace vorn::git::paused {
namespace {

using test::GitRepo;
using test::IsolatedHome;
using test::TempDir;
namespace fs = std::filesystem;

std::string upper(std::string s) {
  // toupper is undefined for negative values, and char may be signed, hence the cast to unsigned
  // char.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// main: base, "main change" (f.txt), "again" (f.txt); topic from base: "topic change"
// (f.txt, with a body), "second" (g.txt).
struct Diverged {
  // Both sides rewrite f.txt, so merging, picking or rebasing "topic change" stops on a conflict,
  // while "second" only adds g.txt. The ids are kept because the tests compare against full commit
  // ids.
  GitRepo repo;
  std::string base, main1, main2, topic1, topic2;
  Diverged() {
    base = repo.commit("base", {{"f.txt", "base\n"}});
    repo.branch("topic");
    repo.checkout("topic");
    // The subject is wrapped over two lines, so the expected summary is "topic change wrapped",
    // without the body.
    topic1 = repo.commit("topic change\nwrapped\n\nbody line", {{"f.txt", "topic\n"}});
    topic2 = repo.commit("second", {{"g.txt", "g\n"}});
    repo.checkout("main");
    main1 = repo.commit("main change", {{"f.txt", "main\n"}});
    main2 = repo.commit("again", {{"f.txt", "again\n"}});
  }
  PausedOp detect_now(Operation op) const {
    // The repository is opened anew on each call, so a test can rewrite the state files and simply
    // ask again.
    auto opened = repo::open(repo.path());
    EXPECT_TRUE(opened);
    return detect(opened->get(), op);
  }
};

TEST(PausedDetect, MergeNamesWhatIsMerged) {
  IsolatedHome home;
  Diverged d;
  ASSERT_NE(d.repo.try_git({"merge", "topic"}).status, 0);
  // The id in MERGE_HEAD is the tip of topic, so the side is named by its branch. A merge has
  // neither steps nor a commit being applied, and it cannot be skipped.
  EXPECT_EQ(d.detect_now(Operation::merge),
            (PausedOp{PausedSide::branch("main"), PausedSide::branch("topic"), std::nullopt, std::nullopt, false}));

  // The same pause with other heads written by hand, and other refs beside them.
  const fs::path merge_head = d.repo.path() / ".git/MERGE_HEAD";
  // main and topic have both moved past the base commit, so no branch points at it until a case
  // adds refs of its own. In byte order "Zed" comes before "alpha" because upper-case letters sort
  // first.
  struct Case {
    std::string name;
    std::string merge_head;
    std::vector<std::string> refs;  // created at the base commit
    PausedSide theirs;
  } cases[] = {
      {"a commit no branch points at", d.base + "\n", {}, PausedSide::commit(d.base)},
      {"a remote-tracking branch", d.base + "\n", {"refs/remotes/origin/feature"}, PausedSide::branch("origin/feature")},
      {"local before remote, first name in byte order",
       d.base + "\n",
       {"refs/remotes/origin/a", "refs/heads/alpha", "refs/heads/Zed"},
       PausedSide::branch("Zed")},
      {"an octopus merge: the first id", d.base + "\n" + d.topic2 + "\n", {}, PausedSide::commit(d.base)},
      {"an upper-case id without a line feed names its branch", upper(d.topic2), {}, PausedSide::branch("topic")},
      {"no id: the commit at HEAD", "not an id\n", {}, PausedSide::commit(d.main2)},
  };
  for (const Case& c : cases) {
    test::write_file(merge_head, c.merge_head);
    for (const auto& r : c.refs) d.repo.git({"update-ref", r, d.base});
    EXPECT_EQ(d.detect_now(Operation::merge).theirs, c.theirs) << c.name;
    // The refs have to go again before the next case: the octopus case expects the base commit to
    // have no name.
    for (const auto& r : c.refs) d.repo.git({"update-ref", "-d", r});
  }
}

TEST(PausedDetect, CherryPickAndRevert) {
  IsolatedHome home;
  Diverged d;
  // topic~1 is "topic change". Its id is reported as a commit on their side, since no branch tip
  // is there, and again with its summary as the commit being applied.
  ASSERT_NE(d.repo.try_git({"cherry-pick", "topic~1"}).status, 0);
  EXPECT_EQ(d.detect_now(Operation::cherryPick),
            (PausedOp{PausedSide::branch("main"), PausedSide::commit(d.topic1), std::nullopt,
                      PausedCommit{d.topic1, "topic change wrapped"}, false}));
  d.repo.try_git({"cherry-pick", "--abort"});

  // A range keeps the rest of its picks in the sequencer: the step can be skipped.
  ASSERT_NE(d.repo.try_git({"cherry-pick", d.base + "..topic"}).status, 0);
  PausedOp range = d.detect_now(Operation::cherryPick);
  EXPECT_TRUE(range.can_skip);
  EXPECT_EQ(range.theirs, PausedSide::commit(d.topic1));
  d.repo.try_git({"cherry-pick", "--abort"});

  // "again" changed the same line after main1, so undoing main1 conflicts. Their side carries only
  // the kind revert, while the commit field names what is being undone.
  ASSERT_NE(d.repo.try_git({"revert", "--no-edit", d.main1}).status, 0);
  EXPECT_EQ(d.detect_now(Operation::revert),
            (PausedOp{PausedSide::branch("main"), PausedSide{PausedSide::Kind::revert, {}}, std::nullopt,
                      PausedCommit{d.main1, "main change"}, false}));
}

TEST(PausedDetect, RebaseOfABranchAndOfADetachedHead) {
  IsolatedHome home;
  Diverged d;
  d.repo.checkout("topic");
  // In a rebase, ours is the branch rebased onto and theirs the branch being moved. Two commits
  // are to be replayed and the first one conflicts, hence step 1 of 2.
  ASSERT_NE(d.repo.try_git({"rebase", "main"}).status, 0);
  EXPECT_EQ(d.detect_now(Operation::rebase),
            (PausedOp{PausedSide::branch("main"), PausedSide::branch("topic"), PausedStep{1, 2},
                      PausedCommit{d.topic1, "topic change wrapped"}, true}));
  d.repo.try_git({"rebase", "--abort"});

  // main~1 is main1, which no branch points at, so ours is a commit. Theirs is a commit too,
  // although topic points at the same one, because HEAD was detached when the rebase began.
  d.repo.git({"checkout", "-q", "--detach", "topic"});
  ASSERT_NE(d.repo.try_git({"rebase", "main~1"}).status, 0);
  PausedOp detached = d.detect_now(Operation::rebase);
  EXPECT_EQ(detached.ours, PausedSide::commit(d.main1));
  EXPECT_EQ(detached.theirs, PausedSide::commit(d.topic2));
  EXPECT_EQ(detached.step, (PausedStep{1, 2}));
  d.repo.try_git({"rebase", "--abort"});

  // The apply backend counts in "next" and "last" of rebase-apply.
  d.repo.checkout("topic");
  ASSERT_NE(d.repo.try_git({"rebase", "--apply", "main"}).status, 0);
  ASSERT_TRUE(fs::is_directory(d.repo.path() / ".git/rebase-apply"));
  PausedOp apply = d.detect_now(Operation::rebase);
  EXPECT_EQ(apply.ours, PausedSide::branch("main"));
  EXPECT_EQ(apply.theirs, PausedSide::branch("topic"));
  EXPECT_EQ(apply.step, (PausedStep{1, 2}));
  EXPECT_TRUE(apply.can_skip);
}

TEST(PausedDetect, AmAppliesAPatch) {
  IsolatedHome home;
  Diverged d;
  // The patch file is written beside the repository, not in it, so it does not show up as an
  // untracked file.
  std::string patch = d.repo.git({"format-patch", "-1", "--stdout", d.topic1});
  test::write_file(d.repo.path() / "../topic.patch", patch);
  ASSERT_NE(d.repo.try_git({"am", (d.repo.path() / "../topic.patch").string()}).status, 0);
  // A stopped "am" is asked for as a rebase. Their side is then a patch without a value, and no
  // commit is given.
  EXPECT_EQ(d.detect_now(Operation::rebase),
            (PausedOp{PausedSide::branch("main"), PausedSide{PausedSide::Kind::patch, {}}, PausedStep{1, 1},
                      std::nullopt, true}));
}

TEST(PausedDetect, RebaseStateFilesReadLeniently) {
  IsolatedHome home;
  Diverged d;
  // No rebase is running here: the state folder is written by hand, so each file can hold a value
  // that git itself would not write.
  d.repo.git({"checkout", "-q", "--detach", "main"});
  const fs::path state = d.repo.path() / ".git/rebase-merge";
  fs::create_directories(state);
  // Abbreviated ids resolve; a stopped commit comes from stopped-sha without REBASE_HEAD.
  test::write_file(state / "onto", d.base.substr(0, 10) + "\r\n");
  test::write_file(state / "head-name", "detached HEAD\n");
  test::write_file(state / "orig-head", d.topic2.substr(0, 12) + "\n");
  test::write_file(state / "stopped-sha", d.topic1.substr(0, 8) + "\n");
  // The leading plus is accepted, and 4294967295 is the largest value of an unsigned 32-bit
  // number, so neither side of the step may overflow.
  test::write_file(state / "msgnum", "+3\n");
  test::write_file(state / "end", "4294967295\n");
  PausedOp read = d.detect_now(Operation::rebase);
  EXPECT_EQ(read.ours, PausedSide::commit(d.base));
  EXPECT_EQ(read.theirs, PausedSide::commit(d.topic2));
  EXPECT_EQ(read.step, (PausedStep{3, 4294967295u}));
  // The resolved id, not the abbreviation, names the commit.
  ASSERT_TRUE(read.commit);
  EXPECT_EQ(read.commit->sha, d.topic1);
  EXPECT_EQ(read.commit->summary, "topic change wrapped");

  // Unusable files: ours falls back to HEAD's commit, theirs to HEAD, no step, no commit.
  test::write_file(state / "onto", "no-such-revision\n");
  test::write_file(state / "orig-head", "\n");
  test::write_file(state / "stopped-sha", "not a commit\n");
  // The file "end" still holds a good number, but a step needs both, so one unusable value drops
  // it.
  test::write_file(state / "msgnum", "-3\n");
  EXPECT_EQ(d.detect_now(Operation::rebase),
            (PausedOp{PausedSide::commit(d.main2), PausedSide::commit(d.main2), std::nullopt, std::nullopt, true}));
  // A branch name without anything after the prefix.
  test::write_file(state / "head-name", "refs/heads/\n");
  EXPECT_EQ(d.detect_now(Operation::rebase).theirs, PausedSide::branch(""));
}

TEST(PausedDetect, UnbornAndUnreadableHead) {
  IsolatedHome home;
  GitRepo unborn;
  // With no usable id in MERGE_HEAD and no commit at HEAD to fall back on, their side is an id of
  // forty zeros. Ours is still "main", as HEAD names the branch before it has a commit.
  test::write_file(unborn.path() / ".git/MERGE_HEAD", "garbage\n");
  auto opened = repo::open(unborn.path());
  ASSERT_TRUE(opened);
  EXPECT_EQ(detect(opened->get(), Operation::merge),
            (PausedOp{PausedSide::branch("main"), PausedSide::commit(std::string(40, '0')), std::nullopt, std::nullopt,
                      false}));
  // HEAD spoilt after the repository was opened.
  test::write_file(unborn.path() / ".git/HEAD", "spoilt\n");
  // The handle opened earlier is used again on purpose, since HEAD is now neither a ref nor an id.
  // The branch name is lost and ours becomes the zero id as well.
  EXPECT_EQ(detect(opened->get(), Operation::merge).ours, PausedSide::commit(std::string(40, '0')));
}

TEST(PausedWhichOp, TheWordOfEveryPausedOperation) {
  IsolatedHome home;
  Diverged d;
  const fs::path git_folder = d.repo.path() / ".git";
  EXPECT_EQ(which_op(git_folder), std::nullopt);
  const std::string patch_file = (d.repo.path() / "../which.patch").string();
  test::write_file(patch_file, d.repo.git({"format-patch", "-1", "--stdout", d.topic1}));
  // Each case starts an operation that must stop on a conflict and names the command that ends it.
  // "rebase --apply" and "am" both keep their state in rebase-apply, so the folder alone cannot
  // tell one from the other.
  struct Case {
    std::vector<std::string> start, abort;
    std::string_view word;
  } cases[] = {
      {{"merge", "topic"}, {"merge", "--abort"}, "merge"},
      {{"cherry-pick", "topic~1"}, {"cherry-pick", "--abort"}, "cherry-pick"},
      {{"revert", "--no-edit", d.main1}, {"revert", "--abort"}, "revert"},
      {{"rebase", "main", "topic"}, {"rebase", "--abort"}, "rebase"},
      {{"rebase", "--apply", "main", "topic"}, {"rebase", "--abort"}, "rebase"},
      {{"am", patch_file}, {"am", "--abort"}, "am"},
  };
  for (const Case& c : cases) {
    ASSERT_NE(d.repo.try_git(c.start).status, 0) << c.word;
    EXPECT_EQ(which_op(git_folder), c.word) << c.start[0];
    if (c.start[0] == "rebase") {
      // A rebase wins over a cherry-pick's head left beside it, as in the status.
      test::write_file(git_folder / "CHERRY_PICK_HEAD", d.topic1 + "\n");
      EXPECT_EQ(which_op(git_folder), c.word);
      fs::remove(git_folder / "CHERRY_PICK_HEAD");
    }
    d.repo.git(c.abort);
    // A rebase given "topic" switches to that branch, so main is checked out again to start each
    // case from the same place.
    d.repo.checkout("main");
    EXPECT_EQ(which_op(git_folder), std::nullopt) << c.word;
  }
}

TEST(PausedFiles, NumbersLinesAndSummaries) {
  // At most one plus may come before the digits, and nothing else is allowed around them.
  // 4294967296 is one above the 32-bit range, and the 23-digit value must be refused instead of
  // wrapping round.
  struct Number {
    std::string_view text;
    std::optional<std::uint32_t> value;
  } numbers[] = {{"3", 3},         {"+3", 3},          {"0", 0},           {"4294967295", 4294967295u},
                 {"-3", {}},       {"3a", {}},         {"4294967296", {}}, {"+", {}},
                 {"", {}},         {"++3", {}},        {" 3", {}},         {"99999999999999999999999", {}}};
  for (const auto& n : numbers) EXPECT_EQ(parse_number(n.text), n.value) << n.text;

  TempDir dir;
  // The line loses its CR and outer blanks, and an empty result counts as no line. A byte that is
  // not UTF-8 anywhere in the file, even on a later line, makes the whole file unreadable.
  struct Line {
    std::string content;
    std::optional<std::string> line;
  } lines[] = {{"abc\r\nsecond\n", "abc"}, {"  padded  \n", "padded"}, {"\n", {}}, {"", {}},
               {"ok\n\xff\n", {}},         {"no newline", "no newline"}};
  int i = 0;
  for (const auto& l : lines) {
    fs::path file = dir / std::to_string(i++);
    test::write_file(file, l.content);
    EXPECT_EQ(read_first_line(file), l.line) << l.content;
  }
  EXPECT_EQ(read_first_line(dir / "missing"), std::nullopt);
  // Opening a folder for reading can succeed on POSIX systems while reading it fails, so this is a
  // separate case from the missing file.
  fs::create_directories(dir / "a-folder");
  EXPECT_EQ(read_first_line(dir / "a-folder"), std::nullopt);

  // Leading blank lines are skipped, then trimmed lines are joined with one space up to the next
  // blank line. A line of only spaces and tabs counts as blank, which ends "one" before its body.
  struct Summary {
    std::string_view message, summary;
  } summaries[] = {
      {"subject\n\nbody", "subject"},
      {"two\nlines  \n\nbody", "two lines"},
      {"\n\n  lead\n", "lead"},
      {"one\n \t\nbody", "one"},
      {"", ""},
      {"crlf\r\nnext\r\n\r\nbody", "crlf next"},
  };
  for (const auto& s : summaries) EXPECT_EQ(summary_of(s.message), s.summary) << s.message;
}

}  // namespace
}  // namespace vorn::git::paused
