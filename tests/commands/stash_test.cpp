// The stash list and the stash commands through vorn-harness on real repositories,
// with a recording git wrapper first on PATH where the words git received matter.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/recording_git.hpp"

namespace vorn::test {
namespace stash_harness {

using nlohmann::json;

// Exercises listing, saving, applying, dropping and undoing stashes through the harness, and
// checks the answers against what git itself then reports. The small builders shape the arguments,
// Stashing makes a repository and puts edits into a stash, and ConflictedPop builds on it for the
// undo tests. Where a test uses RecordingGit, that object comes before the harness, whose
// environment is taken from it, and clearing the record before a step limits later checks to the
// calls made since. trimmed cuts the final newlines off git's output so ids can be compared and
// passed on.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

json with_req(const GitRepo& repo, const json& req) { return {{"path", repo.path().string()}, {"req", req}}; }
json apply_req(const GitRepo& repo, const std::string& sha, bool pop) {
  return with_req(repo, {{"sha", sha}, {"pop", pop}});
}
json drop_req(const GitRepo& repo, const std::string& sha) { return {{"path", repo.path().string()}, {"sha", sha}}; }
json path_only(const GitRepo& repo) { return {{"path", repo.path().string()}}; }

std::string stash_top(const GitRepo& repo) { return trimmed(repo.git({"rev-parse", "refs/stash"})); }
// Full ids, newest first, one to a line: a single entry reads as its id plus a newline, and no
// entries as an empty string.
std::string stash_list(const GitRepo& repo) { return repo.git({"stash", "list", "--format=%H"}); }

// A repository whose a.txt and b.txt are committed.
struct Stashing {
  GitRepo repo;
  std::string path = repo.path().string();
  std::string base;
  Stashing() { base = repo.commit("base", {{"a.txt", "a\n"}, {"b.txt", "b\n"}}); }
  // A stash of the edits, untracked files included; its id.
  std::string stash(const std::map<std::string, std::string>& files) {
    for (const auto& [name, content] : files) write_file(repo.path() / name, content);
    // Nothing is added here, so the edits are stashed as unstaged ones unless the caller staged
    // some first. The push also puts the work tree back to HEAD, which lets a test commit or edit
    // the same files next.
    repo.git({"stash", "push", "-q", "--include-untracked"});
    return stash_top(repo);
  }
  // side starts before main's change, and both then rewrite the only line of a.txt, so the merge
  // has to stop in a conflict. It ends on side with the merge unfinished. A failed ASSERT leaves
  // only this helper, not the calling test.
  void pause_a_merge() {
    repo.branch("side");
    repo.commit("main change", {{"a.txt", "main\n"}});
    repo.checkout("side");
    repo.commit("side change", {{"a.txt", "side\n"}});
    ASSERT_NE(repo.try_git({"merge", "main"}).status, 0);
  }
};

TEST(StashListHarness, EntriesAsGitWroteThem) {
  IsolatedHome home;
  Stashing s;
  HarnessProcess h;
  EXPECT_EQ(h.raw_ok(h.call("list_stashes", path_only(s.repo))), "[]");

  write_file(s.repo.path() / "a.txt", "one\n");
  s.repo.git({"stash", "push", "-q"});
  write_file(s.repo.path() / "a.txt", "two\n");
  s.repo.git({"stash", "push", "-q", "-m", "note: with a colon"});
  s.repo.git({"checkout", "-q", "--detach"});
  write_file(s.repo.path() / "a.txt", "three\n");
  s.repo.git({"stash", "push", "-q", "-m", "detached"});
  write_file(s.repo.path() / "a.txt", "four\n");
  // create makes the stash commit without listing it or touching the work tree, and store lists it
  // under the message exactly as given. That is how an entry comes to have no branch prefix; the
  // checkout after it removes the edit that create left behind.
  const std::string plain = trimmed(s.repo.git({"stash", "create"}));
  s.repo.git({"stash", "store", "-m", "no colon here", plain});
  s.repo.git({"checkout", "-q", "--", "a.txt"});

  // Compared as text first, because parsing into json sorts the keys and would hide a change in
  // their order.
  const std::string raw = h.raw_ok(h.call("list_stashes", path_only(s.repo)));
  const std::string short_base = trimmed(s.repo.git({"rev-parse", "--short", s.base}));
  const std::string time = trimmed(s.repo.git({"log", "-1", "--format=%ct", "refs/stash"}));
  // Keys in their order, as the page reads them.
  EXPECT_TRUE(raw.starts_with("[{\"sha\":\"" + plain +
                              "\",\"index\":0,\"message\":\"no colon here\",\"summary\":\"no colon here\","
                              "\"branch\":null,\"parent\":\"" +
                              s.base + "\",\"time\":" + time + "},{"))
      << raw;
  json list = json::parse(raw);
  ASSERT_EQ(list.size(), 4u);
  const json first = {{"sha", plain},          {"index", 0},      {"message", "no colon here"},
                      {"summary", "no colon here"}, {"branch", nullptr}, {"parent", s.base},
                      {"time", std::stoll(time)}};
  EXPECT_EQ(list[0], first);
  // Git writes (no branch) for a detached HEAD; the answer turns that into a null branch and still
  // cuts the prefix off the summary.
  EXPECT_EQ(list[1]["message"], "On (no branch): detached");
  EXPECT_TRUE(list[1]["branch"].is_null());
  EXPECT_EQ(list[1]["summary"], "detached");
  // The full message is "On main: note: with a colon"; just the "On main: " part is cut, and the
  // colon the user typed stays.
  EXPECT_EQ(list[2]["summary"], "note: with a colon");
  EXPECT_EQ(list[2]["branch"], "main");
  EXPECT_EQ(list[3]["message"], "WIP on main: " + short_base + " base");
  EXPECT_EQ(list[3]["summary"], "");
  EXPECT_EQ(list[3]["branch"], "main");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list[i]["index"], i);

