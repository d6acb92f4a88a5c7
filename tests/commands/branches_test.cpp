// checkout, create_branch, rename_branch and delete_branch through vorn-harness on real
// repositories, with a recording git first on PATH where it matters whether git ran.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/processes.hpp"
#include "support/recording_git.hpp"

namespace vorn::test {
namespace branches_harness {

using nlohmann::json;

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

json local(const std::string& name, bool stash = false) {
  return {{"target", {{"kind", "local"}, {"name", name}}}, {"stash", stash}};
}
json detach(const std::string& sha, bool stash = false) {
  return {{"target", {{"kind", "commit"}, {"sha", sha}}}, {"stash", stash}};
}
json create(const std::string& name, const std::string& at, bool checkout = false, bool stash = false) {
  return {{"name", name}, {"at", at}, {"checkout", checkout}, {"stash", stash}};
}
json on(const GitRepo& repo, const json& req) { return {{"path", repo.path().string()}, {"req", req}}; }

std::string symbolic_head(const GitRepo& repo) {
  auto head = repo.try_git({"symbolic-ref", "-q", "HEAD"});
  return head.status == 0 ? trimmed(head.out) : "detached";
}
std::string rev(const GitRepo& repo, const std::string& what) { return trimmed(repo.git({"rev-parse", what})); }
bool has_ref(const GitRepo& repo, const std::string& ref) {
  return repo.try_git({"rev-parse", "--verify", "-q", ref}).status == 0;
}

// main and topic both change f.txt from base; g.txt is the same on both. "v1" is an
// annotated tag of base; a linked worktree has "wt" checked out.
struct Branches {
  GitRepo repo;
  std::string path = repo.path().string();
  std::string base, main_tip, topic_tip;
  TempDir linked_parent;
  Branches() {
    base = repo.commit("base", {{"f.txt", "base\n"}, {"g.txt", "g\n"}});
    repo.tag("v1", "release");
    repo.branch("topic");
    repo.branch("wt");
    main_tip = repo.commit("main change", {{"f.txt", "main\n"}});
    repo.checkout("topic");
    topic_tip = repo.commit("topic change", {{"f.txt", "topic\n"}});
    repo.checkout("main");
    repo.git({"worktree", "add", "-q", (linked_parent / "linked").string(), "wt"});
  }
};

// git fails after the automatic stash was pushed, and the stash does not go back: the
// error names the stash that holds the user's work.
TEST(CheckoutHarness, AFailureAfterTheStashNamesTheKeptStash) {
  IsolatedHome home;
  Branches b;
  RecordingGit git("case \" $* \" in *' stash pop '*|*' switch '*) "
                   "echo 'fatal: injected failure' >&2; exit 128;; esac\n");
  write_file(b.repo.path() / "notes.txt", "my work\n");
  HarnessProcess h(git.env());
  json failed = h.err(h.call("checkout", on(b.repo, local("topic", true))));
  const std::string stash = rev(b.repo, "refs/stash");
  EXPECT_EQ(failed["keptStash"], stash) << failed.dump();
  EXPECT_EQ(trimmed(b.repo.git({"log", "-g", "-1", "--format=%gs", "refs/stash"})), "On main: VORN: checkout");
  EXPECT_FALSE(fs::exists(b.repo.path() / "notes.txt"));
  EXPECT_EQ(symbolic_head(b.repo), "refs/heads/main");
  // A failure that leaves nothing in the stash names none.
  json plain = h.err(h.call("checkout", on(b.repo, local("topic", false))));
  EXPECT_TRUE(plain["keptStash"].is_null()) << plain.dump();
  EXPECT_EQ(h.finish(), 0);
}

TEST(CheckoutHarness, RefusalsInTheirOrderAndWithoutGit) {
  IsolatedHome home;
  Branches b;
  RecordingGit git;
  HarnessProcess h(git.env());

  ASSERT_NE(b.repo.try_git({"merge", "topic"}).status, 0);
  EXPECT_EQ(h.err(h.call("checkout", on(b.repo, local("@"))))["kind"], "operationInProgress");
  b.repo.git({"merge", "--abort"});

  const std::string tree = rev(b.repo, "HEAD^{tree}");
  std::string upper = b.main_tip;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::pair<json, std::string>> refusals = {
      {local("@"), "unusableBranchName"},          {local("-x"), "unusableBranchName"},
      {local(""), "malformedRevision"},            {local("a..b"), "malformedRevision"},
      {local("gone"), "noSuchBranch"},             {local("wt"), "branchInWorktree"},
      {detach(upper), "malformedSha"},             {detach(b.main_tip.substr(1)), "malformedSha"},
      {detach(b.main_tip + "0"), "malformedSha"},  {detach(std::string(40, 'e')), "unknownCommit"},
      {detach(tree), "repoRead"}};
  for (const auto& [req, answer] : refusals) {
    json error = h.err(h.call("checkout", on(b.repo, req)));
    EXPECT_EQ(error["kind"], answer) << req.dump() << " " << error.dump();
  }
  EXPECT_EQ(git.repo_calls(), "");
  EXPECT_EQ(symbolic_head(b.repo), "refs/heads/main");
  EXPECT_EQ(b.repo.git({"status", "--porcelain"}), "");
}

TEST(CheckoutHarness, BranchesAndTaggedCommits) {
  IsolatedHome home;
  Branches b;
  RecordingGit git;
  HarnessProcess h(git.env());

  json topic = h.ok(h.call("checkout", on(b.repo, local("topic"))));
  EXPECT_TRUE(git.ran("-C " + b.path + " switch -q -- topic")) << git.calls();
  EXPECT_EQ(topic["head"], b.topic_tip);
  EXPECT_TRUE(topic["keptStash"].is_null());
  EXPECT_EQ(symbolic_head(b.repo), "refs/heads/topic");
  EXPECT_EQ(read_file(b.repo.path() / "f.txt"), "topic\n");

  // The branch already checked out: git still runs, and it succeeds.
  git.clear();
  EXPECT_EQ(h.ok(h.call("checkout", on(b.repo, local("topic"))))["head"], b.topic_tip);
  EXPECT_TRUE(git.ran("-C " + b.path + " switch -q -- topic")) << git.calls();

  // An annotated tag's own id detaches at the commit it tags.
  const std::string tag_object = rev(b.repo, "v1");
  ASSERT_NE(tag_object, b.base);
  git.clear();
  json tagged = h.ok(h.call("checkout", on(b.repo, detach(tag_object))));
  EXPECT_TRUE(git.ran("-C " + b.path + " switch -q --detach -- " + b.base)) << git.calls();
  EXPECT_EQ(tagged["head"], b.base);
  EXPECT_EQ(symbolic_head(b.repo), "detached");
  EXPECT_EQ(rev(b.repo, "HEAD"), b.base);

  // A failing post-checkout hook makes git fail after the switch was done.
  write_script(b.repo.path() / ".git/hooks/post-checkout", "exit 1\n");
  EXPECT_EQ(h.ok(h.call("checkout", on(b.repo, local("main"))))["head"], b.main_tip);
  EXPECT_EQ(symbolic_head(b.repo), "refs/heads/main");
  EXPECT_EQ(h.ok(h.call("create_branch", on(b.repo, create("hooked", "refs/heads/topic", true))))["head"],
            b.topic_tip);
  EXPECT_EQ(symbolic_head(b.repo), "refs/heads/hooked");
}

TEST(CreateBranchHarness, NamesStartPointsAndGitsOwnRefusal) {
  IsolatedHome home;
  Branches b;
  b.repo.branch("a");
  b.repo.checkout("topic");
  b.repo.checkout("main");  // "@{-1}" names topic
  RecordingGit git;
  HarnessProcess h(git.env());

  for (const std::string& name : std::vector<std::string>{"@", "", "a b", "x.lock", std::string("a\0b", 3), "@{-1}"}) {
    json error = h.err(h.call("create_branch", on(b.repo, create(name, "refs/heads/main"))));
    EXPECT_EQ(error["kind"], "invalidRefName") << name << " " << error.dump();
  }
  // The name is tested before the start point.
  EXPECT_EQ(h.err(h.call("create_branch", on(b.repo, create("topic", "refs/heads/gone"))))["kind"], "branchExists");
  EXPECT_EQ(h.err(h.call("create_branch", on(b.repo, create("fresh", "refs/heads/gone"))))["kind"], "noSuchRef");
  EXPECT_EQ(h.err(h.call("create_branch", on(b.repo, create("fresh", std::string(40, 'e')))))["kind"],
            "unknownCommit");
  EXPECT_EQ(h.err(h.call("create_branch", on(b.repo, create("fresh", "main"))))["kind"], "malformedRevision");
  EXPECT_FALSE(git.ran("-C " + b.path + " branch --no-track -- fresh refs/heads/gone")) << git.calls();

  // "a/b" passes the name test; git refuses it because "a" exists.
  json blocked = h.err(h.call("create_branch", on(b.repo, create("a/b", "refs/heads/main"))));
  EXPECT_EQ(blocked["kind"], "branchExists") << blocked.dump();
  EXPECT_TRUE(git.ran("-C " + b.path + " branch --no-track -- a/b refs/heads/main")) << git.calls();

  // Without checkout "stash" plays no part: nothing is stashed, HEAD stays.
  write_file(b.repo.path() / "g.txt", "local\n");
  git.clear();
  json made = h.ok(h.call("create_branch", on(b.repo, create("fresh", "refs/tags/v1", false, true))));
  EXPECT_TRUE(git.ran("-C " + b.path + " branch --no-track -- fresh refs/tags/v1")) << git.calls();
  EXPECT_EQ(git.calls().find("stash"), std::string::npos) << git.calls();
  EXPECT_EQ(rev(b.repo, "refs/heads/fresh"), b.base);
  EXPECT_EQ(made["head"], b.main_tip);
  EXPECT_TRUE(made["keptStash"].is_null());
  EXPECT_EQ(symbolic_head(b.repo), "refs/heads/main");
  EXPECT_EQ(read_file(b.repo.path() / "g.txt"), "local\n");
}

TEST(CreateBranchHarness, AtARemoteTrackingBranchSetsNoUpstream) {
  IsolatedHome home;
  GitRepo repo;
  const std::string first = repo.commit("first", {{"a.txt", "a\n"}});
  repo.add_bare_remote();
  repo.git({"fetch", "-q", "origin"});
  repo.commit("local only", {{"a.txt", "b\n"}});
  HarnessProcess h;
  for (const bool checkout : {false, true}) {
    const std::string name = checkout ? "switched" : "created";
    json made = h.ok(h.call("create_branch", on(repo, create(name, "refs/remotes/origin/main", checkout))));
    EXPECT_EQ(rev(repo, "refs/heads/" + name), first);
    EXPECT_NE(repo.try_git({"config", "branch." + name + ".remote"}).status, 0) << name;
    EXPECT_NE(repo.try_git({"config", "branch." + name + ".merge"}).status, 0) << name;
    EXPECT_EQ(symbolic_head(repo), checkout ? "refs/heads/switched" : "refs/heads/main");
    EXPECT_EQ(made["head"], rev(repo, "HEAD"));
  }
}

TEST(RenameDeleteHarness, RenamesAndDeletionsWithTheirRefusals) {
  IsolatedHome home;
  Branches b;
  RecordingGit git;
  HarnessProcess h(git.env());
  json rename = {{"from", "topic"}, {"to", "topic"}};
  EXPECT_EQ(h.err(h.call("rename_branch", on(b.repo, rename)))["kind"], "branchExists");
  rename = {{"from", "-x"}, {"to", "y"}};
  EXPECT_EQ(h.err(h.call("rename_branch", on(b.repo, rename)))["kind"], "unusableBranchName");
  rename = {{"from", ""}, {"to", "y"}};
  EXPECT_EQ(h.err(h.call("rename_branch", on(b.repo, rename)))["kind"], "malformedRevision");
  rename = {{"from", "gone"}, {"to", "y"}};
  EXPECT_EQ(h.err(h.call("rename_branch", on(b.repo, rename)))["kind"], "noSuchBranch");
  rename = {{"from", "topic"}, {"to", "bad..name"}};
  EXPECT_EQ(h.err(h.call("rename_branch", on(b.repo, rename)))["kind"], "invalidRefName");
  EXPECT_FALSE(git.ran("-C " + b.path + " branch -m -- topic topic")) << git.calls();

  // The checked-out branch: HEAD follows the new name, the commit stays.
  git.clear();
  json renamed = h.ok(h.call("rename_branch", on(b.repo, {{"from", "main"}, {"to", "trunk"}})));
  EXPECT_TRUE(git.ran("-C " + b.path + " branch -m -- main trunk")) << git.calls();
  EXPECT_EQ(renamed["head"], b.main_tip);
  EXPECT_EQ(symbolic_head(b.repo), "refs/heads/trunk");
  EXPECT_FALSE(has_ref(b.repo, "refs/heads/main"));

  git.clear();
  for (const bool force : {false, true}) {
    json req = {{"name", "trunk"}, {"force", force}};
    EXPECT_EQ(h.err(h.call("delete_branch", on(b.repo, req)))["kind"], "branchCheckedOut");
    req["name"] = "wt";
    EXPECT_EQ(h.err(h.call("delete_branch", on(b.repo, req)))["kind"], "branchInWorktree");
    req["name"] = "gone";
    EXPECT_EQ(h.err(h.call("delete_branch", on(b.repo, req)))["kind"], "noSuchBranch");
    req["name"] = "@";
    EXPECT_EQ(h.err(h.call("delete_branch", on(b.repo, req)))["kind"], "unusableBranchName");
  }
  EXPECT_EQ(git.repo_calls(), "");
  EXPECT_TRUE(has_ref(b.repo, "refs/heads/trunk"));
  EXPECT_TRUE(has_ref(b.repo, "refs/heads/wt"));

  // topic is not merged into trunk: refused, then deleted by force.
  EXPECT_EQ(h.err(h.call("delete_branch", on(b.repo, {{"name", "topic"}, {"force", false}})))["kind"],
            "branchNotMerged");
  EXPECT_TRUE(has_ref(b.repo, "refs/heads/topic"));
  json deleted = h.ok(h.call("delete_branch", on(b.repo, {{"name", "topic"}, {"force", true}})));
  EXPECT_TRUE(git.ran("-C " + b.path + " branch -D -- topic")) << git.calls();
  EXPECT_FALSE(has_ref(b.repo, "refs/heads/topic"));
  EXPECT_EQ(deleted["head"], b.main_tip);

  // With HEAD detached no branch is this work tree's: a merged one goes with "-d".
  b.repo.git({"checkout", "-q", "--detach"});
  b.repo.branch("merged", "HEAD");
  git.clear();
  h.ok(h.call("delete_branch", on(b.repo, {{"name", "merged"}, {"force", false}})));
  EXPECT_TRUE(git.ran("-C " + b.path + " branch -d -- merged")) << git.calls();
  EXPECT_FALSE(has_ref(b.repo, "refs/heads/merged"));

  b.repo.git({"checkout", "-q", "trunk"});
  b.repo.branch("other", b.base);
  b.repo.checkout("other");
  b.repo.commit("conflicts", {{"f.txt", "other\n"}});
  b.repo.checkout("trunk");
  ASSERT_NE(b.repo.try_git({"merge", "other"}).status, 0);
  EXPECT_EQ(h.err(h.call("rename_branch", on(b.repo, {{"from", "-x"}, {"to", "@"}})))["kind"], "operationInProgress");
  EXPECT_EQ(h.err(h.call("delete_branch", on(b.repo, {{"name", "@"}, {"force", true}})))["kind"],
            "operationInProgress");
  EXPECT_EQ(h.err(h.call("create_branch", on(b.repo, create("@", "refs/heads/gone"))))["kind"],
            "operationInProgress");
}

// Local work for the automatic stash: a change to g.txt (the same on both branches),
// a change to f.txt (different on topic) when asked, and an untracked file.
void local_work(const GitRepo& repo, bool in_the_way) {
  write_file(repo.path() / "g.txt", "mine\n");
  if (in_the_way) write_file(repo.path() / "f.txt", "mine\n");
  write_file(repo.path() / "new.txt", "untracked\n");
}

TEST(CheckoutHarness, AutomaticStashAroundTheSwitch) {
  IsolatedHome home;
  Branches b;
  HarnessProcess h;

  // Clean tree: nothing stashed.
  EXPECT_TRUE(h.ok(h.call("checkout", on(b.repo, local("topic", true))))["keptStash"].is_null());
  EXPECT_EQ(b.repo.git({"stash", "list"}), "");

  // Changes that re-apply come back; the stash list is as before.
  local_work(b.repo, false);
  json clean = h.ok(h.call("checkout", on(b.repo, local("main", true))));
  EXPECT_TRUE(clean["keptStash"].is_null());
  EXPECT_EQ(clean["head"], b.main_tip);
  EXPECT_EQ(b.repo.git({"stash", "list"}), "");
  EXPECT_EQ(read_file(b.repo.path() / "g.txt"), "mine\n");
  EXPECT_EQ(read_file(b.repo.path() / "new.txt"), "untracked\n");

  // Changes that conflict with the target: the switch happens, the stash stays listed.
  local_work(b.repo, true);
  json kept = h.ok(h.call("checkout", on(b.repo, local("topic", true))));
  EXPECT_EQ(symbolic_head(b.repo), "refs/heads/topic");
  EXPECT_EQ(kept["keptStash"], rev(b.repo, "refs/stash"));
  EXPECT_EQ(trimmed(b.repo.git({"log", "-g", "-1", "--format=%gs", "refs/stash"})), "On main: VORN: checkout");
}

TEST(CheckoutHarness, LocalChangesInTheWayWithoutStashChangeNothing) {
  IsolatedHome home;
  Branches b;
  local_work(b.repo, true);
  b.repo.git({"add", "g.txt"});
  const std::string index_before = b.repo.git({"diff", "--cached"});
  HarnessProcess h;
  EXPECT_EQ(h.err(h.call("checkout", on(b.repo, local("topic"))))["kind"], "localChanges");
  EXPECT_EQ(symbolic_head(b.repo), "refs/heads/main");
  EXPECT_EQ(rev(b.repo, "HEAD"), b.main_tip);
  EXPECT_EQ(b.repo.git({"diff", "--cached"}), index_before);
  EXPECT_EQ(read_file(b.repo.path() / "f.txt"), "mine\n");
  EXPECT_EQ(read_file(b.repo.path() / "new.txt"), "untracked\n");
}

TEST(BranchStashHarness, AFailedSwitchPutsTheChangesBack) {
  IsolatedHome home;
  Branches b;
  b.repo.git({"stash", "push", "-q", "-m", "older"});  // nothing to save: no entry
  write_file(b.repo.path() / "g.txt", "older\n");
  b.repo.git({"stash", "push", "-q", "-m", "older"});
  const std::string stashes = b.repo.git({"stash", "list"});
  HarnessProcess h;

  // A branch whose ref names a missing object.
  write_file(b.repo.path() / ".git/refs/heads/broken", std::string(40, 'e') + "\n");
  local_work(b.repo, true);
  json broken = h.err(h.call("checkout", on(b.repo, local("broken", true))));
  EXPECT_EQ(broken["kind"], "git") << broken.dump();
  EXPECT_EQ(read_file(b.repo.path() / "f.txt"), "mine\n");
  EXPECT_EQ(read_file(b.repo.path() / "new.txt"), "untracked\n");
  EXPECT_EQ(b.repo.git({"stash", "list"}), stashes);
  EXPECT_EQ(symbolic_head(b.repo), "refs/heads/main");

  // Changes that re-apply come back on the new branch.
  write_file(b.repo.path() / "f.txt", "main\n");
  json made = h.ok(h.call("create_branch", on(b.repo, create("fresh", "refs/heads/topic", true, true))));
  EXPECT_TRUE(made["keptStash"].is_null());
  EXPECT_EQ(made["head"], b.topic_tip);
  EXPECT_EQ(symbolic_head(b.repo), "refs/heads/fresh");
  EXPECT_EQ(read_file(b.repo.path() / "g.txt"), "mine\n");
  EXPECT_EQ(read_file(b.repo.path() / "new.txt"), "untracked\n");
  EXPECT_EQ(b.repo.git({"stash", "list"}), stashes);

  // A held lock on the new branch's ref. git has already written the target's files
  // when it fails on the ref; changes that fit on them go back all the same.
  write_file(b.repo.path() / ".git/refs/heads/second.lock", "");
  json busy = h.err(h.call("create_branch", on(b.repo, create("second", "refs/heads/main", true, true))));
  EXPECT_EQ(busy["kind"], "repoBusy") << busy.dump();
  EXPECT_EQ(read_file(b.repo.path() / "g.txt"), "mine\n");
  EXPECT_EQ(read_file(b.repo.path() / "new.txt"), "untracked\n");
  EXPECT_EQ(b.repo.git({"stash", "list"}), stashes);
  EXPECT_FALSE(has_ref(b.repo, "refs/heads/second"));
  EXPECT_EQ(symbolic_head(b.repo), "refs/heads/fresh");
}

// A named pipe a hook waits on; opening it for a line lets the hook go on. Also at the
// end of the scope, so a failed test leaves no hook waiting.
class Gate {
 public:
  explicit Gate(fs::path path) : path_(std::move(path)) { EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0); }
  ~Gate() { open(O_NONBLOCK); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  const fs::path& path() const { return path_; }
  // Waits for the hook to open its end, unless `flags` ask not to: then, without a
  // reader, there is nobody to let go.
  void open(int flags = 0) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | flags);
    if (fd < 0) return;
    EXPECT_EQ(::write(fd, "go\n", 3), 3);
    ::close(fd);
  }

