// squash_selection, squash_preview and cancel_rebase through vorn-harness, on
// repositories made by git, with git 2.47 behind a recording wrapper (and Debian's git
// for the answers of an old git).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/squash_harness.hpp"

namespace vorn::test {
namespace squash_preview_harness {

using nlohmann::json;
// Git's SHA-1 id for a tree without entries. A root commit has no parent to compare with, so a
// selection that includes one takes this as its base.
constexpr const char* empty_tree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// One commit adding `count` files to the folder, made by fast-import.
std::string wide_commit(GitRepo& repo, int count, const std::string& folder) {
  // Lengths in the stream must match the bytes that follow: "data 5" covers "wide" with its
  // newline, and "data 2" below covers "w" with its newline. The from line makes the current head
  // the parent.
  std::string stream = "commit refs/heads/main\ncommitter C <c@example.com> 1700000000 +0000\ndata 5\nwide\nfrom " +
                       repo.head() + "\n";
  for (int i = 0; i < count; ++i) stream += "M 100644 inline " + folder + "/" + std::to_string(i) + ".txt\ndata 2\nw\n";
  const auto r = run({"git", "-C", repo.path().string(), "fast-import", "--quiet"}, {}, {}, stream);
  EXPECT_EQ(r.status, 0) << r.err;
  // fast-import moves main without touching the index or the work tree, so both are brought up to
  // the new commit here.
  repo.git({"reset", "-q", "--hard"});
  return repo.head();
}

// Helpers for the two commands under test. selection and preview wait for a good answer from the
// fixture's own harness; send_preview returns the call's id at once, so a test can expect an
// error, use another harness or start a second call meanwhile.
class SquashPreviewHarness : public SquashRepoHarness {
 protected:
  json selection(const std::vector<std::string>& shas) {
    return h().ok(h().call("squash_selection", {{"path", repo.path().string()}, {"shas", shas}, {"target", nullptr}}));
  }
  // Without a given head the preview claims the branch is where it is now; tests pass another one
  // to look like a caller whose view is out of date. Progress goes to the numbered channel, so
  // several previews in one test can be told apart.
  int send_preview(const std::vector<std::string>& shas, int channel = 1, bool ai = false,
                   std::optional<std::string> head = std::nullopt, HarnessProcess* via = nullptr) {
    HarnessProcess& to = via ? *via : h();
    return to.call("squash_preview",
                   {{"path", repo.path().string()},
                    {"req", {{"branch", "main"}, {"head", head.value_or(repo.head())}, {"shas", shas}, {"ai", ai}}},
                    {"onProgress", "__CHANNEL__:" + std::to_string(channel)}});
  }
  json preview(const std::vector<std::string>& shas, int channel = 1) { return h().ok(send_preview(shas, channel)); }
  // What a preview must leave alone.
  std::string state() const {
    // Covers the work tree's status, the refs and the index. New objects are left out on purpose,
    // since a preview does create the commits it reports and the tests read them.
    return repo.git({"status", "--porcelain=v2", "--branch"}) + repo.git({"for-each-ref"}) +
           repo.git({"ls-files", "-s"});
  }
  std::string tree_of(const std::string& commit) const { return rev(commit + "^{tree}"); }
};

// Covers what a selection answers for one commit, a repeated id, a root commit and an empty list,
// and the largest number of commits it accepts.
TEST_F(SquashPreviewHarness, SelectionOfOneCommitARootAndTheLimits) {
  const std::string a = repo.commit("A", {{"a.txt", "a\n"}});
  json one = selection({a});
  EXPECT_EQ(one["files"], json::parse(R"({"base":")" + base + R"(","tree":")" + tree_of(a) +
                                      R"(","files":[{"path":"a.txt","oldPath":null,"status":"added"}],)"
                                      R"("conflict":null,"filesTruncated":false})"));
  EXPECT_EQ(one["check"]["shape"]["reason"]["kind"], "oneCommit");
  // A commit named twice counts once, so this is still the shape of one commit.
  EXPECT_EQ(selection({a, a})["check"], one["check"]);
  // With the root selected there is no parent to start from: the base is the empty tree, and f.txt
  // from the root counts as added too.
  json root = selection({base, a});
  EXPECT_EQ(root["files"]["base"], empty_tree);
  EXPECT_EQ(root["files"]["files"], json::parse(R"([{"path":"a.txt","oldPath":null,"status":"added"},)"
                                                R"({"path":"f.txt","oldPath":null,"status":"added"}])"));
  EXPECT_EQ(h().err(h().call("squash_selection", {{"path", repo.path().string()}, {"shas", json::array()},
                                                  {"target", nullptr}}))["kind"],
            "noSuchCommit");

