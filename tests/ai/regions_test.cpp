// The conflict payload: the labels of operations that git itself stopped on conflicts
// (merge, cherry-pick, revert, rebase with both back ends, "am", a stash), the header,
// and the region blocks with their context.

#include "ai/regions.hpp"

#include <gtest/gtest.h>

#include "git/store/repo.hpp"
#include "support/fixtures.hpp"

namespace vorn::ai::regions {
namespace {

using namespace vorn::test;

// Both ends are included: lines(6, 25) gives the 20 lines l6 to l25.
std::string lines(int from, int to) {
  std::string out;
  for (int k = from; k <= to; ++k) out += "l" + std::to_string(k) + "\n";
  return out;
}

// main and side both change f.txt from the same base; HEAD on main.
struct Stopped {
  // Members are initialised in the order declared, so home must stay before repo, and repo before
  // base, whose initialiser already commits through it.
  IsolatedHome home;
  GitRepo repo;
  std::string base = repo.commit("base", {{"f.txt", "1\n"}});
  std::string side_commit;
  Stopped(const std::string& side_message = "S") {
    repo.branch("side");
    repo.checkout("side");
    side_commit = repo.commit(side_message, {{"f.txt", "side\n"}});
    repo.checkout("main");
    repo.commit("M", {{"f.txt", "main\n"}});
  }
  // Opens the repository anew on each call, so a change that a test has just made under .git is
  // seen.
  ConflictLabels labels() const {
    auto opened = git::repo::open(repo.path());
    EXPECT_TRUE(opened);
    return conflict_labels(opened->get());
  }
  // The command has to fail: an exit status of 0 would mean that git met no conflict and there is
  // nothing to label.
  void stop(const std::vector<std::string>& args) const { EXPECT_NE(repo.try_git(args).status, 0); }
};

void expect_labels(const ConflictLabels& got, const std::string& operation, const std::string& ours,
                   const std::string& theirs, const std::optional<std::string>& stopped) {
  EXPECT_EQ(got.operation, operation);
  EXPECT_EQ(got.ours, ours);
  EXPECT_EQ(got.theirs, theirs);
  EXPECT_EQ(got.stopped, stopped);
}

TEST(ConflictLabels, MergeCherryPickAndRevert) {
  {
    Stopped w;
    w.stop({"merge", "side"});
    expect_labels(w.labels(), "merge", "main", "side", std::nullopt);
  }
  {
    Stopped w("Pick this\nsecond line\n\nSecond paragraph.");
    w.stop({"cherry-pick", w.side_commit});
    // The stopped label is the message's first paragraph put on one line, so the line feed after
    // "Pick this" becomes a space and the second paragraph is left out.
    expect_labels(w.labels(), "cherry-pick", "main", w.side_commit.substr(0, 7),
                  std::string("Pick this second line"));
    // Detached, ours is HEAD's commit.
    Stopped d;
    d.repo.git({"checkout", "-q", "--detach"});
    const std::string head = d.repo.head();
    d.stop({"cherry-pick", d.side_commit});
    expect_labels(d.labels(), "cherry-pick", head.substr(0, 7), d.side_commit.substr(0, 7), std::string("S"));
  }
  {
    IsolatedHome home;
    GitRepo repo;
    repo.commit("base", {{"f.txt", "1\n"}});
    const std::string changed = repo.commit("Change f", {{"f.txt", "2\n"}});
    // Moves the line on from 2 to 3, so that undoing the change from 1 to 2 no longer applies and
    // the revert stops.
    repo.commit("Again", {{"f.txt", "3\n"}});
    EXPECT_NE(repo.try_git({"revert", "--no-edit", changed}).status, 0);
    auto opened = git::repo::open(repo.path());
    ASSERT_TRUE(opened);
    expect_labels(conflict_labels(opened->get()), "revert", "main", "the revert", std::string("Change f"));
  }
}

TEST(ConflictLabels, RebaseWithBothBackEndsAmAndAStash) {
  for (const char* backend : {"--merge", "--apply"}) {
    SCOPED_TRACE(backend);
    Stopped w;
    // A rebase started from side replays side's commits on top of main. Ours is therefore main and
    // theirs is side, the reverse of what merging main into side would give.
    w.repo.checkout("side");
    w.stop({"rebase", backend, "main"});
    const ConflictLabels got = w.labels();
    expect_labels(got, "rebase", "main", "side", std::string("S"));
  }
  {
    Stopped w;
    TempDir patches;
    // The commit's subject, S, gives the patch its file name, 0001-S.patch, which the next command
    // relies on.
    w.repo.git({"format-patch", "-q", "-1", "-o", patches.path().string(), w.side_commit});
    // With -3 git falls back on a three-way merge when the patch does not apply, and that is what
    // leaves a conflict in the file.
    w.stop({"am", "-3", (patches / "0001-S.patch").string()});
    expect_labels(w.labels(), "rebase", "main", "the patch", std::nullopt);
  }
  {
    Stopped w;
    write_file(w.repo.path() / "f.txt", "stashed\n");
    w.repo.git({"stash", "-q"});
    // Changes the line that the stash changes too, so the pop conflicts. A stash pop leaves no
    // operation in progress, hence the expected "none".
    w.repo.commit("N", {{"f.txt", "newer\n"}});
    w.stop({"stash", "pop", "-q"});
    expect_labels(w.labels(), "none", "main", "the stash", std::nullopt);
    // Writing a commit id in place of the branch reference detaches HEAD and leaves the conflict
    // as it is. With no operation in progress ours is then plain "HEAD", not the short id that the
    // detached cherry-pick gets.
    write_file(w.repo.path() / ".git/HEAD", w.repo.head() + "\n");
    EXPECT_EQ(w.labels().ours, "HEAD");
    // A HEAD that cannot be read falls back as a detached one does.
    auto opened = git::repo::open(w.repo.path());
    ASSERT_TRUE(opened);
    // Spoiled only after the repository was opened, so it is conflict_labels that meets the
    // unreadable HEAD and not the opening.
    write_file(w.repo.path() / ".git/HEAD", "nonsense\n");
    EXPECT_EQ(conflict_labels(opened->get()).ours, "HEAD");
  }
}

TEST(ConflictPayload, HeaderBlocksAndContext) {
  // The initialiser goes ours, theirs, stopped, operation, which is not the order in which the
  // header prints them.
  const ConflictLabels labels{"main", "abc1234", std::string("Pick it"), "cherry-pick"};
  EXPECT_EQ(conflict_context("dir/a.txt", labels),
            "Operation: cherry-pick\nOurs: main\nTheirs: abc1234\nFile: dir/a.txt\nStopped commit: Pick it\n");
  // Without a stopped commit the header leaves that line out instead of printing an empty one.
  EXPECT_EQ(conflict_context("a", ConflictLabels{"HEAD", "the stash", std::nullopt, "none"}),
            "Operation: none\nOurs: HEAD\nTheirs: the stash\nFile: a\n");

  // 25 lines before and after: the last and first 20 of them.
  const std::string before = lines(1, 25), after = lines(31, 55);
  const std::string file = before + "<<<<<<< HEAD\nours\n=======\ntheirs\n>>>>>>> side\n" + after;
  auto segments = conflict::parse_markers(file);
  ASSERT_TRUE(segments);
  auto contexts = region_contexts(*segments);
  ASSERT_EQ(contexts.size(), 1u);
  // The side headings take their names from labels; the "HEAD" and "side" written in the markers
  // do not reach the payload.
  EXPECT_EQ(render("a.txt", labels, contexts),
            conflict_context("a.txt", labels) + "\n### conflict 0 (line 26)\n#### before\n" + lines(6, 25) +
                "#### main (ours)\nours\n#### abc1234 (theirs)\ntheirs\n#### after\n" + lines(31, 50));

  // Two adjacent regions, the first at line 1 with an empty base part, CRLF sides, and
  // an end of file without a line end.
  const std::string two =
      "<<<<<<< HEAD\r\no1\r\n||||||| base\r\n=======\r\nt1\r\n>>>>>>> x\r\n<<<<<<< HEAD\nboth\n=======\nother\n>>>>>>> "
      "x\nend1\nend2\nend3";
  segments = conflict::parse_markers(two);
  ASSERT_TRUE(segments);
  contexts = region_contexts(*segments);
  ASSERT_EQ(contexts.size(), 2u);
  EXPECT_EQ(contexts[1].index, 1u);
  EXPECT_EQ(contexts[1].line, 7u);
  const ConflictLabels plain{"o", "t", std::nullopt, "merge"};
  // An empty base part keeps its heading, while a region without a base part has none.
  // Neighbouring regions do not serve as each other's context. The sides keep their CRLF, and end3
  // gains the line feed that the file lacks.
  EXPECT_EQ(render("b", plain, contexts),
            "Operation: merge\nOurs: o\nTheirs: t\nFile: b\n"
            "\n### conflict 0 (line 1)\n#### before\n#### base\n#### o (ours)\no1\r\n#### t (theirs)\nt1\r\n#### after\n"
            "\n### conflict 1 (line 7)\n#### before\n#### o (ours)\nboth\n#### t (theirs)\nother\n#### after\n"
            "end1\nend2\nend3\n");
}

TEST(ConflictPayload, SideLabels) {
  EXPECT_EQ(side_label(git::PausedSide::branch("feature/x")), "feature/x");
  // A commit is shown by the first seven characters of its id, a branch by its whole name; a patch
  // and a revert have fixed words.
  EXPECT_EQ(side_label(git::PausedSide::commit(std::string(40, 'a'))), "aaaaaaa");
  EXPECT_EQ(side_label(git::PausedSide{git::PausedSide::Kind::patch, {}}), "the patch");
  EXPECT_EQ(side_label(git::PausedSide{git::PausedSide::Kind::revert, {}}), "the revert");
}

}  // namespace
}  // namespace vorn::ai::regions
