// squash_check and rewrite_check through vorn-harness on repositories made by git.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/ssh_signing.hpp"
#include "support/harness_client.hpp"
#include "support/recording_git.hpp"
#include "support/squash_history.hpp"

namespace vorn::test {
namespace squash_harness {

using nlohmann::json;

// Git itself resolves the name, so suffixes such as HEAD~300 or HEAD^{tree} work as well as plain
// refs.
std::string rev(const GitRepo& repo, const std::string& name) { return line_of(repo.git({"rev-parse", name})); }

json shape_in_a_row() { return {{"kind", "inARow"}}; }
// A blocked shape is still a successful answer. It is read through check(), not refusal(), and the
// reason object carries its own kind and details.
json blocked(json reason) { return {{"kind", "blocked"}, {"reason", std::move(reason)}}; }

// Members are built in the order they are declared, so the isolated home and the repository exist
// before the harness process starts, and they outlive it.
class SquashCheckHarness : public ::testing::Test {
 protected:
  IsolatedHome home;
  GitRepo repo;
  // Expects the call to succeed, even when the shape says blocked. Without a target the request
  // carries JSON null, which leaves the choice of branch to the check.
  json check(const std::vector<std::string>& shas, const json& target = nullptr) {
    return h.ok(h.call("squash_check", {{"path", repo.path().string()}, {"shas", shas}, {"target", target}}));
  }
  // Sends the same request as check() but expects an error, and hands back the error object so a
  // test can look at its kind.
  json refusal(const std::vector<std::string>& shas, const json& target = nullptr) {
    return h.err(h.call("squash_check", {{"path", repo.path().string()}, {"shas", shas}, {"target", target}}));
  }
  HarnessProcess h;
};

TEST_F(SquashCheckHarness, PicksInARowAndApart) {
  repo.commit("base");
  const std::string c1 = repo.commit("one");
  const std::string c2 = repo.commit("two");
  const std::string tip = repo.commit("three");
  // The raw text is compared once, because a parsed object would hide the order of the keys. The
  // members come newest first and the landing is the oldest pick, here c2.
  const std::string raw = h.raw_ok(h.call("squash_check", {{"path", repo.path().string()}, {"shas", {tip, c2}}, {"target", nullptr}}));
  EXPECT_EQ(raw, R"({"branch":"main","head":")" + tip + R"(","landing":")" + c2 + R"(","members":[")" + tip +
                     R"(",")" + c2 + R"("],"copies":[],"shape":{"kind":"inARow"},"upstream":null,"checkedOut":true,)"
                     R"("candidates":["main"]})");
  // The picks are given oldest first and still come back newest first. One commit, c2, lies
  // between them, hence between is 1.
  const json apart = check({c1, tip});
  EXPECT_EQ(apart["shape"], (json{{"kind", "apart"}, {"between", 1}}));
  EXPECT_EQ(apart["members"], (json{tip, c1}));
  EXPECT_EQ(apart["landing"], c1);

  // The same id given twice counts as one commit, which leaves nothing to squash.
  EXPECT_EQ(check({tip, tip})["shape"], blocked({{"kind", "oneCommit"}}));
  std::string upper = tip;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Git would accept upper-case hex, but the check takes ids in lower case and refuses this one
  // before asking whether it is a duplicate of tip.
  EXPECT_EQ(refusal({tip, upper})["kind"], "malformedSha");
  // Well formed but naming no object, so it gets past the format check and fails on lookup. The
  // error must quote the id.
  const std::string absent(40, 'e');
  const json unknown = refusal({tip, absent});
  EXPECT_EQ(unknown["kind"], "unknownCommit");
  EXPECT_NE(unknown.dump().find(absent), std::string::npos);

  // The upstream is named when it already holds the landing.
  repo.add_bare_remote();
  repo.git({"push", "-q", "-u", "origin", "main"});
  // The landing c2 has been pushed, so origin/main holds it.
  EXPECT_EQ(check({tip, c2})["upstream"], "origin/main");
  const std::string newer = repo.commit("four");
  const std::string newest = repo.commit("five");
  // The upstream is still configured, but the landing is now the unpushed "four", so the answer is
  // null.
  EXPECT_EQ(check({newest, newer})["upstream"], nullptr);
}