  // Dropping the newest shifts the others; an entry is dropped by its id wherever it is.
  const std::string second = list[2]["sha"];
  h.ok(h.call("stash_drop", drop_req(s.repo, plain)));
  // This entry stood at index 2 and moved to 1 with the first drop. Going by the old index would
  // hit the WIP entry, which has to survive.
  h.ok(h.call("stash_drop", drop_req(s.repo, second)));
  json after = h.ok(h.call("list_stashes", path_only(s.repo)));
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]["sha"], list[1]["sha"]);
  EXPECT_EQ(after[0]["index"], 0);
  EXPECT_EQ(after[1]["sha"], list[3]["sha"]);
  EXPECT_EQ(after[1]["index"], 1);
}

TEST(StashSaveHarness, MessagesPathsAndRefusals) {
  IsolatedHome home;
  Stashing s;
  RecordingGit git;
  HarnessProcess h(git.env());
  const std::string at = "-C " + s.path + " ";

  EXPECT_EQ(h.err(h.call("stash_save", with_req(s.repo, {{"message", "  "}})))["kind"], "nothingToStash");
  EXPECT_EQ(h.err(h.call("stash_files", with_req(s.repo, {{"paths", {"a.txt"}}})))["kind"], "nothingToStash");
  // The refusals up to the repo_calls check must not run git on the repository at all, so anything
  // recorded for the two refusals above is dropped.
  git.clear();
  // The length is spelled out because a plain literal would stop at the NUL and send just a.
  EXPECT_EQ(h.err(h.call("stash_save", with_req(s.repo, {{"message", std::string("a\0b", 3)}})))["kind"],
            "nulInMessage");
  EXPECT_EQ(h.err(h.call("stash_files", with_req(s.repo, {{"paths", json::array()}})))["kind"], "noPaths");
  EXPECT_EQ(h.err(h.call("stash_files", with_req(s.repo, {{"paths", {"./a.txt"}}})))["kind"], "pathOutsideRepo");
  EXPECT_EQ(h.err(h.call("stash_files", with_req(s.repo, {{"paths", {"a.txt", "x//b.txt"}}})))["kind"],
            "pathOutsideRepo");
  EXPECT_EQ(git.repo_calls(), "");

  // A blank message is none; a message with blanks goes to git as given.
  write_file(s.repo.path() / "a.txt", "edit\n");
  json blank = h.ok(h.call("stash_save", with_req(s.repo, {{"message", " \t "}})));
  EXPECT_TRUE(git.ran(at + "stash push --include-untracked")) << git.calls();
  EXPECT_TRUE(blank["keptStash"].is_null());
  EXPECT_EQ(blank["status"]["unstaged"], json::array());
  // "WIP on main: " is 13 characters with its last blank; the rest, the commit's short id and
  // subject, is not compared.
  EXPECT_EQ(trimmed(s.repo.git({"log", "-g", "-1", "--format=%gs", "refs/stash"})).substr(0, 13), "WIP on main: ");
  write_file(s.repo.path() / "new.txt", "new\n");
  h.ok(h.call("stash_save", with_req(s.repo, {{"message", " spaced "}})));
  // Two blanks follow -m: the first parts the words in the record and the second belongs to the
  // message, which also ends in one.
  EXPECT_TRUE(git.ran(at + "stash push --include-untracked -m  spaced ")) << git.calls();
  EXPECT_FALSE(fs::exists(s.repo.path() / "new.txt"));
  write_file(s.repo.path() / "b.txt", "edit\n");
  h.ok(h.call("stash_save", with_req(s.repo, json::object())));
  EXPECT_EQ(h.err(h.call("stash_save", with_req(s.repo, json::object())))["kind"], "nothingToStash");

  // Only the named paths are stashed, an untracked one too.
  write_file(s.repo.path() / "a.txt", "a stashed\n");
  write_file(s.repo.path() / "b.txt", "b kept\n");
  write_file(s.repo.path() / "c d.txt", "untracked\n");
  git.clear();
  json some = h.ok(h.call("stash_files", with_req(s.repo, {{"paths", {"a.txt", "c d.txt"}}})));
  // The paths travel on standard input, parted by NULs, so the record shows none of them and a
  // blank in a name does no harm. Literal pathspecs keep a name from being read as a pattern.
  EXPECT_TRUE(git.ran(at + "--literal-pathspecs stash push --include-untracked --pathspec-from-file=- "
                           "--pathspec-file-nul"))
      << git.calls();
  EXPECT_EQ(read_file(s.repo.path() / "a.txt"), "a\n");
  EXPECT_EQ(read_file(s.repo.path() / "b.txt"), "b kept\n");
  EXPECT_FALSE(fs::exists(s.repo.path() / "c d.txt"));
  EXPECT_EQ(some["status"]["unstaged"][0]["path"], "b.txt");
  // Git keeps stashed untracked files in a separate parent commit, so c d.txt does not show here.
  // b.txt would, had its edit been stashed.
  EXPECT_EQ(s.repo.git({"show", "--format=", "--name-only", "refs/stash"}), "a.txt\n");
}