 private:
  fs::path path_;
};

TEST(BranchLockHarness, ARunningCommitHoldsThisRepositoryOnly) {
  IsolatedHome home;
  Branches b;
  GitRepo elsewhere;
  elsewhere.commit("first", {{"a.txt", "a\n"}});
  elsewhere.branch("side");
  // The hook waits until the test writes a line into the gate.
  Gate gate(b.linked_parent / "gate");
  write_script(b.repo.path() / ".git/hooks/pre-commit", "echo waiting\nread line < '" + gate.path().string() + "'\n");
  write_file(b.repo.path() / "g.txt", "committed\n");
  b.repo.git({"add", "g.txt"});

  HarnessProcess h;
  const int commit = h.call("commit", {{"path", b.path},
                                       {"req", {{"message", "slow"}, {"amend", false}, {"skipHooks", false}}},
                                       {"onHook", "__CHANNEL__:5"}});
  ASSERT_TRUE(h.read_until([](const json& m) {
    return m.contains("channel") && m["channel"] == 5 && m.contains("payload") && m["payload"]["kind"] == "output";
  }));
  EXPECT_EQ(h.err(h.call("create_branch", on(b.repo, create("fresh", "main"))))["kind"], "malformedRevision");
  const int waiting = h.call("checkout", on(b.repo, local("topic")));
  EXPECT_EQ(h.ok(h.call("checkout", on(elsewhere, local("side"))))["head"], rev(elsewhere, "side"));
  for (const json& m : h.seen) EXPECT_FALSE(m.contains("id") && (m["id"] == commit || m["id"] == waiting)) << m.dump();

  gate.open();
  json committed = h.ok(commit);
  h.ok(waiting);
  // The commit landed on main, where HEAD stood while it ran.
  EXPECT_EQ(committed["sha"], rev(b.repo, "main"));
  EXPECT_EQ(trimmed(b.repo.git({"log", "-1", "--format=%s", "main"})), "slow");
  EXPECT_EQ(symbolic_head(b.repo), "refs/heads/topic");
}

}  // namespace branches_harness
}  // namespace vorn::test