TEST_F(SquashCheckHarness, MergesBlockTheSquash) {
  repo.commit("base");
  repo.branch("side");
  const std::string mine = repo.commit("mine");
  repo.checkout("side");
  // The commit goes to a file of its own, so the merge below meets no conflict.
  const std::string theirs = repo.commit("theirs", {{"side.txt", "x\n"}});
  repo.checkout("main");
  repo.git({"merge", "-q", "--no-ff", "-m", "merge", "side"});
  const std::string merge = repo.head();
  const std::string tip = repo.commit("after");
  // The first-parent line of main is now after, merge, mine, base. The merge is itself a pick, and
  // the reason names it.
  EXPECT_EQ(check({tip, merge})["shape"], blocked({{"kind", "mergeSelected"}, {"sha", merge}}));
  // This commit is reached through the merge's second parent, so it is in main's history but not
  // on its first-parent line.
  EXPECT_EQ(check({tip, theirs})["shape"], blocked({{"kind", "insideMerge"}, {"sha", theirs}}));
  // A merge that merely lies between two picks does not block. It counts as one commit, and
  // "theirs" behind it is not counted.
  EXPECT_EQ(check({mine, tip})["shape"], (json{{"kind", "apart"}, {"between", 1}}));
}

TEST_F(SquashCheckHarness, TooManyPicksOrTooDeep) {
  repo.commit("base");
  long_history(repo, 305);
  std::vector<std::string> many;
  for (int i = 0; i < 302; ++i) {
    char text[41];
    // Gives 40 hex digits, padded with zeros, plus the terminating NUL. The ids are distinct and
    // well formed but name no commits, so an answer other than unknownCommit shows that the number
    // of picks is judged first.
    std::snprintf(text, sizeof text, "%040x", i + 1);
    many.emplace_back(text);
  }
  RecordingGit git;
  // The fixture's own harness does not run under the recorder, so this test starts a second one
  // whose git calls can be examined.
  HarnessProcess recorded(git.env());
  const json too_many = recorded.ok(
      recorded.call("squash_check", {{"path", repo.path().string()}, {"shas", many}, {"target", nullptr}}));
  // 302 ids were sent, yet the count reads 301: it stops at one past the limit of 300.
  EXPECT_EQ(too_many["shape"], blocked({{"kind", "tooMany"}, {"count", 301}}));
  EXPECT_EQ(too_many["members"], json::array());
  EXPECT_EQ(too_many["copies"], json::array());
  EXPECT_EQ(too_many["landing"], nullptr);
  // Braces around one string make an array of one element, so this compares with a list and not
  // with a bare string.
  EXPECT_EQ(too_many["candidates"], json{"main"});
  // The refusal has to come before history is walked.
  EXPECT_FALSE(git.mentioned("rev-list"));

  const std::string tip = repo.head();
  // With both ends included, HEAD to HEAD~300 spans 301 commits, one too many, although just two
  // are picked.
  EXPECT_EQ(check({tip, rev(repo, "HEAD~300")})["shape"], blocked({{"kind", "tooMany"}, {"count", 301}}));
  EXPECT_EQ(check({tip, rev(repo, "HEAD~300")})["landing"], nullptr);
  // HEAD to HEAD~299 spans exactly 300 commits, the largest span allowed. Taking off the two picks
  // leaves 298 between them.
  EXPECT_EQ(check({tip, rev(repo, "HEAD~299")})["shape"], (json{{"kind", "apart"}, {"between", 298}}));
}

