// The planned-commit engine on real repositories: plans resolved against collected
// units, whole files prepared, hunks renumbered and applied to the index, commits made
// one after another, and the index left safe on every failure.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "git/compose/compose_commit.hpp"
#include "git/run/net_ops.hpp"
#include "git/store/repo.hpp"
#include "git/units/collect.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"
#include "support/recording_git.hpp"

namespace vorn::git::compose_commit {
namespace {

using test::GitRepo;
using test::IsolatedHome;
using test::read_file;
using test::write_file;
using units::CollectedUnits;
namespace fs = std::filesystem;

std::string numbered(int from, int to, const std::string& prefix = "line ") {
  std::string out;
  for (int k = from; k <= to; ++k) out += prefix + std::to_string(k) + "\n";
  return out;
}

// Replaces the whole line "<prefix>N" with the text.
void change_line(std::string& text, int n, const std::string& with, const std::string& prefix = "line ") {
  const std::string line = prefix + std::to_string(n) + "\n";
  // The old line feed goes too: a replacement has to bring its own, and an empty one deletes the
  // line. A number that is not in the text makes replace throw std::out_of_range.
  text.replace(text.find(line), line.size(), with);
}

// ASSERT macros need a void function, so a failed collection is recorded with EXPECT and an empty
// set is returned; the test goes on and has to cope with that.
CollectedUnits collected(const GitRepo& repo) {
  auto set = units::collect(repo.path());
  EXPECT_TRUE(set) << (set ? "" : set.error().message());
  return set ? std::move(*set) : CollectedUnits{};
}

// Without a hunk argument only a whole-file unit matches; a unit made from a hunk needs its index
// within the file, counted from 0.
std::string unit_id(const CollectedUnits& set, const std::string& path, std::optional<std::uint32_t> hunk = std::nullopt) {
  for (const auto& unit : set.units)
    if (set.files[unit.file].path == path && unit.hunk == hunk) return unit.id;
  ADD_FAILURE() << "no unit for " << path;
  return {};
}

// Holds what commit_planned needs besides the plan. The members are initialised in declaration
// order, and registration is obtained from net, so net has to stay declared before it.
struct Engine {
  NetOps net;
  Result<NetRegistration> registration;
  RepositoryPtr repo;
  explicit Engine(const GitRepo& r) : registration(net.begin(OpKey::commit(r.path()))), repo(std::move(*repo::open(r.path()))) {}
  Result<PlanOutcome> commit(const GitRepo& r, const CollectedUnits& set, const std::vector<PlannedCommit>& plan,
                             std::vector<std::string> messages = {}, std::optional<ProfileChoice> profile = {}) {
    // No messages means one made-up message for each planned commit, "commit 0", "commit 1" and so
    // on. A test that wants fewer or more messages than commits passes its own list.
    if (messages.empty())
      for (std::size_t k = 0; k < plan.size(); ++k) messages.push_back("commit " + std::to_string(k) + "\n");
    return commit_planned(r.path(), *registration, *repo, set, plan, messages, profile);
  }
};

PlannedCommit planned(std::vector<std::string> ids) { return PlannedCommit{"s", "", std::move(ids)}; }

// The three hunks change the length of the file by +1, -1 and +2 lines, so a hunk committed out of
// order lands in the right place only if its line numbers follow what is already committed.
TEST(ComposeCommit, HunksOfOneFileInAnyOrderApplyCleanly) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("one", {{"f.txt", numbered(1, 60)}});
  std::string f = numbered(1, 60);
  change_line(f, 5, "five\nextra\n");
  change_line(f, 30, "");
  change_line(f, 55, "fifty-five\nmore\nlines\n");
  write_file(repo.path() / "f.txt", f);
  const CollectedUnits set = collected(repo);
  ASSERT_EQ(set.units.size(), 3u);
  Engine run(repo);
  auto outcome = run.commit(repo, set, {planned({"u1"}), planned({"u3"}), planned({"u2"})});
  ASSERT_TRUE(outcome) << outcome.error().message();
  ASSERT_EQ(outcome->shas.size(), 3u);
  EXPECT_FALSE(outcome->failure);
  EXPECT_EQ((repo.git({"show", "HEAD:f.txt"})), f);
  std::string first = numbered(1, 60);
  change_line(first, 5, "five\nextra\n");
  EXPECT_EQ((repo.git({"show", outcome->shas[0] + ":f.txt"})), first);
  std::string second = first;
  change_line(second, 55, "fifty-five\nmore\nlines\n");
  EXPECT_EQ((repo.git({"show", outcome->shas[1] + ":f.txt"})), second);
  // An empty status means that HEAD, the index and the working tree agree after the last commit,
  // so the index was not left behind at some intermediate state.
  EXPECT_EQ((repo.git({"status", "--porcelain"})), "");
}

TEST(ComposeCommit, HunkPatchOrdersRenumbersAndKeepsContext) {
  IsolatedHome home;
  GitRepo repo;
  const std::string tab = "\tstep ";
  // Only the first line and the closing brace are not indented. Git takes an unindented line that
  // starts with a letter as the heading of a hunk, so the hunk headers carry "int main() {", and
  // "step N" stands on line N + 1.
  std::string base = "int main() {\n" + numbered(1, 80, tab) + "}\n";
  repo.commit("one", {{"f.c", base}});
  std::string f = base;
  change_line(f, 5, "\tfive\n", tab);
  change_line(f, 25, "\ta\n\tb\n", tab);
  change_line(f, 45, "", tab);
  change_line(f, 65, "\tx\n\ty\n\tz\n", tab);
  write_file(repo.path() / "f.c", f);
  const CollectedUnits set = collected(repo);
  ASSERT_EQ(set.files.at(0).hunks.size(), 4u);
  // The ids are given in reverse on purpose: the patch has to list its hunks by position in the
  // file whatever order the plan names them in.
  auto resolved = resolve_units(set, {planned({"u4", "u2"})});
  ASSERT_TRUE(resolved);
  AppliedHunks applied = fresh_applied(set);
  // Marks hunk 0 of file 0 as already applied. It swaps one line for one line, so it shifts
  // nothing that follows.
  applied[0] = {0};
  auto patch = hunk_patch(set, resolved->at(0), applied);
  ASSERT_TRUE(patch) << patch.error().message();
  const std::size_t second = patch->find("@@ -23,7 +23,8 @@ int main() {\n");
  const std::size_t fourth = patch->find("@@ -63,7 +64,9 @@ int main() {\n");
  EXPECT_NE(second, std::string::npos) << *patch;
  EXPECT_NE(fourth, std::string::npos) << *patch;
  EXPECT_LT(second, fourth);

  CollectedUnits broken = set;
  const std::size_t at = broken.files[0].hunks[1].start;
  const std::size_t length = broken.diff.find('\n', at) - at;
  // The header is overwritten with the same number of bytes, because the hunks are found by their
  // offsets in the diff and a change of length would move the later ones.
  broken.diff.replace(at, length, "@@" + std::string(length - 2, 'x'));
  auto malformed = hunk_patch(broken, resolved->at(0), fresh_applied(set));
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().is(ErrorKind::repoRead));
  EXPECT_EQ(malformed.error().text(), "malformed hunk header");