TEST(StashApplyHarness, CleanPopAndApply) {
  IsolatedHome home;
  Stashing s;
  const std::string sha = s.stash({{"a.txt", "stashed\n"}});
  RecordingGit git;
  HarnessProcess h(git.env());

  json applied = h.ok(h.call("stash_apply", apply_req(s.repo, sha, false)));
  EXPECT_TRUE(git.ran("-C " + s.path + " stash apply --index stash@{0}")) << git.calls();
  EXPECT_TRUE(applied["keptStash"].is_null());
  EXPECT_EQ(stash_list(s.repo), sha + "\n");
  EXPECT_EQ(read_file(s.repo.path() / "a.txt"), "stashed\n");

  // Apply left the edit in a.txt; unless it is cleared, the pop would meet local changes in the
  // way.
  s.repo.git({"checkout", "--", "a.txt"});
  json popped = h.ok(h.call("stash_apply", apply_req(s.repo, sha, true)));
  EXPECT_TRUE(git.ran("-C " + s.path + " stash pop --index stash@{0}")) << git.calls();
  EXPECT_TRUE(popped["keptStash"].is_null());
  EXPECT_EQ(stash_list(s.repo), "");
  EXPECT_EQ(popped["status"]["unstaged"][0]["path"], "a.txt");
}