TEST_F(SquashCheckHarness, OtherBranchesAndTargets) {
  const std::string base = repo.commit("base");
  repo.branch("topic");
  repo.checkout("topic");
  const std::string t1 = repo.commit("t1");
  const std::string t2 = repo.commit("t2");
  repo.checkout("main");
  const std::string main_only = repo.commit("main only");
  // Main is checked out but holds neither pick. With no target given, the analysis settles on
  // topic, the branch that has both.
  const json moved = check({t2, t1});
  EXPECT_EQ(moved["branch"], "topic");
  EXPECT_EQ(moved["head"], t2);
  EXPECT_EQ(moved["checkedOut"], false);
  EXPECT_EQ(moved["candidates"], json{"topic"});
  EXPECT_EQ(moved["shape"], shape_in_a_row());

  // The base commit is on both branches, but "main only" is on main alone, which leaves main as
  // the one candidate.
  const json on_main = check({main_only, base}, "main");
  EXPECT_EQ(on_main["checkedOut"], true);
  EXPECT_EQ(on_main["candidates"], json{"main"});
  EXPECT_EQ(on_main["shape"], shape_in_a_row());
  // Asked for main, the topic's picks are on no branch of the analysis.
  EXPECT_EQ(check({t2, t1}, "main")["shape"], blocked({{"kind", "noneOnBranch"}}));
  // One pick on main's line and one beside it: the one beside is copied.
  const json mixed = check({main_only, t1}, "main");
  // Members are the picks on the branch's own line and copies those brought in from beside it. The
  // landing is taken from the members.
  EXPECT_EQ(mixed["members"], json{main_only});
  EXPECT_EQ(mixed["copies"], json{t1});
  EXPECT_EQ(mixed["landing"], main_only);
  // A valid name without a branch behind it and a name git does not allow in a ref, here because
  // of the two dots, give different errors.
  EXPECT_EQ(refusal({t2, t1}, "nope")["kind"], "notABranchRef");
  EXPECT_EQ(refusal({t2, t1}, "a..b")["kind"], "malformedRevision");

  TempDir other;
  repo.git({"worktree", "add", "-q", (other / "wt").string(), "topic"});
  const json linked = check({t2, t1});
  // Topic is now checked out in another worktree. It is still recognised as the branch of the
  // picks, but it is blocked and no longer offered as a candidate.
  EXPECT_EQ(linked["shape"], blocked({{"kind", "inWorktree"}, {"branch", "topic"}}));
  EXPECT_EQ(linked["candidates"], json::array());
}

// The branch's first-parent line is git's: a commit replaced with one of other parents,
// or a history cut short, reads as git reads it, also when the branch is named.
TEST_F(SquashCheckHarness, TheLineFollowsReplacedAndCutHistory) {
  repo.commit("a");
  const std::string a = repo.head();
  const std::string b = repo.commit("b");
  const std::string c = repo.commit("c");
  const std::string d = repo.commit("d");
  // Each pass must undo its graft and its cut, because the second target starts from the same
  // repository and expects the plain history again.
  for (const json& target : {json(nullptr), json("main")}) {
    SCOPED_TRACE(target.dump());
    const json plain = check({d, b}, target);
    EXPECT_EQ(plain["shape"], (json{{"kind", "apart"}, {"between", 1}}));
    EXPECT_EQ(plain["members"], (json{d, b}));

    // c now stands on a: b is on no line of main.
    repo.git({"replace", "--graft", c, a});
    // With the graft the line reads d, c, a. The pick d stays a member while b turns into a copy.
    const json replaced = check({d, b}, target);
    EXPECT_EQ(replaced["members"], json{d});
    EXPECT_EQ(replaced["copies"], json{b});
    repo.git({"replace", "-d", c});

    // A shallow history ends at c: b beyond the cut is on no line either.
    write_file(repo.path() / ".git" / "shallow", c + "\n");
    // Git treats a commit listed in the shallow file as having no parents, so the line reads d, c.
    // The landing d still has its parent, and the check answers instead of refusing.
    const json cut = check({d, b}, target);
    EXPECT_EQ(cut["members"], json{d});
    EXPECT_EQ(cut["copies"], json{b});
    fs::remove(repo.path() / ".git" / "shallow");
  }
}

TEST_F(SquashCheckHarness, RepositoryStatesThatRefuse) {
  const std::string base = repo.commit("base");
  const std::string one = repo.commit("one");
  const std::string two = repo.commit("two");
  // A shallow clone whose oldest commit lacks its parent.
  TempDir cloned;
  run({"git", "clone", "-q", "--depth", "2", "file://" + repo.path().string(), (cloned / "c").string()});
  const json shallow = h.err(h.call("squash_check", {{"path", (cloned / "c").string()}, {"shas", {two, one}},
                                                      {"target", nullptr}}));
  EXPECT_EQ(shallow["kind"], "shallowHistory");

  repo.git({"checkout", "-q", "--detach"});
  // HEAD points straight at a commit, so there is no current branch to rewrite.
  EXPECT_EQ(refusal({two, one})["kind"], "headDetached");
  repo.git({"checkout", "-q", "--orphan", "fresh"});
  // HEAD names the branch "fresh", which has no commit yet.
  EXPECT_EQ(refusal({two, one})["kind"], "headUnborn");
  // Forced, because the orphan checkout leaves the old files staged.
  repo.git({"checkout", "-q", "-f", "main"});
  repo.branch("side", base);
  repo.checkout("side");
  repo.commit("clash", {{"file.txt", "side\n"}});
  repo.checkout("main");
  // The merge must stop on the file.txt conflict, since the unfinished merge is the state under
  // test. If it went through, the next check would prove nothing.
  ASSERT_NE(repo.try_git({"merge", "side"}).status, 0);
  EXPECT_EQ(refusal({two, one})["kind"], "operationInProgress");
}