  auto beyond = resolve_units(set, {planned({"u1"})});
  // The file has hunks 0 to 3, so index 7 points past the end. It is written straight into the
  // resolved commit, since resolving ids could not produce it.
  beyond->at(0).hunks[0] = {7};
  auto no_such = hunk_patch(set, beyond->at(0), fresh_applied(set));
  ASSERT_FALSE(no_such);
  EXPECT_TRUE(no_such.error().is(ErrorCode::noSuchHunk));
}

TEST(ComposeCommit, IndexInfoForDeletionsRenamesAndOddPaths) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("one", {{"gone.txt", "g\n"}, {"old.txt", numbered(1, 20)}});
  repo.git({"rm", "-q", "gone.txt"});
  repo.git({"mv", "old.txt", "new.txt"});
  // A tab, a quote and a backslash are characters git would quote in line-based output. The
  // entries checked below end in a NUL, so the path has to appear in them byte for byte.
  const std::string odd = "t\tq\"b\\s.txt";
  write_file(repo.path() / odd, "odd content\n");
  const CollectedUnits set = collected(repo);
  auto resolved = resolve_units(set, {planned({unit_id(set, "gone.txt")}), planned({unit_id(set, "new.txt")}),
                                      planned({unit_id(set, odd)})});
  ASSERT_TRUE(resolved);
  Engine run(repo);
  // stage_units writes its result into the resolved commits: the index_info strings compared below
  // are empty-handed plans until this call has succeeded.
  ASSERT_TRUE(stage_units(repo.path(), *run.repo, set, *resolved));
  // Mode 0 with an id of forty zeros is how update-index --index-info is told to remove a path.
  EXPECT_EQ(resolved->at(0).index_info, "0 " + std::string(40, '0') + "\tgone.txt" + std::string(1, '\0'));
  const std::string old_id = repo.git({"rev-parse", "HEAD:old.txt"}).substr(0, 40);
  // A rename becomes a removal of the old path followed by an entry for the new one. The content
  // did not change, so the blob id of the old file in HEAD is also that of the new one.
  EXPECT_EQ(resolved->at(1).index_info, "0 " + std::string(40, '0') + "\told.txt" + std::string(1, '\0') +
                                            "100644 " + old_id + "\tnew.txt" + std::string(1, '\0'));
  const std::string odd_id = test::git(repo.path(), {"hash-object", "--", odd}).substr(0, 40);
  EXPECT_EQ(resolved->at(2).index_info, "100644 " + odd_id + "\t" + odd + std::string(1, '\0'));

  // The rename's old path taken whole in the same commit is removed once, by its own unit.
  CollectedUnits both = set;
  // Points the rename at gone.txt, so that two units of one commit both call for the removal of
  // the same path.
  for (auto& file : both.files)
    if (file.path == "new.txt") file.old_path = "gone.txt";
  auto together = resolve_units(both, {planned({unit_id(both, "gone.txt"), unit_id(both, "new.txt")})});
  ASSERT_TRUE(stage_units(repo.path(), *run.repo, both, *together));
  EXPECT_EQ(together->at(0).index_info, "0 " + std::string(40, '0') + "\tgone.txt" + std::string(1, '\0') +
                                            "100644 " + old_id + "\tnew.txt" + std::string(1, '\0'));
}