TEST(StashApplyHarness, FailingRowsKeepTheEntry) {
  IsolatedHome home;
  RecordingGit git;
  HarnessProcess h(git.env());

  {  // A conflict: success with the conflicts shown and the stash kept.
    Stashing s;
    const std::string sha = s.stash({{"a.txt", "stashed\n"}});
    // From the common a, the stash says stashed and HEAD now says head on the same line, so the
    // two cannot merge.
    s.repo.commit("head", {{"a.txt", "head\n"}});
    json conflict = h.ok(h.call("stash_apply", apply_req(s.repo, sha, true)));
    EXPECT_EQ(conflict["keptStash"], sha);
    EXPECT_EQ(conflict["status"]["conflicted"][0]["path"], "a.txt");
    EXPECT_EQ(stash_list(s.repo), sha + "\n");
  }
  {  // The stash's index no longer applies: once more without --index.
    Stashing s;
    write_file(s.repo.path() / "a.txt", "1\n2\n3\n4\n5\n");
    s.repo.commit("lines");
    write_file(s.repo.path() / "a.txt", "1x\n2\n3\n4\n5\n");
    s.repo.git({"add", "a.txt"});
    const std::string sha = s.stash({{"a.txt", "1x\n2\n3\n4\n5y\n"}});
    s.repo.commit("head", {{"a.txt", "1z\n2\n3\n4\n5\n"}});
    git.clear();
    json retried = h.ok(h.call("stash_apply", apply_req(s.repo, sha, true)));
    EXPECT_TRUE(git.ran("-C " + s.path + " stash pop --index stash@{0}")) << git.calls();
    EXPECT_TRUE(git.ran("-C " + s.path + " stash pop stash@{0}")) << git.calls();
    EXPECT_EQ(retried["keptStash"], sha);
    EXPECT_EQ(retried["status"]["conflicted"][0]["path"], "a.txt");
    EXPECT_EQ(stash_list(s.repo), sha + "\n");
  }
  {  // An untracked file of the stash already exists.
    Stashing s;
    const std::string sha = s.stash({{"u.txt", "from stash\n"}});
    // Git does not overwrite an untracked file that is already there, so the pop fails; the answer
    // is still ok, with the stash named as kept.
    write_file(s.repo.path() / "u.txt", "mine\n");
    json exists = h.ok(h.call("stash_apply", apply_req(s.repo, sha, true)));
    EXPECT_EQ(exists["keptStash"], sha);
    EXPECT_EQ(read_file(s.repo.path() / "u.txt"), "mine\n");
    EXPECT_EQ(stash_list(s.repo), sha + "\n");
  }
  {  // Local changes in the way, the stash with untracked files: they came back, kept.
    Stashing s;
    const std::string sha = s.stash({{"a.txt", "stashed\n"}, {"u.txt", "u\n"}});
    write_file(s.repo.path() / "a.txt", "mine\n");
    json kept = h.ok(h.call("stash_apply", apply_req(s.repo, sha, true)));
    EXPECT_EQ(kept["keptStash"], sha);
    EXPECT_EQ(read_file(s.repo.path() / "a.txt"), "mine\n");
    EXPECT_EQ(stash_list(s.repo), sha + "\n");
  }
  {  // Local changes in the way, no untracked files: refused.
    Stashing s;
    const std::string sha = s.stash({{"a.txt", "stashed\n"}});
    write_file(s.repo.path() / "a.txt", "mine\n");
    // The set-up differs from the block above by the missing u.txt, and that turns the answer from
    // a kept stash into an error. Either way the user's edit and the entry stay.
    EXPECT_EQ(h.err(h.call("stash_apply", apply_req(s.repo, sha, true)))["kind"], "localChanges");
    EXPECT_EQ(read_file(s.repo.path() / "a.txt"), "mine\n");
    EXPECT_EQ(stash_list(s.repo), sha + "\n");
  }
}