class RewriteCheckHarness : public ::testing::Test {
 protected:
  IsolatedHome home;
  GitRepo repo;
  HarnessProcess h;
  // Takes the path as an argument because one test asks about a clone and not the fixture's
  // repository. The result is what h.ok, h.raw_ok and h.err expect.
  int call(const std::string& path, const std::string& sha) {
    return h.call("rewrite_check", {{"path", path}, {"sha", sha}});
  }
};

TEST_F(RewriteCheckHarness, BranchAndUpstream) {
  const std::string base = repo.commit("base");
  const std::string tip = repo.commit("tip");
  EXPECT_EQ(h.raw_ok(call(repo.path().string(), tip)), R"({"branch":"main","upstream":null})");
  repo.add_bare_remote();
  repo.git({"push", "-q", "-u", "origin", "main"});
  const std::string later = repo.commit("later");
  EXPECT_EQ(h.ok(call(repo.path().string(), tip)), (json{{"branch", "main"}, {"upstream", "origin/main"}}));
  // Main has an upstream, but this commit was made after the push, so origin/main does not hold
  // it.
  EXPECT_EQ(h.ok(call(repo.path().string(), later))["upstream"], nullptr);
  repo.git({"update-ref", "-d", "refs/remotes/origin/main"});
  // The branch is still configured to track origin/main, but the tracking ref is gone, so there is
  // nothing that could hold the commit.
  EXPECT_EQ(h.ok(call(repo.path().string(), tip))["upstream"], nullptr);
  repo.branch("local", base);
  repo.git({"branch", "-q", "--set-upstream-to=local", "main"});
  // The upstream is now a local branch. It does hold base, yet it is not reported, because
  // rewriting base would touch nothing that was pushed.
  EXPECT_EQ(h.ok(call(repo.path().string(), base))["upstream"], nullptr);
}

TEST_F(RewriteCheckHarness, CommitsItRefuses) {
  repo.commit("base");
  repo.branch("other");
  repo.checkout("other");
  const std::string elsewhere = repo.commit("elsewhere");
  repo.checkout("main");
  const std::string tip = repo.commit("tip");
  // A tree id names an object that exists but is not a commit.
  const std::string tree = rev(repo, "HEAD^{tree}");
  std::string upper = tip;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Unlike squash_check, this call gives an id that names nothing the same answer as a commit on
  // another branch. The last case makes sure that a trailing newline is not quietly trimmed.
  const std::vector<std::pair<std::string, std::string>> cases{
      {elsewhere, "notOnCurrentBranch"}, {tree, "notOnCurrentBranch"}, {std::string(40, 'e'), "notOnCurrentBranch"},
      {upper, "malformedSha"},           {tip + "\n", "malformedSha"}};
  for (const auto& [sha, kind] : cases) EXPECT_EQ(h.err(call(repo.path().string(), sha))["kind"], kind) << sha;

  TempDir cloned;
  run({"git", "clone", "-q", "--depth", "1", "file://" + repo.path().string(), (cloned / "c").string()});
  // At depth 1 the tip itself lacks its parent.
  EXPECT_EQ(h.err(call((cloned / "c").string(), tip))["kind"], "shallowHistory");

  repo.checkout("other");
  repo.commit("clash", {{"file.txt", "other\n"}});
  repo.checkout("main");
  ASSERT_NE(repo.try_git({"merge", "other"}).status, 0);
  // The id is malformed too, so this kind also shows that the repository's state is judged before
  // the id.
  EXPECT_EQ(h.err(call(repo.path().string(), "nonsense"))["kind"], "operationInProgress");
}


// A profile file written by git; empty values are left out.
fs::path profile_file(const fs::path& path, const std::string& name, const std::string& email) {
  // Starts from an empty file, so the profile exists whichever values are left out.
  write_file(path, "");
  // Git writes the value and quotes it where needed, which keeps a leading space such as the one
  // in " Ann".
  if (!name.empty()) git(path.parent_path(), {"config", "-f", path.string(), "user.name", name});
  if (!email.empty()) git(path.parent_path(), {"config", "-f", path.string(), "user.email", email});
  return path;
}