TEST(ComposeCommit, ContentChangedSinceCollectionNeedsTheStagedContent) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("one", {{"base.txt", "b\n"}});
  std::vector<std::string> paths;
  for (int k = 0; k < 200; ++k) {
    // Each path is 156 to 158 bytes long, so the 200 together, with a separator for each, come to
    // 31,690 bytes, far more than one run of git may be given here.
    paths.push_back(std::string(90, 'd') + "/" + std::string(60, 'p') + std::to_string(k) + ".txt");
    write_file(repo.path() / paths.back(), "planned " + std::to_string(k) + "\n");
  }
  repo.git({"add", "-A"});
  const CollectedUnits set = collected(repo);
  ASSERT_EQ(set.units.size(), 200u);
  std::vector<std::string> ids;
  for (const auto& unit : set.units) ids.push_back(unit.id);
  // The files now differ from what was collected, while the index still holds the planned text of
  // each.
  for (std::size_t k = 0; k < paths.size(); ++k) write_file(repo.path() / paths[k], "edited\n");
  // With this flag git takes the file as unchanged without looking at it, so the edit of paths[0]
  // stays invisible to git.
  repo.git({"update-index", "--assume-unchanged", "--", paths[0]});

  {
    test::RecordingGit recording;
    auto path_scope = recording.on_path();
    Engine run(repo);
    auto resolved = resolve_units(set, {planned(ids)});
    auto staged = stage_units(repo.path(), *run.repo, set, *resolved);
    ASSERT_FALSE(staged);
    EXPECT_TRUE(staged.error().is(ErrorKind::staleDiff));
    std::istringstream calls(recording.calls());
    int runs = 0;
    for (std::string line; std::getline(calls, line);) {
      if (line.find(" ls-files -z -s -- ") == std::string::npos) continue;
      ++runs;
      const std::string listed = line.substr(line.find(" -- ") + 4);
      // The 1 stands for the separator after the last path, which the recorded line does not show.
      EXPECT_LE(listed.size() + 1, 8192u) << "paths of one run exceed 8192 bytes";
    }
    // 31,690 bytes in portions of at most 8,192 cannot fit into three runs, which hold 24,576.
    EXPECT_GE(runs, 4);
  }
  // Only the path git is told not to look at, still staged as planned: committed so.
  const std::string planned_id = repo.git({"rev-parse", ":" + paths[0]}).substr(0, 40);
  // -f is needed because the staged text differs from both HEAD and the file, which git rm
  // otherwise refuses even with --cached.
  repo.git({"rm", "-q", "-r", "-f", "--cached", std::string(90, 'd')});
  repo.git({"update-index", "--add", "--cacheinfo", "100644," + planned_id + "," + paths[0]});
  // The flag belongs to the index entry and went away with it, so it has to be set again on the
  // new one.
  repo.git({"update-index", "--assume-unchanged", "--", paths[0]});
  Engine run(repo);
  auto outcome = run.commit(repo, set, {planned({ids[0]})});
  ASSERT_TRUE(outcome) << outcome.error().message();
  ASSERT_EQ(outcome->shas.size(), 1u);
  // The commit holds the staged text although the file on disk reads "edited".
  EXPECT_EQ((repo.git({"show", "HEAD:" + paths[0]})), "planned 0\n");
}

