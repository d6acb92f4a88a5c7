// rebase_branch and finish_rebase through vorn-harness, on repositories made by git,
// with git 2.47 behind a recording wrapper (and Debian's git for an old git's answer),
// pre-rebase hooks that leave a marker, and an ssh-keygen signing key.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/ssh_signing.hpp"
#include "support/squash_harness.hpp"

namespace vorn::test {
namespace rebase_branch_harness {

using nlohmann::json;

// Replays branches onto new bases with rebase_branch and moves reviewed ones with finish_rebase,
// checking answers, refs, reflogs, progress and the objects written. The fixture's side builds a
// branch and returns to main; send starts a rebase without waiting, while rebase and refusal wait
// for a success or an error. A marker file left by the pre-rebase hook shows whether a rebase got
// as far as the hook. HeldRebase adds a git wrapper that stops at a chosen call, so that a second
// request or a cancel arrives while the first is still running.
class RebaseBranchHarness : public SquashRepoHarness {
 protected:
  // The initializer reads repo, which works because base class members are built before this one.
  fs::path marker = repo.path() / ".git" / "hook-ran";
  // The default hook creates the marker and succeeds. Tests that need a failing or slow hook
  // overwrite the same script.
  void SetUp() override { write_script(repo.path() / ".git/hooks/pre-rebase", ": > '" + marker.string() + "'\n"); }
  json req(const std::string& branch, const std::string& onto, bool ai = false) const {
    return {{"branch", branch}, {"onto", onto}, {"ai", ai}};
  }
  // Returns the call's id at once, so a test can send more calls before it waits for this answer.
  // A non-null via sends to that process instead of the fixture's own.
  int send(const std::string& branch, const std::string& onto, int channel = 1, HarnessProcess* via = nullptr,
           bool ai = false) {
    HarnessProcess& to = via ? *via : h();
    return to.call("rebase_branch", {{"path", repo.path().string()},
                                     {"req", req(branch, onto, ai)},
                                     {"onProgress", "__CHANNEL__:" + std::to_string(channel)}});
  }
  json rebase(const std::string& branch, const std::string& onto, int channel = 1) {
    return h().ok(send(branch, onto, channel));
  }
  json refusal(const std::string& branch, const std::string& onto, bool ai = false) {
    return h().err(send(branch, onto, 1, nullptr, ai));
  }
  // Gives back the whole answer, since callers look for "ok" as well as "err". A path other than
  // the repository can be passed to test what is checked first.
  json finish(const std::string& branch, const std::string& head, const std::string& old,
              std::optional<std::string> path = std::nullopt) {
    return h().answer(h().call("finish_rebase", {{"path", path.value_or(repo.path().string())},
                                                 {"req", {{"branch", branch}, {"head", head}, {"old", old}}}}));
  }
  // A branch at base with the given commits, each adding or changing its files.
  std::vector<std::string> side(const std::string& name,
                                const std::vector<std::pair<std::string, std::map<std::string, std::string>>>& commits,
                                const std::string& start = {}) {
    // An empty start means base, so main can move on afterwards and leave the branch behind it.
    repo.branch(name, start.empty() ? base : start);
    repo.checkout(name);
    std::vector<std::string> ids;
    for (const auto& [message, files] : commits) ids.push_back(repo.commit(message, files));
    // Leaving the branch matters: a branch that is checked out is refused. The ids come oldest
    // first, so back() is the tip.
    repo.checkout("main");
    return ids;
  }
  std::string reflog(const std::string& ref) const { return line_of(repo.git({"log", "-g", "-1", "--format=%gs", ref})); }
  std::string raw(const std::string& id) const { return repo.git({"cat-file", "commit", id}); }
  // The count of loose objects; the same text before and after shows that no new loose object was
  // written.
  std::string objects() const { return repo.git({"count-objects"}); }
  std::vector<std::string> listed(const std::string& range) const {
    std::vector<std::string> out;
    const std::string text = repo.git({"rev-list", "--reverse", range});
    // Each id is 40 characters plus a newline, hence steps of 41. Two ids make 82 bytes: the loop
    // reads at 0 and 41 and stops at 82.
    for (std::size_t at = 0; at + 40 <= text.size(); at += 41) out.push_back(text.substr(at, 40));
    return out;
  }
};

json rebased(const std::string& head, int picked, int dropped) {
  return {{"kind", "rebased"}, {"head", head}, {"picked", picked}, {"dropped", dropped}};
}

TEST_F(RebaseBranchHarness, AlreadyBasedBehindAndEverythingInOnto) {
  const std::string f = side("feat", {{"F", {{"feat.txt", "f\n"}}}}).back();
  // main is still at base, which feat already contains. The answer is the unchanged tip with no
  // commits counted, and the hook is not run.
  EXPECT_EQ(rebase("refs/heads/feat", "refs/heads/main"), rebased(f, 0, 0));
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(rev("feat"), f);

  repo.branch("behind");
  // The same change as M under another message. It counts as already in main, so it is neither
  // picked nor dropped and the branch simply moves to M.
  side("copy", {{"M again", {{"m.txt", "m\n"}}}});
  const std::string m = repo.commit("M", {{"m.txt", "m\n"}});
  EXPECT_EQ(rebase("refs/heads/behind", "refs/heads/main"), rebased(m, 0, 0));
  EXPECT_EQ(rev("behind"), m);
  EXPECT_EQ(reflog("refs/heads/behind"), "vorn: rebase onto main");
  EXPECT_EQ(rebase("refs/heads/copy", "refs/heads/main"), rebased(m, 0, 0));
  EXPECT_EQ(rev("copy"), m);
  EXPECT_EQ(reflog("refs/heads/copy"), "vorn: rebase onto main");
  // Unlike the first case, moving a branch does run the hook.
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(RebaseBranchHarness, TheReflogNamesOntoShort) {
  const std::string m = repo.commit("M", {{"m.txt", "m\n"}});
  // Writing the ref directly gives a remote-tracking branch without needing a remote.
  repo.git({"update-ref", "refs/remotes/origin/main", m});
  repo.tag("rel-1");
  struct Case {
    std::string onto;
    std::string name;
  };
  // The reflog drops the "refs/remotes/" or "refs/tags/" prefix, and a plain commit id is cut to
  // seven characters.
  const Case cases[] = {{"refs/remotes/origin/main", "origin/main"}, {"refs/tags/rel-1", "rel-1"}, {m, m.substr(0, 7)}};
  int n = 0;
  for (const Case& c : cases) {
    // A new branch for each case, because one that was already moved onto m would have nothing
    // left to replay.
    const std::string branch = "b" + std::to_string(++n);
    side(branch, {{"B", {{branch + ".txt", "b\n"}}}});
    const json answer = rebase("refs/heads/" + branch, c.onto, n);
    EXPECT_EQ(answer["picked"], 1) << answer.dump();
    EXPECT_EQ(rev(branch), answer["head"]);
    EXPECT_EQ(rev(branch + "^"), m);
    EXPECT_EQ(reflog("refs/heads/" + branch), "vorn: rebase onto " + c.name);
  }
}

TEST_F(RebaseBranchHarness, ThreeHundredCommitsAndOneMore) {
  const std::string m = repo.commit("M", {{"m.txt", "m\n"}});
  repo.branch("long", base);
  repo.checkout("long");
  long_history(repo, 300);
  // longer starts at the end of long, so it has 301 commits outside main where long has exactly
  // 300, the most that is replayed.
  repo.git({"checkout", "-q", "-b", "longer"});
  long_history(repo, 1);
  repo.checkout("main");
  const std::string before = objects();
  // Too many commits is a successful answer that asks for a checkout, not an error, and it comes
  // before any object is written.
  EXPECT_EQ(rebase("refs/heads/longer", "refs/heads/main"),
            json::parse(R"({"kind":"needsCheckout","reason":{"kind":"tooMany","count":301}})"));
  EXPECT_EQ(objects(), before);
  // Taken before the rebase, because afterwards long names the copies and the progress reports the
  // original ids.
  const std::vector<std::string> ids = listed("main..long");
  const json answer = rebase("refs/heads/long", "refs/heads/main", 2);
  EXPECT_EQ(answer["picked"], 300);
  EXPECT_EQ(rev("long"), answer["head"]);
  EXPECT_EQ(listed("main..long").size(), 300u);
  // Channel 2 belongs to the second call alone, so nothing from the refused one can be mixed in.
  // One message is sent per commit, and the last has done equal to total.
  const std::vector<json> sent = h().payloads(2);
  ASSERT_EQ(sent.size(), 300u);
  EXPECT_EQ(sent[299], json({{"done", 300}, {"total", 300}, {"commit", ids[299]}, {"aiFile", nullptr}}));
}

TEST_F(RebaseBranchHarness, AnOldGitNeedsACheckoutWithoutRunningTheHook) {
  side("feat", {{"F", {{"feat.txt", "f\n"}}}});
  repo.commit("M", {{"m.txt", "m\n"}});
  // Started without the recording wrapper's environment, so this process finds the system's older
  // git.
  HarnessProcess old_git;
  EXPECT_EQ(old_git.ok(send("refs/heads/feat", "refs/heads/main", 1, &old_git)),
            json::parse(R"({"kind":"needsCheckout","reason":{"kind":"oldGit"}})"));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(RebaseBranchHarness, RefusalsBeforeAnythingIsWritten) {
  side("feat", {{"F", {{"feat.txt", "f\n"}}}});
  side("elsewhere", {{"E", {{"e.txt", "e\n"}}}});
  repo.commit("M", {{"m.txt", "m\n"}});
  TempDir linked;
  // Checks elsewhere out in a second worktree, which blocks its rebase just as a checkout in the
  // main one does, but under another error kind.
  repo.git({"worktree", "add", "-q", (linked / "wt").string(), "elsewhere"});
  // The same commit id in capitals: it shows that only lower-case ids are accepted as onto.
  std::string upper = base;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string branch, onto, kind;
    bool ai = false;
  };
  // The branch must be a full "refs/heads/" name. The onto side takes a full ref or a 40-digit id,
  // and a well-formed one that does not exist gets its own error kind.
  const Case cases[] = {
      {"refs/heads/main", "refs/heads/feat", "branchCheckedOut"},
      {"refs/heads/elsewhere", "refs/heads/main", "branchInWorktree"},
      {"feat", "refs/heads/main", "notABranchRef"},
      {"refs/heads/", "refs/heads/main", "malformedRevision"},
      {"refs/heads/feat", "main", "malformedRevision"},
      {"refs/heads/feat", upper, "malformedRevision"},
      {"refs/heads/feat", "refs/heads/nope", "noSuchRef"},
      {"refs/heads/feat", std::string(40, 'e'), "unknownCommit"},
      // AI help is set up before any check of the request: a repository without the
      // permission answers so.
      {"feat", "main", "aiNotAllowed", true},
  };
  const std::string before = objects();
  for (const Case& c : cases) EXPECT_EQ(refusal(c.branch, c.onto, c.ai)["kind"], c.kind) << c.branch << " " << c.onto;
  EXPECT_EQ(objects(), before);
  EXPECT_FALSE(fs::exists(marker));

  // Replaces the marker hook with one that refuses. Its output becomes the error's detail without
  // the final newline, and no copy has been written by then.
  write_script(repo.path() / ".git/hooks/pre-rebase", "echo no\nexit 1\n");
  const std::string feat = rev("feat");
  const json refused = refusal("refs/heads/feat", "refs/heads/main");
  EXPECT_EQ(refused["kind"], "hookFailed");
  EXPECT_EQ(refused["detail"], "no");
  EXPECT_EQ(objects(), before);
  EXPECT_EQ(rev("feat"), feat);
  // The hook is given onto as the caller wrote it and the branch by its short name.
  EXPECT_TRUE(recorder.ran("-C " + repo.path().string() + " hook run --ignore-missing pre-rebase -- refs/heads/main feat"))
      << recorder.calls();
}

TEST_F(RebaseBranchHarness, ConflictsDropsEmptyCommitsAndRoots) {
  // M changes two files at once, so that a commit making one of the changes is not the same patch
  // as M.
  const std::string m = repo.commit("M", {{"m.txt", "m\n"}, {"f.txt", "main\n"}});
  const std::string c = side("clash", {{"A", {{"a.txt", "a\n"}}}, {"C", {{"f.txt", "clash\n"}}}}).back();
  // A applies cleanly and C does not, so the answer names C by its original id with the file in
  // conflict. The branch stays where it was, although its first commit could have been replayed.
  EXPECT_EQ(rebase("refs/heads/clash", "refs/heads/main"),
            json::parse(R"({"kind":"needsCheckout","reason":{"kind":"conflict","commit":")" + c +
                        R"(","summary":"C","files":["f.txt"]}})"));
  EXPECT_EQ(rev("clash"), c);