class RewriteHarness : public ::testing::Test {
 protected:
  IsolatedHome home;
  GitRepo repo;
  RecordingGit recorder;
  // Started on first use by h(), so a test can write settings and profiles before the process
  // runs.
  std::optional<HarnessProcess> harness;
  // Rewritten commits are expected to carry this identity as committer, and tests compare against
  // it.
  RewriteHarness() {
    repo.git({"config", "user.name", "Cara Writer"});
    repo.git({"config", "user.email", "cara@example.com"});
  }
  // Tests call this before the first h(), so the settings are in place when the harness starts.
  void list_profiles(const std::vector<std::string>& files) {
    fs::create_directories(home.config());
    write_file(home.config() / "settings.json", json{{"profileFiles", files}}.dump());
  }
  HarnessProcess& h() {
    if (!harness) harness.emplace(recorder.env());
    return *harness;
  }
  // Null leaves that part of the commit as it is. An edit with both parts null asks for nothing
  // and is refused.
  static json edit(const std::string& sha, const json& message, const json& profile = nullptr) {
    return {{"sha", sha}, {"message", message}, {"profile", profile}};
  }
  // A single edit in braces reads as that object: it is sent as a list of one.
  int send(const json& edits, const std::string& head, bool allow_pushed = false, const std::string& branch = "main") {
    const json list = edits.is_array() ? edits : json::array({edits});
    return h().call("rewrite_commits", {{"path", repo.path().string()},
                                        {"req", {{"branch", branch}, {"head", head}, {"edits", list},
                                                 {"allowPushed", allow_pushed}}}});
  }
  // Sends the head as it is now, so the request is not stale. Tests for a moved branch call send()
  // with a head of their own.
  json rewrite(const json& edits, bool allow_pushed = false) { return h().ok(send(edits, repo.head(), allow_pushed)); }
  std::string refused(const json& edits) { return h().err(send(edits, repo.head()))["kind"]; }
  std::string raw(const std::string& id) const { return repo.git({"cat-file", "commit", id}); }
  // The two trees are equal when diff-tree prints nothing, whatever the messages, authors or
  // parents are.
  bool same_tree(const std::string& a, const std::string& b) const {
    return line_of(repo.git({"diff-tree", a, b})).empty();
  }
};

TEST_F(RewriteHarness, MessageAndAuthorEditsRewriteTheLineAbove) {
  profile_file(home.home() / "p.gitconfig", "Pat Doe", "pat@example.com");
  list_profiles({(home.home() / "p.gitconfig").string()});
  const std::string base = repo.commit("base");
  const std::string a = repo.commit("A");
  const std::string b = repo.commit("B");
  const std::string c = repo.commit("C");
  const std::string d = repo.commit("D");
  // Only A and C are edited, but B and D get new parents and so new ids, which makes four
  // rewritten commits. The "~" path has to match the absolute path in the settings.
  const json answer = rewrite({edit(a, "A edited\n\n\n"), edit(c, nullptr, "~/p.gitconfig")});
  ASSERT_EQ(answer["rewritten"].size(), 4u) << answer.dump();
  // Pairs come oldest first, parents before children.
  const std::vector<std::string> old{a, b, c, d};
  for (std::size_t i = 0; i < old.size(); ++i) {
    EXPECT_EQ(answer["rewritten"][i]["from"], old[i]);
    EXPECT_TRUE(same_tree(old[i], answer["rewritten"][i]["to"]));
  }
  const std::string new_head = answer["head"];
  EXPECT_EQ(new_head, answer["rewritten"][3]["to"]);
  EXPECT_EQ(answer["pushed"], nullptr);
  EXPECT_EQ(repo.head(), new_head);
  // The old tip stays reachable through ORIG_HEAD, so the rewrite can be undone.
  EXPECT_EQ(rev(repo, "ORIG_HEAD"), d);
  EXPECT_EQ(line_of(repo.git({"reflog", "-1", "--format=%gs", "main"})), "vorn: edit commits");
  EXPECT_EQ(line_of(repo.git({"log", "-1", "--format=%B", answer["rewritten"][0]["to"]})), "A edited");
  // The profile replaces name and email, while the author date stays that of the old commit.
  EXPECT_EQ(line_of(repo.git({"log", "-1", "--format=%an <%ae> %at", answer["rewritten"][2]["to"]})),
            "Pat Doe <pat@example.com> " + line_of(repo.git({"log", "-1", "--format=%at", c})));
  EXPECT_EQ(line_of(repo.git({"log", "-1", "--format=%cn", new_head})), "Cara Writer");
  // The two passes of the range and the ancestry-path run between them.
  std::string first = base, second = b;
  // The parents of the edited commits are expected in the order of their ids, which differs from
  // run to run.
  if (second < first) std::swap(first, second);
  // Leaving out base and B yields just C and D. The ancestry-path run then finds B above the
  // edited A, so B must not be left out, and the last pass leaves out base alone to get A to D.
  // The count of 1001 is one past the limit.
  EXPECT_TRUE(recorder.ran("-C " + repo.path().string() + " rev-list --topo-order --reverse --max-count=1001 " + d +
                           " --not " + first + " " + second));
  EXPECT_TRUE(recorder.ran("-C " + repo.path().string() + " rev-list --ancestry-path " + first + " " + second +
                           " --not " + a));
  EXPECT_TRUE(recorder.ran("-C " + repo.path().string() + " rev-list --topo-order --reverse --max-count=1001 " + d +
                           " --not " + base));
}