TEST(ComposeCommit, StaleAndUnusableWholeFiles) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("one", {{"a.txt", "a\n"}});
  write_file(repo.path() / "link", "plain\n");
  const CollectedUnits set = collected(repo);
  // create_symlink fails when the path exists, so the plain file has to go first. The type of the
  // path then differs from the collected one, which counts as a stale diff.
  fs::remove(repo.path() / "link");
  fs::create_symlink("a.txt", repo.path() / "link");
  Engine run(repo);
  auto resolved = resolve_units(set, {planned({unit_id(set, "link")})});
  auto staged = stage_units(repo.path(), *run.repo, set, *resolved);
  ASSERT_FALSE(staged);
  EXPECT_TRUE(staged.error().is(ErrorKind::staleDiff));

  // Built by hand: a submodule entry whose commit id is all zeros, which staging has to refuse
  // instead of writing it to the index.
  CollectedUnits gitlink;
  gitlink.files.push_back(units::UnitFile{"sub", {}, {}, {}, units::NewSide::gitlink(std::string(40, '0')), 0, 0, false});
  gitlink.units.push_back(units::ChangeUnit{"u1", std::nullopt, "k", 0});
  auto unknown = resolve_units(gitlink, {planned({"u1"})});
  auto refused = stage_units(repo.path(), *run.repo, gitlink, *unknown);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::repoRead));
  EXPECT_EQ(refused.error().text(), "a submodule's commit is unknown");
}