  // "Same" adds m.txt as M does, without M's other change: rev-list keeps it, the
  // replay finds nothing left of it.
  const std::vector<std::string> ids =
      side("feat", {{"A", {{"a.txt", "a\n"}}}, {"Same", {{"m.txt", "m\n"}}}, {"B", {{"b.txt", "b\n"}}}});
  repo.checkout("feat");
  // A commit that was empty from the start is kept, unlike Same, which becomes empty through the
  // replay.
  repo.git({"commit", "-q", "--allow-empty", "-m", "Empty"});
  const std::string empty = repo.head();
  repo.checkout("main");
  const json answer = rebase("refs/heads/feat", "refs/heads/main", 2);
  // Of the four commits A, B and Empty are picked and Same is dropped, so M lies three steps below
  // the new tip.
  EXPECT_EQ(answer["picked"], 3);
  EXPECT_EQ(answer["dropped"], 1);
  EXPECT_EQ(rev("feat"), answer["head"]);
  EXPECT_EQ(rev("feat~3"), m);
  // Equal trees at the tip and its parent show that the copy of Empty is still empty.
  EXPECT_EQ(rev("feat^{tree}"), rev("feat^^{tree}"));
  EXPECT_EQ(line_of(repo.git({"log", "-1", "--format=%s", "feat"})), "Empty");
  std::vector<json> expected;
  const std::vector<std::string> order{ids[0], ids[1], ids[2], empty};
  // Progress covers the dropped commit too: total is 4 and done runs from 1 to 4, oldest first.
  for (std::size_t i = 0; i < order.size(); ++i)
    expected.push_back({{"done", i + 1}, {"total", 4}, {"commit", order[i]}, {"aiFile", nullptr}});
  EXPECT_EQ(h().payloads(2), expected);