TEST_F(RewriteHarness, TipAloneAndMergesAbove) {
  const std::string base = repo.commit("base");
  repo.branch("side");
  const std::string edited = repo.commit("edited");
  repo.checkout("side");
  const std::string side = repo.commit("side", {{"side.txt", "x\n"}});
  repo.checkout("main");
  repo.git({"merge", "-q", "--no-ff", "-m", "merge", "side"});
  const std::string tip = repo.commit("tip");
  const json answer = rewrite({edit(edited, "edited again")});
  // The edited commit, the merge and the tip are rewritten. The side commit does not descend from
  // the edit and keeps its id, so it remains the merge's second parent.
  ASSERT_EQ(answer["rewritten"].size(), 3u) << answer.dump();
  const std::string merge = answer["rewritten"][1]["to"];
  EXPECT_EQ(line_of(repo.git({"rev-parse", merge + "^2"})), side);
  EXPECT_EQ(line_of(repo.git({"rev-parse", merge + "^1"})), answer["rewritten"][0]["to"]);
  EXPECT_EQ(answer["rewritten"][2]["from"], tip);

  const std::string now = repo.head();
  // Nothing stands above the tip, so one pair comes back and its new id is the new head.
  const json alone = rewrite({edit(now, "tip again")});
  ASSERT_EQ(alone["rewritten"].size(), 1u);
  EXPECT_EQ(alone["rewritten"][0]["to"], alone["head"]);
  EXPECT_EQ(repo.head(), alone["head"]);
  (void)base;
}

TEST_F(RewriteHarness, RequestsItRefuses) {
  const std::string root = repo.commit("root");
  repo.branch("other");
  repo.checkout("other");
  const std::string elsewhere = repo.commit("elsewhere");
  repo.checkout("main");
  const std::string tip = repo.commit("tip");
  const fs::path profile = profile_file(home.home() / "p.gitconfig", "Pat", "pat@example.com");
  list_profiles({profile.string()});
  EXPECT_EQ(refused({edit(elsewhere, "x")}), "notOnCurrentBranch");
  // Two edits of one commit are refused even though they change different parts, message and
  // author.
  EXPECT_EQ(refused({edit(tip, "x"), edit(tip, nullptr, profile.string())}), "editedTwice");
  EXPECT_EQ(refused(json::array()), "nothingToEdit");
  EXPECT_EQ(refused({edit(tip, nullptr)}), "nothingToEdit");
  EXPECT_EQ(refused({edit(tip, " \n\t\n  ")}), "emptySummary");
  // The length is passed because a plain literal would end at the NUL and send just "a".
  EXPECT_EQ(refused({edit(tip, std::string("a\0b", 3))}), "nulInMessage");
  // The path is not in the settings, and that is reported without regard to whether the file
  // exists.
  EXPECT_EQ(refused({edit(tip, "x", "/nowhere/p.gitconfig")}), "unknownProfile");
  EXPECT_EQ(refused({edit(std::string(40, 'E'), "x")}), "malformedSha");
  // Forgets the earlier calls, so the check for rev-list covers just the two stale requests below.
  recorder.clear();
  EXPECT_EQ(h().err(send({edit(tip, "x")}, tip, false, "other"))["kind"], "branchMoved");
  EXPECT_EQ(h().err(send({edit(tip, "x")}, root))["kind"], "branchMoved");
  EXPECT_FALSE(recorder.mentioned("rev-list"));

  long_history(repo, 1000);
  // Editing the root would rewrite root, tip and the 1000 commits above them, 1002 in all.
  EXPECT_EQ(refused({edit(root, "new root")}), "tooManyToRewrite");
}