TEST(ComposeCommit, UnknownIdWritesNothingAndMessagesBoundTheRun) {
  IsolatedHome home;
  GitRepo repo;
  const std::string head = repo.commit("one", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  write_file(repo.path() / "a.txt", "A\n");
  write_file(repo.path() / "b.txt", "B\n");
  repo.git({"add", "b.txt"});
  const CollectedUnits set = collected(repo);
  Engine run(repo);
  // The bad id sits in the last of three commits, yet the first two are not made either: ids are
  // resolved for the whole plan before anything is written, and b.txt stays staged as it was.
  auto refused = run.commit(repo, set, {planned({"u1"}), planned({"u2"}), planned({"u9"})});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorCode::noSuchChange));
  EXPECT_EQ(repo.head(), head);
  EXPECT_EQ((repo.git({"diff", "--cached", "--name-only"})), "b.txt\n");

  // Two commits are planned but there is one message, so the run ends after the first.
  auto one = run.commit(repo, set, {planned({"u1"}), planned({"u2"})}, {"only\n"});
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(one->shas.size(), 1u);
  EXPECT_EQ((repo.git({"log", "--format=%s", head + "..HEAD"})), "only\n");

  // The changes are collected anew because a.txt is committed by now, and u1 therefore names the
  // change of b.txt. The two surplus messages are ignored.
  auto more = run.commit(repo, collected(repo), {planned({"u1"})}, {"b\n", "extra\n", "more\n"});
  ASSERT_TRUE(more) << more.error().message();
  EXPECT_EQ(more->shas.size(), 1u);
  EXPECT_EQ((repo.git({"log", "--format=%s", head + "..HEAD"})), "b\nonly\n");
}

TEST(ComposeCommit, ProfileForOneCommitAndHookFailureOnTheSecond) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("one", {{"a.txt", "a\n"}, {"b.txt", "b\n"}, {"c.txt", "c\n"}});
  for (std::string name : {"a.txt", "b.txt", "c.txt"}) write_file(repo.path() / name, name + " changed\n");
  // Kept beside the repository, not in it, so that it is not collected as a new file and the ids
  // u1 to u3 stay with the three changed files.
  const fs::path profile = repo.path().parent_path() / "profile.gitconfig";
  write_file(profile, "[user]\n\temail = profile@example.com\n");
  const CollectedUnits set = collected(repo);
  Engine run(repo);
  auto outcome = run.commit(repo, set, {planned({"u1"}), planned({"u2"}), planned({"u3"})}, {},
                            ProfileChoice{profile.string(), 1});
  ASSERT_TRUE(outcome) << outcome.error().message();
  ASSERT_EQ(outcome->shas.size(), 3u);
  const std::string emails = repo.git({"log", "-3", "--format=%ae"});
  EXPECT_NE(emails.find("profile@example.com"), std::string::npos);
  EXPECT_EQ((repo.git({"log", "-1", "--format=%ae", outcome->shas[1]})), "profile@example.com\n");
  EXPECT_NE((repo.git({"log", "-1", "--format=%ae", outcome->shas[0]})), "profile@example.com\n");
  EXPECT_NE((repo.git({"log", "-1", "--format=%ae", outcome->shas[2]})), "profile@example.com\n");

  for (std::string name : {"a.txt", "b.txt"}) write_file(repo.path() / name, name + " again\n");
  const fs::path marker = repo.path().parent_path() / "hook-ran";
  // The first run finds no marker, creates it and lets the commit pass; the second finds it,
  // prints to stderr and fails.
  test::write_script(repo.path() / ".git" / "hooks" / "pre-commit",
                     "if [ -f '" + marker.string() + "' ]; then echo 'second refused' >&2; exit 1; fi\ntouch '" +
                         marker.string() + "'\n");
  const CollectedUnits again = collected(repo);
  auto hooked = run.commit(repo, again, {planned({"u1"}), planned({"u2"})});
  // A failure after the run has begun is not an error result: the outcome still lists the commits
  // made and tells in failure which one stopped it, counted from 0.
  ASSERT_TRUE(hooked) << hooked.error().message();
  ASSERT_EQ(hooked->shas.size(), 1u);
  ASSERT_TRUE(hooked->failure);
  EXPECT_EQ(hooked->failure->at, 1u);
  EXPECT_EQ(hooked->failure->kind, VornErrorKind(ErrorKind::hookFailed));
  EXPECT_EQ(hooked->failure->detail, "second refused");
  // b.txt had been staged for the refused commit, so an empty list proves that it was taken out of
  // the index again.
  EXPECT_EQ((repo.git({"diff", "--cached", "--name-only"})), "");
  EXPECT_EQ((repo.git({"show", "HEAD:a.txt"})), "a.txt again\n");
}