  long_history(repo, 302);
  std::vector<std::string> ids;
  const std::string listed = repo.git({"rev-list", "-n", "302", "HEAD"});
  // Each listed id is 40 characters and a newline, so the next starts 41 further on.
  for (std::size_t at = 0; at + 40 <= listed.size(); at += 41) ids.push_back(listed.substr(at, 40));
  ASSERT_EQ(ids.size(), 302u);
  EXPECT_EQ(h().err(h().call("squash_selection", {{"path", repo.path().string()}, {"shas", ids},
                                                  {"target", nullptr}}))["kind"],
            "tooManyToRewrite");
  // rev-list prints the newest first, so this drops the oldest commit. 302 are refused and the 301
  // left are accepted.
  ids.pop_back();
  json most = selection(ids);
  // The 301 commits fold into one net change, a single entry for the file and not one per commit.
  EXPECT_EQ(most["files"]["files"], json::parse(R"([{"path":"long.txt","oldPath":null,"status":"modified"}])"));
}

// Selected commits with others between them are folded as if those others were absent. The result
// is a tree and its file list, or the first conflicting file when a pick cannot stand without what
// was skipped.
TEST_F(SquashPreviewHarness, SelectionFoldsPicksApartAndStopsAtAConflict) {
  const std::string l = repo.commit("L", {{"l.txt", "l\n"}});
  repo.commit("X", {{"f.txt", "x\n"}, {"x.txt", "x\n"}});
  const std::string m = repo.commit("M", {{"m.txt", "m\n"}, {"old.txt", "moved\n"}});
  repo.git({"mv", "old.txt", "new.txt"});
  repo.git({"commit", "-q", "-m", "rename"});
  const std::string renamed = repo.head();
  // X lies between the two picks and is not selected, hence "between":1.
  json clean = selection({m, l});
  EXPECT_EQ(clean["check"]["shape"], json::parse(R"({"kind":"apart","between":1})"));
  const std::string tree = clean["files"]["tree"];
  // The folded tree lacks x.txt, so X's changes were kept out, though M was made on top of them.
  EXPECT_EQ(repo.git({"ls-tree", "--name-only", tree}), "f.txt\nl.txt\nm.txt\nold.txt\n");
  EXPECT_EQ(clean["files"]["files"],
            json::parse(R"([{"path":"l.txt","oldPath":null,"status":"added"},)"
                        R"({"path":"m.txt","oldPath":null,"status":"added"},)"
                        R"({"path":"old.txt","oldPath":null,"status":"added"}])"));
  // The file was moved without a change in content, so one renamed entry with its old path
  // replaces an added and a deleted one.
  EXPECT_EQ(selection({renamed})["files"]["files"],
            json::parse(R"([{"path":"new.txt","oldPath":"old.txt","status":"renamed"}])"));

  // This commit changes f.txt from "x" to "c", but the picks without X still have the base's text
  // there, so it cannot apply. The answer then has a null tree and no files, and names f.txt.
  const std::string conflicting = repo.commit("C", {{"f.txt", "c\n"}});
  json stopped = selection({conflicting, l});
  EXPECT_EQ(stopped["files"], json::parse(R"({"base":")" + base +
                                          R"(","tree":null,"files":[],"conflict":"f.txt","filesTruncated":false})"));
  // The folding goes through merge-tree with a stated merge base, which works on objects and
  // leaves index and work tree alone.
  EXPECT_TRUE(recorder.mentioned("merge-tree --write-tree -z --merge-base="));
}