TEST_F(RewriteHarness, ProfilesThatGiveNoUsableAuthor) {
  const fs::path dir = home.home();
  std::string name128, name129;
  // Each of these characters takes two bytes in UTF-8. The name of 128 is 256 bytes long and still
  // accepted, so the limit counts characters.
  for (int i = 0; i < 128; ++i) name128 += "\u00e9";
  name129 = name128 + "\u00e9";
  // An empty kind marks the case that must succeed. The long address is 249 + 6 = 255 characters.
  const std::vector<std::pair<fs::path, std::string>> cases{
      {profile_file(dir / "gone.gitconfig", "G", "g@x.org"), "profileFileMissing"},
      {profile_file(dir / "nomail.gitconfig", "N", ""), "profileHasNoIdentity"},
      {profile_file(dir / "space.gitconfig", " Ann", "ann@x.org"), "identityInvalid"},
      {profile_file(dir / "inner.gitconfig", "Ann", "a b@x.org"), "identityInvalid"},
      {profile_file(dir / "long.gitconfig", "Ann", std::string(249, 'a') + "@x.org"), "identityInvalid"},
      {profile_file(dir / "n129.gitconfig", name129, "n@x.org"), "identityInvalid"},
      {profile_file(dir / "n128.gitconfig", name128, "n@x.org"), ""},
  };
  std::vector<std::string> listed;
  for (const auto& [file, kind] : cases) listed.push_back(file.string());
  list_profiles(listed);
  // Removed after it was listed, so the profile is known but its file is missing, which is not the
  // same as unknownProfile.
  fs::remove(dir / "gone.gitconfig");
  repo.commit("base");
  for (const auto& [file, kind] : cases) {
    if (kind.empty()) {
      const json answer = rewrite({edit(repo.head(), nullptr, file.string())});
      EXPECT_EQ(line_of(repo.git({"log", "-1", "--format=%an", answer["head"]})), name128);
    } else {
      EXPECT_EQ(refused({edit(repo.head(), nullptr, file.string())}), kind) << file;
    }
  }
}

TEST_F(RewriteHarness, ForeignEncodingsBecomeUtf8) {
  repo.commit("base");
  const std::string edited = repo.commit("edited");
  // The bytes \xe9 are Latin-1, and the setting makes git record that encoding in the commit's
  // header.
  const auto latin = run({"git", "-C", repo.path().string(), "-c", "i18n.commitEncoding=ISO-8859-1", "commit", "-q",
                          "--allow-empty", "-F", "-"},
                         {}, {{"GIT_AUTHOR_NAME", "Jos\xe9"}, {"GIT_AUTHOR_DATE", "1700000000 +0200"}}, "caf\xe9\n");
  ASSERT_EQ(latin.status, 0) << latin.err;
  const std::string latin_id = repo.head();
  const std::string tree = rev(repo, "HEAD^{tree}");
  // Built by hand, because git commit writes no encoding header for UTF-8. The lone \xff is not
  // valid UTF-8 despite what the header claims.
  const std::string utf8_body = "tree " + tree + "\nparent " + latin_id +
                                "\nauthor A <a@x> 1700000000 +0000\ncommitter B <b@x> 1700000000 +0000\n"
                                "encoding UTF-8\n\nbytes \xff kept\n";
  const auto written = run({"git", "-C", repo.path().string(), "hash-object", "-t", "commit", "-w", "--stdin"}, {}, {},
                           utf8_body);
  ASSERT_EQ(written.status, 0);
  repo.git({"update-ref", "refs/heads/main", line_of(written.out)});
  // The edit is below both special commits, so they are rewritten merely because their parents
  // change.
  const json answer = rewrite({edit(edited, "edited again")});
  ASSERT_EQ(answer["rewritten"].size(), 3u) << answer.dump();
  const std::string latin_raw = raw(answer["rewritten"][1]["to"]);
  // Once the text is converted to UTF-8, the old encoding header would be wrong and has to go.
  EXPECT_EQ(latin_raw.find("encoding"), std::string::npos);
  EXPECT_NE(latin_raw.find("author Jos\u00e9 <cara@example.com> 1700000000 +0200\n"), std::string::npos) << latin_raw;
  EXPECT_TRUE(latin_raw.ends_with("\n\ncaf\u00e9\n")) << latin_raw;
  const std::string kept = raw(answer["rewritten"][2]["to"]);
  // A commit that already declares UTF-8 is carried over byte for byte, header and invalid byte
  // included.
  EXPECT_NE(kept.find("\nencoding UTF-8\n\nbytes \xff kept\n"), std::string::npos) << kept;
}