// git's stash exits 1 without a word when another process holds the index lock.
TEST(StashSaveHarness, AHeldIndexLockAnswersBusy) {
  IsolatedHome home;
  Stashing s;
  s.repo.branch("other");
  write_file(s.repo.path() / "a.txt", "edit\n");
  write_file(s.repo.path() / ".git/index.lock", "");
  HarnessProcess h;
  EXPECT_EQ(h.err(h.call("stash_save", with_req(s.repo, json::object())))["kind"], "repoBusy");
  // A checkout asked to stash first runs into the same lock and must neither lose the edit nor
  // leave an entry.
  const json checkout = {{"target", {{"kind", "local"}, {"name", "other"}}}, {"stash", true}};
  EXPECT_EQ(h.err(h.call("checkout", with_req(s.repo, checkout)))["kind"], "repoBusy");
  EXPECT_EQ(read_file(s.repo.path() / "a.txt"), "edit\n");
  EXPECT_EQ(stash_list(s.repo), "");
  EXPECT_EQ(h.finish(), 0);
}

TEST(StashApplyHarness, UnknownIdsAndABusyRepositoryAreRefused) {
  IsolatedHome home;
  Stashing s;
  const std::string sha = s.stash({{"b.txt", "stashed\n"}});
  RecordingGit git;
  HarnessProcess h(git.env());
  std::string upper = sha;
  // toupper is undefined for most negative values, hence the cast. The id keeps its length and
  // digits, so letter case alone makes it malformed.
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(h.err(h.call("stash_apply", apply_req(s.repo, upper, true)))["kind"], "malformedSha");
  EXPECT_EQ(h.err(h.call("stash_drop", drop_req(s.repo, upper)))["kind"], "malformedSha");
  // base is a real commit and a well-formed id, but no stash entry; the commands look in the stash
  // list rather than accept any commit.
  json ordinary = h.err(h.call("stash_apply", apply_req(s.repo, s.base, false)));
  EXPECT_EQ(ordinary["kind"], "unknownCommit");
  EXPECT_EQ(h.err(h.call("stash_drop", drop_req(s.repo, s.base)))["kind"], "unknownCommit");
  EXPECT_EQ(git.repo_calls(), "");

  s.pause_a_merge();
  write_file(s.repo.path() / "new.txt", "new\n");
  git.clear();
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"stash_save", with_req(s.repo, json::object())},
           {"stash_files", with_req(s.repo, {{"paths", {"new.txt"}}})},
           {"stash_apply", apply_req(s.repo, sha, true)},
           {"stash_drop", drop_req(s.repo, sha)}})
    EXPECT_EQ(h.err(h.call(command, args))["kind"], "operationInProgress") << command;
  EXPECT_EQ(git.repo_calls(), "");
  EXPECT_EQ(stash_list(s.repo), sha + "\n");
}

// A stash that changes b.txt (which HEAD then changes too) and e.txt, with untracked
// files, popped into a conflict on b.txt.
struct ConflictedPop {
  Stashing s;
  std::string sha;
  explicit ConflictedPop(const std::map<std::string, std::string>& untracked = {{"u.txt", "u\n"}}) {
    // e.txt has to be committed before the stash, or it would be stashed as an untracked file
    // instead of a change to merge.
    s.repo.commit("e", {{"e.txt", "e\n"}});
    std::map<std::string, std::string> files = untracked;
    files["b.txt"] = "stashed b\n";
    files["e.txt"] = "stashed e\n";
    sha = s.stash(files);
    // b.txt went from b to stashed b in the stash and to head b here, so it conflicts, while e.txt
    // merges cleanly.
    s.repo.commit("head b", {{"b.txt", "head b\n"}});
  }
  // Separate from the constructor, which lets a test stage or edit files before the pop. Its
  // ASSERTs end only this function.
  void pop(HarnessProcess& h) {
    json popped = h.ok(h.call("stash_apply", apply_req(s.repo, sha, true)));
    ASSERT_EQ(popped["keptStash"], sha);
    ASSERT_EQ(popped["status"]["conflicted"][0]["path"], "b.txt");
  }
};