// The file list is capped at 2000 entries: exactly 2000 is complete, 2001 is cut and marked. The
// second half checks that a cut listing does not depend on git exiting by itself.
TEST_F(SquashPreviewHarness, FileListStopsAtTwoThousand) {
  const std::string exact = wide_commit(repo, 2000, "w");
  json all = selection({exact});
  EXPECT_EQ(all["files"]["files"].size(), 2000u);
  EXPECT_FALSE(all["files"]["filesTruncated"]);
  // A new folder makes these files additions as well, 2001 of them against the first wide commit.
  const std::string more = wide_commit(repo, 2001, "v");
  json cut = selection({more});
  EXPECT_EQ(cut["files"]["files"].size(), 2000u);
  EXPECT_TRUE(cut["files"]["filesTruncated"]);

  // Past the limit the listing does not wait for git's end: a git that lists the
  // files and then never exits is answered and killed.
  TempDir gate;
  const fs::path pids = gate / "pids";
  // For diff-tree the wrapper notes its process id, lets the real git print the whole list and
  // then loops on a file that nobody creates. Other git commands pass through unchanged.
  RecordingGit held("case \"$*\" in *diff-tree*) echo $$ >> '" + pids.string() + "'; '" + newer_git() +
                        "' \"$@\"; while [ ! -e '" + (gate / "never").string() +
                        "' ]; do sleep 0.05; done; exit 0;; esac\n",
                    newer_git());
  HarnessProcess waiting(held.env());
  KillAtEnd cleanup;
  json stopped = waiting.ok(
      waiting.call("squash_selection", {{"path", repo.path().string()}, {"shas", {more}}, {"target", nullptr}}));
  EXPECT_EQ(stopped["files"]["files"].size(), 2000u);
  EXPECT_TRUE(stopped["files"]["filesTruncated"]);
  // The wrapper wrote its id before it printed the list, so an answered selection means the id is
  // already in the file.
  const auto listing = wait_for_pids(pids, 1);
  ASSERT_EQ(listing.size(), 1u);
  cleanup.add(listing);
  // The file "never" does not exist, so the wrapper could not have left its loop; it is gone
  // because it was killed.
  EXPECT_TRUE(wait_gone(listing[0]));
}

// In a partial clone, file contents may be missing locally, and comparing them would make git
// fetch. The selection must therefore list files from ids alone.
TEST_F(SquashPreviewHarness, PartialClonesListExactRenamesWithoutFetching) {
  const std::string a = repo.commit("A", {{"a.txt", "a\n"}});
  repo.git({"config", "remote.origin.url", "file:///nowhere"});
  // The promisor setting is what makes git treat the repository as a partial clone. The URL leads
  // nowhere, so a fetch could not succeed.
  repo.git({"config", "remote.origin.promisor", "true"});
  TempDir seen;
  // Writes the variable's value in front of each call's arguments, which shows the environment git
  // was given as well as its words.
  RecordingGit env_recorder("echo \"lazy=$GIT_NO_LAZY_FETCH $*\" >> '" + (seen / "env").string() + "'\n",
                            newer_git());
  HarnessProcess partial(env_recorder.env());
  partial.ok(partial.call("squash_selection", {{"path", repo.path().string()}, {"shas", {a}}, {"target", nullptr}}));
  const std::string calls = read_file(seen / "env");
  // At 100% a rename or copy needs identical ids, so no contents are read. lazy=1 also forbids git
  // to fetch objects on demand.
  EXPECT_NE(calls.find("lazy=1 -C " + repo.path().string() +
                       " -c diff.renameLimit=1000 diff-tree -r -M100% -C100% -z --name-status --ignore-submodules=none"),
            std::string::npos)
      << calls;
}

// Without a git that can merge trees, a selection with gaps still gives its base but no files, and
// a preview answers "oldGit". Adjacent commits still work, as they need no merge.
TEST_F(SquashPreviewHarness, OldGitListsCommitsOneByOneAndPreviewsNothing) {
  const std::string l = repo.commit("L", {{"l.txt", "l\n"}});
  repo.commit("X", {{"x.txt", "x\n"}});
  const std::string m = repo.commit("M", {{"m.txt", "m\n"}});
  HarnessProcess old_git;
  json picked =
      old_git.ok(old_git.call("squash_selection", {{"path", repo.path().string()}, {"shas", {m, l}}, {"target", nullptr}}));
  // Tree and conflict are both null, which sets this apart from a real conflict, where the file is
  // named.
  EXPECT_EQ(picked["files"], json::parse(R"({"base":")" + base +
                                         R"(","tree":null,"files":[],"conflict":null,"filesTruncated":false})"));
  // Too old a git is a normal answer the caller can show, and not an error.
  EXPECT_EQ(old_git.ok(send_preview({m, l}, 1, false, std::nullopt, &old_git)), json::parse(R"({"kind":"oldGit"})"));
  // The branch moved since the check: refused before git's version matters.
  EXPECT_EQ(old_git.err(send_preview({m, l}, 1, false, base, &old_git))["kind"], "branchMoved");
  // A chain needs no particular git.
  json chain =
      old_git.ok(old_git.call("squash_selection", {{"path", repo.path().string()}, {"shas", {m, rev("HEAD^")}},
                                                   {"target", nullptr}}));
  // M and its direct parent make a chain, so the folded tree is simply M's own.
  EXPECT_EQ(chain["files"]["tree"], tree_of(m));
}