TEST_F(RewriteHarness, PushedCommitsNeedConsent) {
  repo.commit("base");
  const std::string pushed = repo.commit("pushed");
  repo.add_bare_remote();
  repo.git({"push", "-q", "-u", "origin", "main"});
  const std::string local = repo.commit("local");
  // The object counts before and after show that the refusal wrote nothing into the repository.
  const std::string objects = repo.git({"count-objects", "-v"});
  EXPECT_EQ(refused({edit(pushed, "new")}), "rewritesPushed");
  EXPECT_EQ(repo.git({"count-objects", "-v"}), objects);
  EXPECT_EQ(repo.head(), local);
  const json allowed = rewrite({edit(pushed, "new")}, true);
  // The expect field holds the commit origin/main still points at, the old id and not the
  // rewritten one.
  EXPECT_EQ(allowed["pushed"], (json{{"branch", "main"}, {"upstream", "origin/main"}, {"expect", pushed}}));
  // The rewritten "local" is not on origin/main, so editing it needs no consent.
  const json later = rewrite({edit(repo.head(), "newer")});
  EXPECT_EQ(later["pushed"], nullptr);
}

TEST_F(RewriteHarness, BranchMovedJustBeforeTheMove) {
  repo.commit("base");
  const std::string other = repo.commit("other");
  const std::string tip = repo.commit("tip");
  // The snippet runs when the harness is about to move main and moves it to "other" first. The
  // full path calls git directly instead of whatever PATH finds.
  RecordingGit mover("case \"$*\" in *'update-ref -m vorn: edit commits'*) /usr/bin/git -C '" +
                     repo.path().string() + "' update-ref refs/heads/main " + other + ";; esac\n");
  HarnessProcess moving(mover.env());
  const json refusal = moving.err(moving.call(
      "rewrite_commits", {{"path", repo.path().string()},
                          {"req", {{"branch", "main"}, {"head", tip}, {"edits", json::array({edit(tip, "x")})}, {"allowPushed", false}}}}));
  // The head was right when the request was sent, so the change can only be noticed at the move
  // itself. Main must stay where the other writer put it.
  EXPECT_EQ(refusal["kind"], "branchMoved");
  EXPECT_EQ(repo.head(), other);
}

TEST_F(RewriteHarness, SignedRewritesVerify) {
  TempDir keys;
  use_ssh_signing(repo, keys);
  // A failed ASSERT inside the helper ends just the helper, so the test has to stop itself.
  if (HasFatalFailure()) return;
  repo.commit("base");
  ASSERT_EQ(run({"git", "-C", repo.path().string(), "commit", "-q", "-S", "--allow-empty", "-m", "signed"}).status, 0);
  const std::string signed_id = repo.head();
  ASSERT_EQ(run({"git", "-C", repo.path().string(), "commit", "-q", "-S", "--allow-empty", "-m", "tip"}).status, 0);
  const std::string old_sig = raw(repo.head());
  // Set after the two commits above, which is why they ask for signing with -S.
  repo.git({"config", "commit.gpgsign", "true"});
  const json answer = rewrite({edit(signed_id, "signed again")});
  ASSERT_EQ(answer["rewritten"].size(), 2u);
  for (const json& pair : answer["rewritten"]) {
    const std::string id = pair["to"];
    EXPECT_EQ(run({"git", "-C", repo.path().string(), "verify-commit", id}).status, 0) << id;
    const std::string body = raw(id);
    // The first and last match being the same place means there is no second signature. That there
    // is one at all follows from verify-commit.
    EXPECT_EQ(body.find("gpgsig"), body.rfind("gpgsig")) << body;
  }
  const auto signature = [](const std::string& body) { return body.substr(body.find("gpgsig")); };
  // The tip's message was not edited, but its parent changed, so the old signature would no longer
  // fit and a new one is needed.
  EXPECT_NE(signature(raw(answer["head"])), signature(old_sig));
}

}  // namespace squash_harness
}  // namespace vorn::test
