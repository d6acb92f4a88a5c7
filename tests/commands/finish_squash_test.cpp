// finish_squash through vorn-harness on real previews (and on commits made by
// fast-import where a preview could not have 300 commits above), with git 2.47 behind
// a recording wrapper.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/racy_index.hpp"
#include "support/squash_harness.hpp"

namespace vorn::test {
namespace finish_squash_harness {

using nlohmann::json;

// Drives the two commands in the order the user interface needs: preview builds the squashed
// commits without moving the branch, request copies their ids, and finish or refusal sends them.
// These helpers work on repo and expect its branch to be in place when they are called.
class FinishSquashHarness : public SquashRepoHarness {
 protected:
  // The head is resolved at the moment of the call, so commit everything first; a commit made
  // afterwards leaves the preview stale.
  json preview(const std::vector<std::string>& shas, const std::string& branch = "main") {
    json answer = h().ok(h().call(
        "squash_preview", {{"path", repo.path().string()},
                           {"req", {{"branch", branch}, {"head", rev(branch)}, {"shas", shas}, {"ai", false}}},
                           {"onProgress", "__CHANNEL__:1"}}));
    EXPECT_EQ(answer["kind"], "preview") << answer.dump();
    return answer;
  }
  // The four ids come from the preview unchanged, while the message and both flags are the
  // caller's claims. checked_out has to match the real state of the branch, or the command refuses
  // with branchMoved.
  static json request(const json& preview, const std::string& message = "Squashed", bool checked_out = true,
                      const std::string& branch = "main", bool allow_pushed = false) {
    return {{"branch", branch},
            {"old", preview["old"]},
            {"head", preview["head"]},
            {"squashed", preview["squashed"]},
            {"landing", preview["landing"]},
            {"message", message},
            {"allowPushed", allow_pushed},
            {"checkedOut", checked_out}};
  }
  int send(const json& req) { return h().call("finish_squash", {{"path", repo.path().string()}, {"req", req}}); }
  json finish(const json& req) { return h().ok(send(req)); }
  std::string refusal(const json& req) { return h().err(send(req))["kind"]; }
  // Comparing this text before and after a refused call shows whether the refusal wrote any object
  // to the repository.
  std::string objects() const { return repo.git({"count-objects", "-v"}); }
  std::string reflog(const std::string& ref) const { return repo.git({"reflog", "show", "--format=%gs", ref}); }
};

TEST_F(FinishSquashHarness, MovesTheCheckedOutBranchWithTheCleanedMessage) {
  repo.branch("side");
  const std::string a = repo.commit("A", {{"a.txt", "a\n"}});
  const std::string b = repo.commit("B", {{"b.txt", "b\n"}});
  const std::string top = repo.commit("top", {{"t.txt", "t\n"}});
  repo.checkout("side");
  // This commit is on side and not on main, so folding it in brings c.txt into a tree that main
  // did not have. That forces the index and work tree to be updated, which a squash of A and B
  // alone would not need.
  const std::string copy = repo.commit("C", {{"c.txt", "c\n"}});
  repo.checkout("main");
  write_file(repo.path() / "f.txt", "local change\n");
  const json seen = preview({b, a, copy});
  const std::string log_before = reflog("refs/heads/main");
  // Cleaning drops the blank lines at the start and end, strips trailing blanks and the carriage
  // return from each line, and folds the run of empty lines into one, so the commit ends with Sum,
  // one empty line, Body and a newline.
  const json done = finish(request(seen, "\n \nSum  \r\n\n\n\nBody\t\n\n"));
  ASSERT_EQ(done["rewritten"].size(), 1u);
  // The preview already rewrote top once. The new message gives the squashed commit another id, so
  // the commit above it is written again, and from names the preview's copy rather than the
  // original top.
  EXPECT_EQ(done["rewritten"][0]["from"], seen["rewritten"][0]["to"]);
  EXPECT_EQ(done["head"], done["rewritten"][0]["to"]);
  EXPECT_EQ(done["pushed"], nullptr);
  EXPECT_EQ(rev("main"), done["head"]);
  EXPECT_EQ(repo.git({"cat-file", "commit", done["squashed"]}).ends_with("\n\nSum\n\nBody\n"), true);
  EXPECT_EQ(parents(done["squashed"]), std::vector<std::string>{base});
  EXPECT_EQ(parents(done["head"]), std::vector<std::string>{done["squashed"]});
  EXPECT_EQ(reflog("refs/heads/main"), "vorn: squash\n" + log_before);
  EXPECT_EQ(rev("ORIG_HEAD"), top);
  // Index and files hold the new tree; the local change stays.
  EXPECT_EQ(read_file(repo.path() / "c.txt"), "c\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), " M f.txt\n");
  // A two-tree merge from the old tip to the new one touches just the paths that differ between
  // them. f.txt is the same in both trees, which is why its local change survives.
  EXPECT_TRUE(recorder.mentioned("read-tree -m -u " + top + " " + done["head"].get<std::string>()));
}

// The files the new tree brings are written in the index's own second: a squash that
// writes many bytes leaves an index that trusts them, so no status hashes them again.
TEST_F(FinishSquashHarness, ALargeFileItWritesIsTrustedAfterwards) {
  repo.branch("side");
  const std::string a = repo.commit("A", {{"a.txt", "a\n"}});
  repo.commit("top", {{"t.txt", "t\n"}});
  repo.checkout("side");
  const std::string copy = repo.commit("C", {{"big.bin", std::string(std::size_t(16) << 20, 'c')}});
  repo.checkout("main");
  ASSERT_FALSE(fs::exists(repo.path() / "big.bin"));
  finish(request(preview({a, copy})));
  EXPECT_EQ(fs::file_size(repo.path() / "big.bin"), std::size_t(16) << 20);
  // Git must compare contents for an entry whose file is not older than the index, since size and
  // time cannot prove it unchanged. Only the 16 MiB file is checked here, and the full list is
  // printed on failure.
  const auto racy = racy_paths(repo.path());
  EXPECT_EQ(std::count(racy.begin(), racy.end(), "big.bin"), 0) << ::testing::PrintToString(racy);
}

// A and B are the top two commits, so the squashed commit has the tree main already had and
// nothing above it needs rewriting. The work tree and index can then be left alone.
TEST_F(FinishSquashHarness, SameTreeMovesBranchAndOrigHeadOnly) {
  const std::string a = repo.commit("A", {{"a.txt", "a\n"}});
  const std::string b = repo.commit("B", {{"b.txt", "b\n"}});
  const json seen = preview({b, a});
  // Forget the commands of the preview, so that the checks below see only what finish_squash runs.
  recorder.clear();
  const json done = finish(request(seen));
  EXPECT_EQ(done["rewritten"], json::array());
  EXPECT_EQ(done["head"], done["squashed"]);
  EXPECT_EQ(rev("main"), done["head"]);
  EXPECT_EQ(rev("ORIG_HEAD"), b);
  for (const char* word : {"update-index", "diff-tree", "read-tree"}) EXPECT_FALSE(recorder.mentioned(word)) << word;
  EXPECT_TRUE(recorder.mentioned("update-ref -m vorn: squash --stdin"));
}

TEST_F(FinishSquashHarness, BranchNotCheckedOutMovesAlone) {
  repo.branch("topic");
  repo.checkout("topic");
  const std::string a = repo.commit("A", {{"a.txt", "a\n"}});
  const std::string b = repo.commit("B", {{"b.txt", "b\n"}});
  repo.checkout("main");
  // Gives ORIG_HEAD a known value, so that a later change to it would show.
  repo.git({"update-ref", "ORIG_HEAD", base});
  const std::string status = repo.git({"status", "--porcelain=v2", "--branch"});
  const json seen = preview({b, a}, "topic");
  EXPECT_FALSE(seen["filesChanged"]);
  // topic is not checked out, so claiming that it is gets refused. The refusal leaves the preview
  // usable: the same ids succeed once the flag is right.
  EXPECT_EQ(refusal(request(seen, "S", true, "topic")), "branchMoved");
  const json done = finish(request(seen, "S", false, "topic"));
  EXPECT_EQ(rev("topic"), done["head"]);
  EXPECT_EQ(rev("main"), base);
  EXPECT_EQ(rev("ORIG_HEAD"), base);
  EXPECT_EQ(repo.git({"status", "--porcelain=v2", "--branch"}), status);
  // The expected text is 13 characters long, counting the newline, so this looks at the newest
  // entry alone.
  EXPECT_EQ(reflog("refs/heads/topic").substr(0, 13), "vorn: squash\n");
}

TEST_F(FinishSquashHarness, MergeAboveKeepsItsSecondParent) {
  repo.branch("side");
  const std::string a = repo.commit("A", {{"a.txt", "a\n"}});
  const std::string b = repo.commit("B", {{"b.txt", "b\n"}});
  repo.checkout("side");
  const std::string s = repo.commit("S", {{"s.txt", "s\n"}});
  repo.checkout("main");
  repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  const json done = finish(request(preview({b, a})));
  // Only the merge sits above the squashed commits. S does not descend from them and keeps its id,
  // so it can serve as the second parent unchanged; the order of the parents is checked too.
  ASSERT_EQ(done["rewritten"].size(), 1u);
  EXPECT_EQ(parents(done["head"]), (std::vector<std::string>{done["squashed"], s}));
}

// `count` commits above a squashed commit made by fast-import, all with the tree of
// the branch's tip, so that no work-tree update is needed.
struct Made {
  // landing is the first commit after the base and old is main's tip; squashed and head are the
  // lowest and highest of the imported commits, which no branch holds.
  std::string landing, squashed, head, old;
};
// Puts L and T on main, then builds a parallel chain from the same base, whose first commit
// already holds both files. count must not be negative, because it also forms the revision that
// finds the squashed commit.
Made made_above(GitRepo& repo, const std::string& base, int count) {
  const std::string landing = repo.commit("L", {{"a.txt", "a\n"}});
  const std::string old = repo.commit("T", {{"b.txt", "b\n"}});
  // Each data line gives a length in bytes, newline included, so data 2 covers one letter and its
  // newline. A change to the message or the contents needs a new length.
  std::string stream = "commit refs/heads/made\ncommitter C <c@example.com> 1700000000 +0000\ndata 2\nS\nfrom " + base +
                       "\nM 100644 inline a.txt\ndata 2\na\nM 100644 inline b.txt\ndata 2\nb\n";
  // Without a from line, fast-import uses the branch's current tip as the parent, and without file
  // lines the commit keeps that parent's tree.
  for (int i = 0; i < count; ++i)
    stream += "commit refs/heads/made\ncommitter C <c@example.com> " + std::to_string(1700000001 + i) +
              " +0000\ndata 2\nc\n";
  const auto r = run({"git", "-C", repo.path().string(), "fast-import", "--quiet"}, {}, {}, stream);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string head = line_of(repo.git({"rev-parse", "made"}));
  const std::string squashed = line_of(repo.git({"rev-parse", "made~" + std::to_string(count)}));
  // The objects stay in the repository and are found by id. Dropping the branch leaves them
  // unreferenced, as a preview's commits are.
  repo.git({"update-ref", "-d", "refs/heads/made"});
  return {landing, squashed, head, old};
}

// The limit is met from both sides: 301 commits above are refused before any object is written,
// and stepping one down from the same head leaves 300, which pass.
TEST_F(FinishSquashHarness, ThreeHundredAboveAreRewrittenNotMore) {
  const Made made = made_above(repo, base, 301);
  json req{{"branch", "main"}, {"old", made.old},           {"head", made.head},       {"squashed", made.squashed},
           {"landing", made.landing}, {"message", "S"}, {"allowPushed", false}, {"checkedOut", true}};
  const std::string before = objects();
  EXPECT_EQ(refusal(req), "tooManyToRewrite");
  EXPECT_EQ(objects(), before);
  req["head"] = rev(made.head + "~1");
  const json done = finish(req);
  EXPECT_EQ(done["rewritten"].size(), 300u);
  EXPECT_EQ(rev("main"), done["head"]);
  EXPECT_EQ(rev("main~300"), done["squashed"]);
}

// Each request differs from a valid one in a single respect, so the kind shows which check caught
// it. The preview is shared, which holds because no refusal moves main.
TEST_F(FinishSquashHarness, RequestsItRefuses) {
  const std::string a = repo.commit("A", {{"a.txt", "a\n"}});
  const std::string b = repo.commit("B", {{"b.txt", "b\n"}});
  const json seen = preview({b, a});
  std::string upper = seen["squashed"];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  json bad_id = request(seen);
  bad_id["squashed"] = upper;
  EXPECT_EQ(refusal(bad_id), "malformedSha");
  // Nothing is left of this message once blank lines and trailing blanks are dropped.
  EXPECT_EQ(refusal(request(seen, " \n\t\n")), "emptySummary");
  EXPECT_EQ(refusal(request(seen, "S", false)), "branchMoved");
  repo.git({"checkout", "-q", "-b", "other", base});
  json elsewhere = request(seen);
  // A real commit, but one on other, so main's history does not contain it. main is checked out
  // again before the call, leaving the landing commit as the only mismatch.
  elsewhere["landing"] = repo.commit("unrelated", {{"u.txt", "u\n"}});
  repo.checkout("main");
  EXPECT_EQ(refusal(elsewhere), "notOnCurrentBranch");
  json other_parents = request(seen);
  // Both ids are on main, but a has base as its parent while b has a, so a cannot stand in for a
  // squash that lands where b is.
  other_parents["squashed"] = a;
  other_parents["head"] = a;
  other_parents["landing"] = b;
  EXPECT_EQ(refusal(other_parents), "squashBlocked");
  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(refusal(request(seen)), "headDetached");
  repo.checkout("main");
  // main now stands one commit past the old tip recorded in the preview.
  repo.commit("after the preview", {{"n.txt", "n\n"}});
  EXPECT_EQ(refusal(request(seen)), "branchMoved");
}

TEST_F(FinishSquashHarness, PushedCommitsNeedConsent) {
  const std::string a = repo.commit("A", {{"a.txt", "a\n"}});
  const std::string b = repo.commit("B", {{"b.txt", "b\n"}});
  repo.add_bare_remote();
  repo.git({"push", "-q", "-u", "origin", "main"});
  const json seen = preview({b, a});
  const std::string before = objects();
  EXPECT_EQ(refusal(request(seen)), "rewritesPushed");
  EXPECT_EQ(objects(), before);
  const json done = finish(request(seen, "S", true, "main", true));
  // expect is b, which is both main's tip before the squash and the commit the remote still holds.
  EXPECT_EQ(done["pushed"], json::parse(R"({"branch":"main","upstream":"origin/main","expect":")" + b + R"("})"));

  // Here the upstream is a branch of the same repository, so nothing counts as pushed: the squash
  // needs no consent and pushed is null. The calls are spelled out because the helpers work on
  // repo.
  GitRepo local;
  local.commit("base");
  local.branch("upstream-branch");
  local.git({"branch", "--set-upstream-to=upstream-branch"});
  const std::string la = local.commit("A");
  const std::string lb = local.commit("B");
  const json local_seen = h().ok(h().call(
      "squash_preview", {{"path", local.path().string()},
                         {"req", {{"branch", "main"}, {"head", lb}, {"shas", {lb, la}}, {"ai", false}}},
                         {"onProgress", "__CHANNEL__:2"}}));
  const json local_done =
      h().ok(h().call("finish_squash", {{"path", local.path().string()}, {"req", request(local_seen)}}));
  EXPECT_EQ(local_done["pushed"], nullptr);
}

TEST_F(FinishSquashHarness, LocalFilesAndLocksInTheWay) {
  repo.branch("side");
  const std::string a = repo.commit("A", {{"a.txt", "a\n"}});
  const std::string b = repo.commit("B", {{"b.txt", "b\n"}});
  repo.checkout("side");
  const std::string copy = repo.commit("C", {{"c.txt", "c\n"}});
  repo.checkout("main");
  const json seen = preview({b, a, copy});
  // The new tree brings its own c.txt, which would overwrite this untracked file. The refusal has
  // to come before main moves and must leave the file's text alone.
  write_file(repo.path() / "c.txt", "untracked\n");
  EXPECT_EQ(refusal(request(seen)), "localChanges");
  EXPECT_EQ(rev("main"), b);
  EXPECT_EQ(read_file(repo.path() / "c.txt"), "untracked\n");
  fs::remove(repo.path() / "c.txt");
  // An existing lock file makes git treat the ref as being updated by another process. The same
  // preview still succeeds once the lock is gone, so neither refusal spoils a later try.
  write_file(repo.path() / ".git/refs/heads/main.lock", "");
  EXPECT_EQ(refusal(request(seen)), "repoBusy");
  EXPECT_EQ(rev("main"), b);
  fs::remove(repo.path() / ".git/refs/heads/main.lock");
  const json done = finish(request(seen));
  EXPECT_EQ(rev("main"), done["head"]);
}

}  // namespace finish_squash_harness
}  // namespace vorn::test