// The simplest squash: two neighbours at the tip. No commit needs replaying, so the new head is
// the squashed commit itself.
TEST_F(SquashPreviewHarness, TwoAdjacentPicksAtTheTip) {
  const std::string a = repo.commit("A", {{"a.txt", "a\n"}});
  const std::string b = repo.commit("B", {{"b.txt", "b\n"}});
  const std::string before = state();
  json answer = preview({b, a});
  EXPECT_EQ(answer["kind"], "preview");
  EXPECT_EQ(answer["head"], answer["squashed"]);
  EXPECT_EQ(answer["old"], b);
  EXPECT_EQ(answer["landing"], a);
  EXPECT_EQ(answer["rewritten"], json::array());
  EXPECT_EQ(answer["dropped"], json::array());
  EXPECT_EQ(answer["copied"], 0);
  // The landing commit's subject comes first, then an empty line and one bullet for each further
  // pick.
  EXPECT_EQ(answer["defaultMessage"], "A\n\n- B");
  EXPECT_FALSE(answer["filesChanged"]);
  // The result has the same content as B but sits directly on the base, which makes one commit of
  // A and B.
  EXPECT_EQ(tree_of(answer["squashed"]), tree_of(b));
  EXPECT_EQ(parents(answer["squashed"]), std::vector<std::string>{base});
  // No step had to be merged, so no progress is sent, and the recorder below confirms that
  // merge-tree did not run.
  EXPECT_TRUE(h().payloads(1).empty());
  EXPECT_EQ(state(), before);
  EXPECT_FALSE(recorder.mentioned("merge-tree"));
}

// A commit between the picks is replayed on top of the squashed one, or dropped when the squash
// already contains its change. Two previews with different picks show both outcomes.
TEST_F(SquashPreviewHarness, CommitsBetweenAreReplayedOrDropped) {
  repo.branch("side");
  const std::string l = repo.commit("L", {{"l.txt", "l\n"}});
  const std::string x = repo.commit("X", {{"x.txt", "x\n"}});
  const std::string m = repo.commit("M", {{"m.txt", "m\n"}});
  const std::string before = state();
  json replayed = preview({m, l});
  ASSERT_EQ(replayed["kind"], "preview") << replayed.dump();
  ASSERT_EQ(replayed["rewritten"].size(), 1u);
  EXPECT_EQ(replayed["rewritten"][0]["from"], x);
  EXPECT_EQ(replayed["head"], replayed["rewritten"][0]["to"]);
  // L, M and X were only put in a new order, so the final tree matches the old tip and
  // filesChanged is false.
  EXPECT_EQ(tree_of(replayed["head"]), tree_of(m));
  EXPECT_FALSE(replayed["filesChanged"]);
  EXPECT_EQ(state(), before);
  // Two merges are counted: M onto L for the squashed commit, then X on top of that. The commit
  // named is the one being applied.
  EXPECT_EQ(h().payloads(1), json::parse(R"([{"done":1,"total":2,"commit":")" + m + R"(","aiFile":null},)"
                                         R"({"done":2,"total":2,"commit":")" + x + R"(","aiFile":null}])"));

  // A pick from another branch carrying X's change makes X empty: it is dropped.
  repo.checkout("side");
  // The same x.txt with the same content as X, made on a branch that split off before it.
  const std::string copy = repo.commit("copy of X", {{"x.txt", "x\n"}});
  repo.checkout("main");
  // Taken again because the commit on side has moved a ref since the first snapshot.
  const std::string again = state();
  json dropped = preview({m, l, copy}, 2);
  ASSERT_EQ(dropped["kind"], "preview") << dropped.dump();
  EXPECT_EQ(dropped["dropped"], json::array({x}));
  EXPECT_EQ(dropped["rewritten"], json::array());
  // Counts the pick from outside the branch; the earlier preview with picks from main alone gave
  // 0.
  EXPECT_EQ(dropped["copied"], 1);
  EXPECT_EQ(dropped["head"], dropped["squashed"]);
  EXPECT_EQ(dropped["defaultMessage"], "L\n\n- M\n- copy of X");
  EXPECT_EQ(state(), again);
}