TEST(RestorePopHarness, OnlyWhatThePopWroteGoesBack) {
  IsolatedHome home;
  ConflictedPop t;
  GitRepo& repo = t.s.repo;
  // Staged before the pop: an edit and a new file; unstaged: an edit of a file the
  // stash does not touch.
  repo.commit("c", {{"c.txt", "c\n"}});
  write_file(repo.path() / "a.txt", "staged a\n");
  repo.git({"add", "a.txt"});
  write_file(repo.path() / "d.txt", "new d\n");
  repo.git({"add", "d.txt"});
  write_file(repo.path() / "c.txt", "unstaged c\n");
  HarnessProcess h;
  t.pop(h);
  ASSERT_EQ(read_file(repo.path() / "u.txt"), "u\n");

  json undone = h.ok(h.call("restore_pop", with_req(repo, {{"stash", t.sha}})));
  EXPECT_TRUE(undone["keptStash"].is_null());
  EXPECT_EQ(undone["status"]["conflicted"], json::array());
  // Neither b.txt nor e.txt may show up: the pop's own changes have left the index, while what was
  // staged before is still staged.
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-status"}), "M\ta.txt\nA\td.txt\n");
  EXPECT_EQ(repo.git({"show", ":a.txt"}), "staged a\n");
  EXPECT_EQ(repo.git({"show", ":d.txt"}), "new d\n");
  EXPECT_EQ(read_file(repo.path() / "d.txt"), "new d\n");
  EXPECT_EQ(repo.git({"diff", "--name-only"}), "c.txt\n");
  EXPECT_EQ(read_file(repo.path() / "c.txt"), "unstaged c\n");
  EXPECT_EQ(read_file(repo.path() / "b.txt"), "head b\n");
  EXPECT_EQ(read_file(repo.path() / "e.txt"), "e\n");
  EXPECT_FALSE(fs::exists(repo.path() / "u.txt"));
  EXPECT_EQ(stash_list(repo), t.sha + "\n");
}

TEST(RestorePopHarness, UntrackedFilesTheUserTookOverStay) {
  IsolatedHome home;
  ConflictedPop t({{"u1.txt", "u1\n"}, {"u2.txt", "u2\n"}, {"u3.txt", "u3\n"}});
  GitRepo& repo = t.s.repo;
  HarnessProcess h;
  t.pop(h);
  write_file(repo.path() / "u1.txt", "edited\n");
  // The content still equals the stash's; being staged is enough to count the file as the user's.
  // u1.txt counts by its edit, and u3.txt, left as the pop wrote it, is removed.
  repo.git({"add", "u2.txt"});
  h.ok(h.call("restore_pop", with_req(repo, {{"stash", t.sha}})));
  EXPECT_EQ(read_file(repo.path() / "u1.txt"), "edited\n");
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "u2.txt\n");
  EXPECT_TRUE(fs::exists(repo.path() / "u2.txt"));
  EXPECT_FALSE(fs::exists(repo.path() / "u3.txt"));
}

TEST(RestorePopHarness, WithoutAListedStashOnlyTheConflictsGoBack) {
  IsolatedHome home;
  HarnessProcess h;
  // Two ways to have no usable stash: false sends null although the entry is still listed, true
  // sends the id of an entry dropped meanwhile. The second is not refused, unlike an unlisted id
  // given to stash_drop.
  for (bool dropped : {false, true}) {
    ConflictedPop t;
    GitRepo& repo = t.s.repo;
    t.pop(h);
    json stash = nullptr;
    if (dropped) {
      repo.git({"stash", "drop", "-q"});
      stash = t.sha;
    }
    json undone = h.ok(h.call("restore_pop", with_req(repo, {{"stash", stash}})));
    EXPECT_EQ(undone["status"]["conflicted"], json::array()) << dropped;
    EXPECT_EQ(read_file(repo.path() / "b.txt"), "head b\n") << dropped;
    EXPECT_EQ(read_file(repo.path() / "u.txt"), "u\n") << dropped;
    // e.txt's clean merge is not known to be the pop's without the stash.
    EXPECT_EQ(read_file(repo.path() / "e.txt"), "stashed e\n") << dropped;
  }
}