TEST(ComposeCommit, ARefusedHunkPatchLeavesTheIndexAtHead) {
  IsolatedHome home;
  GitRepo repo;
  const std::string head = repo.commit("one", {{"f.txt", numbered(1, 10)}});
  std::string f = numbered(1, 10);
  change_line(f, 5, "five\n");
  write_file(repo.path() / "f.txt", f);
  repo.git({"add", "f.txt"});
  CollectedUnits set = collected(repo);
  const auto& hunk = set.files.at(0).hunks.at(0);
  const std::size_t context = set.diff.find(" line 4\n", hunk.start);
  // Changes a context line of the collected diff, not of the file, so git finds no match and
  // refuses the patch. Both texts are 8 bytes long, which keeps the offsets into the diff valid.
  set.diff.replace(context, 8, " LINE 4\n");
  Engine run(repo);
  auto outcome = run.commit(repo, set, {planned({"u1"})});
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_TRUE(outcome->shas.empty());
  ASSERT_TRUE(outcome->failure);
  EXPECT_EQ(outcome->failure->at, 0u);
  EXPECT_EQ(outcome->failure->kind, VornErrorKind(ErrorKind::git));
  EXPECT_EQ(repo.head(), head);
  // The test itself staged f.txt before the run; that is gone from the index too, since a failed
  // run leaves the index at HEAD.
  EXPECT_EQ((repo.git({"diff", "--cached", "--name-only"})), "");
}

TEST(ComposeCommit, TheFirstResetRefusesToLoseStagedOnlyContent) {
  IsolatedHome home;
  GitRepo repo;
  const std::string head = repo.commit("one", {{"a", "O\n"}, {"f.txt", numbered(1, 40)}});
  write_file(repo.path() / "a", "A\n");
  repo.git({"add", "a"});
  // Three versions now exist: "O" in HEAD, "A" only in the index and "B" on disk. Resetting the
  // index would destroy "A", so the run has to stop before it.
  write_file(repo.path() / "a", "B\n");
  CollectedUnits set = collected(repo);
  Engine run(repo);
  auto refused = run.commit(repo, set, {planned({unit_id(set, "a", 0)})});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::localChanges)) << refused.error().message();
  EXPECT_EQ((repo.git({"show", ":a"})), "A\n");
  EXPECT_EQ(repo.head(), head);

  repo.git({"checkout", "-q", "HEAD", "--", "a"});
  write_file(repo.path() / "n.txt", "new\n");
  repo.git({"add", "n.txt"});
  // The index now holds the only copy of n.txt. The plan below concerns f.txt alone and is still
  // refused, because the reset would affect the whole index.
  fs::remove(repo.path() / "n.txt");
  std::string f = numbered(1, 40);
  change_line(f, 3, "three\n");
  write_file(repo.path() / "f.txt", f);
  set = collected(repo);
  refused = run.commit(repo, set, {planned({unit_id(set, "f.txt", 0)})});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::localChanges));
  EXPECT_EQ((repo.git({"show", ":n.txt"})), "new\n");
  EXPECT_EQ(repo.head(), head);

  repo.git({"rm", "-q", "--cached", "n.txt"});
  std::string staged_first = numbered(1, 40);
  change_line(staged_first, 3, "three\n");
  write_file(repo.path() / "f.txt", staged_first);
  repo.git({"add", "f.txt"});
  change_line(f, 35, "thirty-five\n");
  write_file(repo.path() / "f.txt", f);
  set = collected(repo);
  ASSERT_EQ(set.units.size(), 2u);
  auto outcome = run.commit(repo, set, {planned({unit_id(set, "f.txt", 1)})});
  ASSERT_TRUE(outcome) << outcome.error().message();
  ASSERT_EQ(outcome->shas.size(), 1u);
  std::string only_second = numbered(1, 40);
  change_line(only_second, 35, "thirty-five\n");
  EXPECT_EQ((repo.git({"show", "HEAD:f.txt"})), only_second);
  EXPECT_EQ(read_file(repo.path() / "f.txt"), f);
}

}  // namespace
}  // namespace vorn::git::compose_commit