// While the squashed tree equals the old one, the commits above can keep their trees and need only
// new parents, merges included. A pick that changes the tree takes this away, and then a merge
// above blocks the preview.
TEST_F(SquashPreviewHarness, CommitsAboveComeIntoSyncAndMergesAbove) {
  repo.branch("side");
  const std::string a = repo.commit("A", {{"a.txt", "a\n"}});
  const std::string b = repo.commit("B", {{"b.txt", "b\n"}});
  // A commit that was empty from the start must survive, unlike one that becomes empty through the
  // squash.
  repo.git({"commit", "-q", "--allow-empty", "-m", "empty"});
  const std::string empty = repo.head();
  repo.checkout("side");
  const std::string s = repo.commit("S", {{"s.txt", "s\n"}});
  repo.checkout("main");
  repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  const std::string merge = repo.head();
  const std::string top = repo.commit("top", {{"t.txt", "t\n"}});
  json answer = preview({b, a});
  ASSERT_EQ(answer["kind"], "preview") << answer.dump();
  ASSERT_EQ(answer["rewritten"].size(), 3u);
  // One message covers the three commits above: it already says 3 of 3 and names the first of
  // them.
  EXPECT_EQ(h().payloads(1), json::parse(R"([{"done":3,"total":3,"commit":")" + empty + R"(","aiFile":null}])"));
  const std::vector<std::string> above{empty, merge, top};
  // Walks up the new chain: each rewritten commit keeps the old tree and has the one before it as
  // first parent, starting at the squashed commit.
  std::string parent = answer["squashed"];
  for (std::size_t i = 0; i < above.size(); ++i) {
    const std::string to = answer["rewritten"][i]["to"];
    EXPECT_EQ(answer["rewritten"][i]["from"], above[i]);
    EXPECT_EQ(tree_of(to), tree_of(above[i]));
    EXPECT_EQ(parents(to).front(), parent);
    parent = to;
  }
  // The merge gets a new first parent but keeps S as its second, since side is not rewritten.
  EXPECT_EQ(parents(answer["rewritten"][1]["to"]), (std::vector<std::string>{answer["rewritten"][0]["to"], s}));

  // A pick from another branch changes the squashed tree: the merge above would have
  // to be merged again.
  repo.checkout("side");
  const std::string copy = repo.commit("C", {{"c.txt", "c\n"}});
  repo.checkout("main");
  json blocked = preview({b, a, copy}, 2);
  EXPECT_EQ(blocked, json::parse(R"({"kind":"mergeInTheWay","commit":")" + merge + R"("})"));
}

// First a pick that depends on a skipped commit, then how the default message is formed when
// commits have empty, blank or padded messages.
TEST_F(SquashPreviewHarness, ConflictsAndMessages) {
  const std::string l = repo.commit("L", {{"l.txt", "l\n"}});
  repo.commit("X", {{"f.txt", "x\n"}, {"g.txt", "x\n"}});
  // M changes both files from X's text, and X is not picked, so both conflict and both are listed.
  // The summary is the first line without its carriage return.
  const std::string m = repo.commit("M wins\r\nbody", {{"f.txt", "m\n"}, {"g.txt", "m\n"}});
  EXPECT_EQ(preview({m, l}), json::parse(R"({"kind":"conflict","commit":")" + m +
                                         R"(","summary":"M wins","files":["f.txt","g.txt"]})"));

  GitRepo blank;
  blank.commit("base");
  // Verbatim cleanup stops git from trimming the message, so blanks and empty messages arrive in
  // the commit as written.
  const auto commit_verbatim = [&](const std::string& message) {
    blank.git({"commit", "-q", "--allow-empty", "--allow-empty-message", "--cleanup=verbatim", "-m", message});
    return blank.head();
  };
  const std::string first = commit_verbatim("");
  const std::string second = commit_verbatim("  \n\t\n");
  const std::string third = commit_verbatim("Third  \nbody");
  const auto preview_in = [&](const std::vector<std::string>& shas) {
    return h().ok(h().call("squash_preview", {{"path", blank.path().string()},
                                              {"req", {{"branch", "main"}, {"head", blank.head()}, {"shas", shas},
                                                       {"ai", false}}},
                                              {"onProgress", "__CHANNEL__:3"}}));
  };
  json all_empty = preview_in({second, first});
  EXPECT_EQ(all_empty["defaultMessage"], "");
  // The commit's headers end in a newline and an empty line follows. Nothing after those two
  // newlines means the message is truly empty.
  EXPECT_EQ(blank.git({"cat-file", "commit", all_empty["squashed"]}).substr(
                blank.git({"cat-file", "commit", all_empty["squashed"]}).size() - 2),
            "\n\n");
  // The two blank messages add neither a title nor bullets, so the first usable subject, stripped
  // of its trailing spaces, becomes the whole message.
  json one = preview_in({third, second, first});
  EXPECT_EQ(one["defaultMessage"], "Third");
  EXPECT_EQ(line_of(blank.git({"log", "-1", "--format=%B", one["squashed"]})), "Third");
}