TEST(RestorePopHarness, RefusalsChangeNothing) {
  IsolatedHome home;
  RecordingGit git;
  HarnessProcess h(git.env());
  {  // A file the pop wrote cleanly was edited since: refused before any change.
    ConflictedPop t;
    GitRepo& repo = t.s.repo;
    t.pop(h);
    write_file(repo.path() / "e.txt", "edited after the pop\n");
    EXPECT_EQ(h.err(h.call("restore_pop", with_req(repo, {{"stash", t.sha}})))["kind"], "localChanges");
    EXPECT_EQ(read_file(repo.path() / "e.txt"), "edited after the pop\n");
    // b.txt is still unmerged, so the refusal came before any part of the undo.
    EXPECT_NE(repo.git({"diff", "--name-only", "--diff-filter=U"}), "");
    EXPECT_TRUE(fs::exists(repo.path() / "u.txt"));

    // Once resolved there is nothing to undo.
    write_file(repo.path() / "b.txt", "resolved\n");
    repo.git({"add", "b.txt"});
    git.clear();
    EXPECT_EQ(h.err(h.call("restore_pop", with_req(repo, {{"stash", t.sha}})))["kind"], "noConflictsToUndo");
    EXPECT_EQ(git.repo_calls(), "");
    EXPECT_EQ(read_file(repo.path() / "b.txt"), "resolved\n");
    EXPECT_EQ(h.err(h.call("restore_pop", with_req(repo, {{"stash", "ABC"}})))["kind"], "malformedSha");
  }
  {
    // A paused merge has conflicts too, but they are not a pop's; MERGE_HEAD must survive so the
    // user can finish the merge.
    Stashing s;
    s.pause_a_merge();
    git.clear();
    EXPECT_EQ(h.err(h.call("restore_pop", with_req(s.repo, json::object())))["kind"], "operationInProgress");
    EXPECT_EQ(git.repo_calls(), "");
    EXPECT_TRUE(fs::exists(s.repo.path() / ".git/MERGE_HEAD"));
  }
}

// A malformed request is refused before the path is looked at; a sound one on a path
// that is no repository (missing, or a plain folder) is `notARepo`.
TEST(StashSaveHarness, RequestRefusalsComeBeforeTheRepository) {
  IsolatedHome home;
  TempDir plain;
  // Forty hex digits: well-formed, though it names nothing here.
  const std::string sha(40, 'a');
  // args leaves the path out; the loop below adds it, so each case runs against both folders.
  struct Case {
    const char* command;
    json args;
    const char* kind;
  };
  const std::vector<Case> cases = {
      {"stash_save", {{"req", {{"message", std::string("a\0b", 3)}}}}, "nulInMessage"},
      {"stash_save", {{"req", json::object()}}, "notARepo"},
      {"stash_files", {{"req", {{"paths", json::array()}}}}, "noPaths"},
      {"stash_files", {{"req", {{"paths", {"../x"}}}}}, "pathOutsideRepo"},
      {"stash_files", {{"req", {{"paths", {"a.txt"}}}}}, "notARepo"},
      {"stash_apply", {{"req", {{"sha", "ABC"}, {"pop", true}}}}, "malformedSha"},
      {"stash_apply", {{"req", {{"sha", sha}, {"pop", true}}}}, "notARepo"},
      {"stash_drop", {{"sha", "ABC"}}, "malformedSha"},
      {"stash_drop", {{"sha", sha}}, "notARepo"},
      {"restore_pop", {{"req", {{"stash", "ABC"}}}}, "malformedSha"},
      {"restore_pop", {{"req", {{"stash", sha}}}}, "notARepo"},
  };
  HarnessProcess h;
  for (const std::string& path : {std::string("/nonexistent/vorn-stash"), plain.path().string()})
    for (const Case& c : cases) {
      json args = c.args;
      args["path"] = path;
      json answer = h.answer(h.call(c.command, args));
      EXPECT_EQ(answer["err"]["kind"], c.kind) << c.command << " " << path << " " << answer.dump();
    }
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace stash_harness
}  // namespace vorn::test