  // An orphan branch has a root commit with no parent and no history in common with main.
  repo.git({"switch", "-q", "--orphan", "root"});
  const std::string r = repo.commit("R", {{"r.txt", "r\n"}});
  repo.checkout("main");
  const json root = rebase("refs/heads/root", "refs/heads/main", 3);
  EXPECT_EQ(root["picked"], 1);
  EXPECT_EQ(rev("root^"), m);
  // The root has no merge base with M, and git refuses to merge such histories without
  // --allow-unrelated-histories.
  EXPECT_TRUE(recorder.mentioned("merge-tree --write-tree -z --allow-unrelated-histories " + m + " " + r))
      << recorder.calls();
}

TEST_F(RebaseBranchHarness, SignedCopiesVerifyAndShareOneCommitterTime) {
  TempDir keys;
  use_ssh_signing(repo, keys);
  // A fatal failure inside the helper ends only the helper, so the test has to stop itself here.
  if (HasFatalFailure()) return;
  repo.branch("feat");
  repo.checkout("feat");
  std::vector<std::string> old_signatures;
  for (const char* name : {"one", "two", "three"}) {
    write_file(repo.path() / (std::string(name) + ".txt"), "s\n");
    repo.git({"add", "-A"});
    ASSERT_EQ(run({"git", "-C", repo.path().string(), "commit", "-q", "-S", "-m", name}).status, 0);
    const std::string body = raw(repo.head());
    // Keeps everything from the signature header to the end of the commit, to show later that no
    // copy carries the old signature along.
    old_signatures.push_back(body.substr(body.find("gpgsig")));
  }
  repo.checkout("main");
  repo.commit("M", {{"m.txt", "m\n"}});
  // Turned on after the originals and M were made, so it affects what the rebase writes.
  repo.git({"config", "commit.gpgsign", "true"});
  const json answer = rebase("refs/heads/feat", "refs/heads/main");
  EXPECT_EQ(answer["picked"], 3);
  std::set<std::string> times;
  for (const std::string& id : listed("main..feat")) {
    // The copies have new parents, which makes the old signatures invalid; passing here means each
    // was signed anew.
    EXPECT_EQ(run({"git", "-C", repo.path().string(), "verify-commit", id}).status, 0) << id;
    const std::string body = raw(id);
    // The first and last match being the same rules out a second signature header. A commit with
    // none would pass this check but fail verify-commit above.
    EXPECT_EQ(body.find("gpgsig"), body.rfind("gpgsig")) << body;
    for (const std::string& old : old_signatures) EXPECT_EQ(body.find(old), std::string::npos);
    times.insert(line_of(repo.git({"log", "-1", "--format=%ct", id})));
  }
  // The set holds one value when all three copies have the same committer time, even if signing
  // them took longer than a second.
  EXPECT_EQ(times.size(), 1u);
}

TEST_F(RebaseBranchHarness, ALatinOneCommitIsRewrittenInUtf8) {
  repo.branch("latin");
  repo.checkout("latin");
  write_file(repo.path() / "l.txt", "l\n");
  repo.git({"add", "-A"});
  // The commit encoding setting makes git add an "encoding" header, and the single byte e9 stands
  // for the accented letter in both the author name and the message.
  const auto latin = run({"git", "-C", repo.path().string(), "-c", "i18n.commitEncoding=ISO-8859-1", "commit", "-q",
                          "-F", "-"},
                         {}, {{"GIT_AUTHOR_NAME", "Jos\xe9"}, {"GIT_AUTHOR_DATE", "1700000000 +0200"}}, "caf\xe9\n");
  ASSERT_EQ(latin.status, 0) << latin.err;
  repo.checkout("main");
  repo.commit("M", {{"m.txt", "m\n"}});
  rebase("refs/heads/latin", "refs/heads/main");
  const std::string body = raw(rev("latin"));
  // Without the header git reads a commit as UTF-8, so the header has to go once the text is
  // converted.
  EXPECT_EQ(body.find("encoding"), std::string::npos) << body;
  EXPECT_NE(body.find("author Jos\u00e9 <"), std::string::npos) << body;
  // The author's time and zone are carried over as they were, not replaced by those of the rebase.
  EXPECT_NE(body.find("> 1700000000 +0200\n"), std::string::npos) << body;
  EXPECT_TRUE(body.ends_with("\n\ncaf\u00e9\n")) << body;
}

TEST_F(RebaseBranchHarness, ABranchMovedMeanwhileIsLeftWhereItWent) {
  side("feat", {{"F", {{"feat.txt", "f\n"}}}});
  const std::string other = side("other", {{"O", {{"o.txt", "o\n"}}}}).back();
  repo.commit("M", {{"m.txt", "m\n"}});
  // The wrapper moves feat to other when the replay calls merge-tree, after the rebase has read
  // the old tip. It calls the real git by path, so the update does not pass through the wrapper
  // again.
  RecordingGit mover("case \"$*\" in *merge-tree*) '" + newer_git() + "' -C '" + repo.path().string() +
                         "' update-ref refs/heads/feat " + other + ";; esac\n",
                     newer_git());
  HarnessProcess moving(mover.env());
  // The final update holds only if the branch is still at the tip the rebase started from, so the
  // other writer's value survives.
  EXPECT_EQ(moving.err(send("refs/heads/feat", "refs/heads/main", 1, &moving))["kind"], "branchMoved");
  EXPECT_EQ(rev("feat"), other);
}

// The wrapper stops in the given kind of call until the test writes to the gate.
class HeldRebase : public RebaseBranchHarness {
 protected:
  TempDir gates;
  fs::path gate = gates / "gate";
  // Both are optional because the wrapper's script depends on the test. They are declared in the
  // order they rely on each other, so the process goes first, then its wrapper, then the folder
  // with the gate.
  std::optional<RecordingGit> sleeper;
  std::optional<HarnessProcess> held;
  void hold(const std::string& pattern) {
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // The wrapper first creates "gate.in" to report that it has arrived, then blocks reading the
    // FIFO. Calls that do not match the pattern go straight on.
    sleeper.emplace("case \"$*\" in " + pattern + ") : > '" + gate.string() + ".in'; read x < '" + gate.string() +
                        "';; esac\n",
                    newer_git());
    held.emplace(sleeper->env());
  }
  void wait_for(const fs::path& file) {
    // Up to 3000 passes of 10 ms each, about half a minute, before the test gives up.
    for (int pass = 0; !fs::exists(file); ++pass) {
      ASSERT_LT(pass, 3000) << "the rebase never reached " << file;
      (void)held->next(std::chrono::milliseconds(10));
    }
  }
};

TEST_F(HeldRebase, ASecondRebaseIsBusyAndCancelStopsTheFirst) {
  const std::string f = side("feat", {{"F", {{"feat.txt", "f\n"}}}}).back();
  repo.commit("M", {{"m.txt", "m\n"}});
  hold("*merge-tree*");
  const int first = send("refs/heads/feat", "refs/heads/main", 1, &*held);
  // The first rebase must have reached merge-tree before the second is sent, otherwise it would
  // not be certain which of them finds the repository busy.
  wait_for(gate.string() + ".in");
  EXPECT_EQ(held->err(send("refs/heads/feat", "refs/heads/main", 2, &*held))["kind"], "repoBusy");
  // True means a running rebase was told to stop; the same call at the end gives false because
  // none is left.
  EXPECT_EQ(held->ok(held->call("cancel_rebase", {{"path", repo.path().string()}})), true);
  // The wrapper's read waits for a whole line, so the newline is needed.
  std::ofstream(gate) << "go\n";
  EXPECT_EQ(held->err(first)["kind"], "cancelled");
  EXPECT_EQ(rev("feat"), f);
  EXPECT_EQ(held->ok(held->call("cancel_rebase", {{"path", repo.path().string()}})), false);
}

TEST_F(HeldRebase, CancelStopsTheHook) {
  const std::string f = side("feat", {{"F", {{"feat.txt", "f\n"}}}}).back();
  repo.commit("M", {{"m.txt", "m\n"}});
  const fs::path pid_file = repo.path() / ".git" / "hook-pid";
  // The id is written to a ".part" file and then renamed, so the file is complete as soon as it
  // exists. exec keeps the shell's process id, which makes the number that of the sleep itself.
  write_script(repo.path() / ".git/hooks/pre-rebase", "echo $$ > '" + pid_file.string() + ".part'\nmv '" +
                                                          pid_file.string() + ".part' '" + pid_file.string() +
                                                          "'\nexec sleep 1000\n");
  // An empty script stops nowhere: here the hook, not the wrapper, keeps the rebase waiting.
  sleeper.emplace("", newer_git());
  held.emplace(sleeper->env());
  const int first = send("refs/heads/feat", "refs/heads/main", 1, &*held);
  wait_for(pid_file);
  const pid_t hook = static_cast<pid_t>(std::stol(read_file(pid_file)));
  EXPECT_EQ(held->ok(held->call("cancel_rebase", {{"path", repo.path().string()}})), true);
  EXPECT_EQ(held->err(first)["kind"], "cancelled");
  EXPECT_EQ(rev("feat"), f);
  // Killed with its process group; gone once it was reaped.
  for (int pass = 0; ::kill(hook, 0) == 0; ++pass) {
    // Signal 0 still succeeds for a process that has ended but has not been reaped, so its state
    // is read too; "Z" after the name marks such a process.
    const std::string stat = fs::exists("/proc/" + std::to_string(hook) + "/stat")
                                 ? read_file("/proc/" + std::to_string(hook) + "/stat")
                                 : std::string();
    if (stat.find(") Z ") != std::string::npos) break;
    ASSERT_LT(pass, 3000) << "the hook still runs";
    (void)held->next(std::chrono::milliseconds(10));
  }
}

TEST_F(RebaseBranchHarness, FinishMovesAReviewedBranchOnce) {
  const std::string f = side("feat", {{"F", {{"feat.txt", "f\n"}}}}).back();
  repo.commit("M", {{"m.txt", "m\n"}});
  // A rebased copy of feat, made by git beside it.
  repo.git({"checkout", "-q", "-b", "copy", "feat"});
  // Gives a head that a review could have produced, while feat itself still points at f.
  repo.git({"rebase", "-q", "main"});
  const std::string head = repo.head();
  repo.checkout("main");
  // A well-formed id of an object that exists but is not a commit.
  const std::string tree = rev("main^{tree}");

  std::string upper = head;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  TempDir not_a_repo;
  struct Case {
    std::string branch, head, old;
    std::optional<std::string> path;
    const char* kind;
  };
  // The ids are checked for form before anything else: the fourth case has a bad id and a folder
  // that is no repository, and the id is what gets reported.
  const Case cases[] = {
      {"refs/heads/feat", upper, f, std::nullopt, "malformedSha"},
      {"refs/heads/feat", head.substr(0, 39), f, std::nullopt, "malformedSha"},
      {"refs/heads/feat", head, upper, std::nullopt, "malformedSha"},
      {"refs/heads/feat", upper, f, not_a_repo.path().string(), "malformedSha"},
      {"feat", head, f, std::nullopt, "notABranchRef"},
      {"refs/heads/feat", tree, f, std::nullopt, "noSuchCommit"},
      {"refs/heads/feat", std::string(40, 'e'), f, std::nullopt, "noSuchCommit"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(finish(c.branch, c.head, c.old, c.path)["err"]["kind"], c.kind) << c.branch << " " << c.head;
  // With well-formed ids the same folder is now the error.
  EXPECT_EQ(finish("refs/heads/feat", head, f, not_a_repo.path().string())["err"]["kind"], "notARepo");
  EXPECT_EQ(rev("feat"), f);

  // Moving the branch under a checkout would leave its files out of step with it, so this is
  // refused even though head and old are right.
  repo.checkout("feat");
  EXPECT_EQ(finish("refs/heads/feat", head, f)["err"]["kind"], "branchCheckedOut");
  repo.checkout("main");

  const json done = finish("refs/heads/feat", head, f);
  EXPECT_TRUE(done.contains("ok") && done["ok"].is_null()) << done.dump();
  EXPECT_EQ(rev("feat"), head);
  EXPECT_EQ(reflog("refs/heads/feat"), "vorn: rebase (reviewed)");
  // The same request again fails: feat is now at head and no longer at f, so a repeated call
  // cannot move it twice.
  EXPECT_EQ(finish("refs/heads/feat", head, f)["err"]["kind"], "branchMoved");

  // Committed to after the review, or deleted: the branch keeps its value or stays gone.
  repo.git({"update-ref", "refs/heads/feat", f});
  repo.checkout("feat");
  // The new commit is a child of f, which is still not enough: the branch must be exactly at old.
  const std::string later = repo.commit("later", {{"later.txt", "l\n"}});
  repo.checkout("main");
  EXPECT_EQ(finish("refs/heads/feat", head, f)["err"]["kind"], "branchMoved");
  EXPECT_EQ(rev("feat"), later);
  repo.git({"branch", "-D", "feat"});
  // A deleted branch counts as moved and is not created again.
  EXPECT_EQ(finish("refs/heads/feat", head, f)["err"]["kind"], "branchMoved");
  EXPECT_NE(repo.try_git({"rev-parse", "--verify", "-q", "refs/heads/feat"}).status, 0);
}

}  // namespace rebase_branch_harness
}  // namespace vorn::test