// Requests that must fail before a preview starts: a badly written or outdated head, a single
// commit of the branch, and AI help without a landing commit. It ends with cancelling when nothing
// runs.
TEST_F(SquashPreviewHarness, RefusalsBeforeAnythingRuns) {
  const std::string a = repo.commit("A", {{"a.txt", "a\n"}});
  const std::string b = repo.commit("B", {{"b.txt", "b\n"}});
  std::string upper = b;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Upper case names the same commit to git, but ids are accepted in lower case only, and this is
  // judged before the branch is compared.
  EXPECT_EQ(h().err(send_preview({b, a}, 1, false, upper))["kind"], "malformedSha");
  EXPECT_EQ(h().err(send_preview({b, a}, 1, false, a))["kind"], "branchMoved");
  EXPECT_EQ(h().err(send_preview({b}, 1))["kind"], "squashBlocked");
  // AI help needs a landing commit to name the side built so far.
  repo.branch("elsewhere", base);
  repo.checkout("elsewhere");
  // Its only pick lies outside main, so no selected commit is on the branch for the result to land
  // on.
  const std::string off_branch = repo.commit("E", {{"e.txt", "e\n"}});
  repo.checkout("main");
  EXPECT_EQ(h().err(send_preview({off_branch}, 1, true))["kind"], "squashBlocked");
  EXPECT_EQ(h().ok(h().call("cancel_rebase", {{"path", repo.path().string()}})), false);
  EXPECT_EQ(h().err(h().call("cancel_rebase", {{"path", "relative/repo"}}))["kind"], "notARepo");
}

// Holds a preview inside merge-tree by a named pipe, so that a second one meets it running and a
// cancel reaches it halfway.
TEST_F(SquashPreviewHarness, SecondPreviewIsBusyAndCancelStopsTheFirst) {
  const std::string l = repo.commit("L", {{"l.txt", "l\n"}});
  repo.commit("X", {{"x.txt", "x\n"}});
  const std::string m = repo.commit("M", {{"m.txt", "m\n"}});
  TempDir gates;
  const fs::path gate = gates / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // The wrapper first creates the ".in" file to show it has arrived, then blocks, because opening
  // a pipe for reading waits until someone opens it for writing.
  RecordingGit sleeper("case \"$*\" in *merge-tree*) : > '" + gate.string() + ".in'; read x < '" + gate.string() +
                           "';; esac\n",
                       newer_git());
  HarnessProcess held(sleeper.env());
  const int first = send_preview({m, l}, 1, false, std::nullopt, &held);
  // Waits for the first preview to reach merge-tree, up to 3000 passes of 10 milliseconds, about
  // 30 seconds. A second request sent sooner could arrive before the first holds the repository.
  for (int pass = 0; !fs::exists(gate.string() + ".in"); ++pass) {
    ASSERT_LT(pass, 3000) << "the preview never reached merge-tree";
    (void)held.next(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(held.err(send_preview({m, l}, 2, false, std::nullopt, &held))["kind"], "repoBusy");
  EXPECT_EQ(held.ok(held.call("cancel_rebase", {{"path", repo.path().string()}})), true);
  std::ofstream(gate) << "go\n";
  // The held step has been let go, yet the preview ends as cancelled and does not go on to an
  // answer.
  EXPECT_EQ(held.err(first)["kind"], "cancelled");
  // The cancelled preview no longer counts as running, so there is nothing left to stop.
  EXPECT_EQ(held.ok(held.call("cancel_rebase", {{"path", repo.path().string()}})), false);
}

}  // namespace squash_preview_harness
}  // namespace vorn::test
