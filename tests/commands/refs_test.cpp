// list_refs, get_tracking and repo_heads through vorn-harness on real repositories.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/paths.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/newer_git.hpp"
#include "support/recording_git.hpp"

namespace vorn::test {
namespace refs_harness {

using nlohmann::json;

// Exercises the harness commands for refs, tracking, tags, upstreams, work trees, the stored base
// branch and trial merges. A test arranges a repository with plain git, starts a HarnessProcess,
// sends commands and compares the answers with literal JSON, with git's view or with files on
// disk. The recording git has to exist before the harness, which takes it from the environment it
// is started with; an empty repo_calls() then shows that an answer needed no git in the
// repository. Work tree paths are compared in canonical form, because the answers give them that
// way.
std::string canonical_text(const fs::path& p) { return paths::canonicalize(p)->string(); }

TEST(RefsHarness, ListRefsAnswersTheWholeListingWithoutRunningGit) {
  IsolatedHome home;
  GitRepo repo;
  const std::string first = repo.commit("first");
  repo.tag("v1", "release");
  // This URL carries a user and password; the listing has to show it without them and set
  // urlHasCredentials instead.
  repo.git({"remote", "add", "origin", "https://me:pw@example.com/r.git"});
  // Writing the ref directly gives a remote branch without any fetch.
  repo.git({"update-ref", "refs/remotes/origin/main", first});
  RecordingGit git;
  HarnessProcess h(git.env());
  const std::string expected = R"({"head":{"branch":"main","target":")" + first +
                               R"("},"local":[{"name":"main","target":")" + first +
                               R"(","isHead":true,"worktree":null}],"remote":[{"remote":"origin","name":"main","target":")" +
                               first +
                               R"("}],"remotes":[{"name":"origin","url":"https://example.com/r.git","pushUrls":[],)"
                               R"("urlHasCredentials":true}],"tags":[{"name":"v1","target":")" +
                               first + R"("}],"worktrees":[{"path":")" + canonical_text(repo.path()) +
                               R"(","name":")" + repo.path().filename().string() + R"(","branch":"main","target":")" +
                               first + R"(","detached":false,"current":true,"missing":false}]})";
  // The raw text is compared, so the order of the fields counts too, which a comparison of parsed
  // objects would not notice.
  EXPECT_EQ(h.raw_ok(h.call("list_refs", {{"path", repo.path().string()}})), expected);
  TempDir plain;
  EXPECT_EQ(h.err(h.call("list_refs", {{"path", plain.path().string()}}))["kind"], "notARepo");
  // Covers both calls above, the successful listing and the refusal.
  EXPECT_EQ(git.repo_calls(), "");
}

TEST(RefsHarness, TrackingCountsGoneUpstreamsAndBranchesWithout) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base");
  repo.add_bare_remote();
  repo.git({"push", "-q", "origin", "main"});
  repo.git({"branch", "-q", "--set-upstream-to=origin/main", "main"});
  repo.branch("lone");
  repo.branch("pruned");
  repo.git({"push", "-q", "origin", "pruned"});
  // Only main and pruned get an upstream; lone and other keep none and must report null with zero
  // counts.
  repo.git({"branch", "-q", "--set-upstream-to=origin/pruned", "pruned"});
  // main: two ahead and one behind origin/main.
  repo.branch("other");
  repo.checkout("other");
  // This commit goes to the remote's main and makes origin/main one ahead of base. The two commits
  // made on main further down start from base as well, hence ahead 2 and behind 1.
  repo.commit("theirs");
  repo.git({"push", "-q", "origin", "other:main"});
  repo.git({"fetch", "-q", "origin"});
  // Deletes only the tracking ref and leaves the branch's upstream setting in place, which is the
  // state reported as gone.
  repo.git({"update-ref", "-d", "refs/remotes/origin/pruned"});
  repo.checkout("main");
  repo.commit("mine 1");
  repo.commit("mine 2");

  HarnessProcess h;
  const json expected = json::parse(R"([
    {"name":"lone","upstream":null,"ahead":0,"behind":0,"gone":false},
    {"name":"main","upstream":"origin/main","ahead":2,"behind":1,"gone":false},
    {"name":"other","upstream":null,"ahead":0,"behind":0,"gone":false},
    {"name":"pruned","upstream":"origin/pruned","ahead":0,"behind":0,"gone":true}])");
  // Array comparison respects order, so the rows must also come sorted by branch name as written.
  EXPECT_EQ(h.ok(h.call("get_tracking", {{"path", repo.path().string()}})), expected);

  // A repository without commits has no branches to list and answers an empty array, whereas a
  // plain folder is an error.
  GitRepo unborn;
  EXPECT_EQ(h.ok(h.call("get_tracking", {{"path", unborn.path().string()}})), json::array());
  TempDir plain;
  EXPECT_EQ(h.err(h.call("get_tracking", {{"path", plain.path().string()}}))["kind"], "notARepo");
}

TEST(RefsHarness, RepoHeadsReportsEachPathAndRefusesMoreThanTwoHundred) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first");
  TempDir parent;
  const fs::path linked = parent.path() / "linked";
  // Detached on purpose: this row has to report a null branch together with the path of the main
  // work tree.
  repo.git({"worktree", "add", "-q", "--detach", linked.string()});
  GitRepo unborn;
  // Nothing is ever created at this path, so it stands for a repository that has vanished.
  const std::string gone = (parent.path() / "gone").string();

  HarnessProcess h;
  const std::vector<std::string> paths{repo.path().string(), linked.string(), gone, unborn.path().string()};
  // One row per requested path, in request order. A missing path gets a row with missing set
  // instead of failing the call, and the repository without commits still reports main because its
  // HEAD names that branch.
  const json expected = {
      {{"path", paths[0]}, {"branch", "main"}, {"detached", false}, {"missing", false}, {"mainPath", nullptr}},
      {{"path", paths[1]}, {"branch", nullptr}, {"detached", true}, {"missing", false}, {"mainPath", canonical_text(repo.path())}},
      {{"path", paths[2]}, {"branch", nullptr}, {"detached", false}, {"missing", true}, {"mainPath", nullptr}},
      {{"path", paths[3]}, {"branch", "main"}, {"detached", false}, {"missing", false}, {"mainPath", nullptr}},
  };
  EXPECT_EQ(h.ok(h.call("repo_heads", {{"paths", paths}})), expected);
  EXPECT_EQ(h.ok(h.call("repo_heads", {{"paths", json::array()}})), json::array());

  // Two hundred is the last accepted size, and the same path repeated still yields one row each.
  // Adding one more path refuses the whole request, even though that path is valid.
  std::vector<std::string> many(200, gone);
  EXPECT_EQ(h.ok(h.call("repo_heads", {{"paths", many}})).size(), 200u);
  many.push_back(repo.path().string());
  EXPECT_EQ(h.err(h.call("repo_heads", {{"paths", many}}))["kind"], "tooManyGroupRepos");
}

// A null message is sent as an explicit null, not left out.
json tag_req(const std::string& name, const std::string& at, const json& message = nullptr) {
  return {{"name", name}, {"at", at}, {"message", message}};
}
// Removes newlines only, so trailing spaces in git's output would still show up in a comparison.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}
// The type of the object refs/tags/<name> holds, or "none".
std::string tag_object(const GitRepo& repo, const std::string& name) {
  // cat-file does not follow a tag to its target: a lightweight tag answers commit and an
  // annotated one tag. A missing ref makes git fail, hence try_git.
  auto got = repo.try_git({"cat-file", "-t", "refs/tags/" + name});
  return got.status == 0 ? trimmed(got.out) : "none";
}

TEST(TagsHarness, CreateRefusesBadNamesAndConflictsBeforeWriting) {
  IsolatedHome home;
  GitRepo repo;
  const std::string head = repo.commit("first");
  repo.git({"tag", "a"});
  // Git's ref names nest like paths, so c/d rules out a tag named c, just as the tag a rules out
  // a/b and a/b/c.
  repo.git({"tag", "c/d"});
  HarnessProcess h;
  const json path = repo.path().string();
  // Covers the empty name, a leading dash, the special names HEAD and @, a space, a .lock ending
  // and a double dot.
  for (const char* name : {"", "-x", "HEAD", "@", "a b", "x.lock", "two..dots"})
    EXPECT_EQ(h.err(h.call("create_tag", {{"path", path}, {"req", tag_req(name, head)}}))["kind"], "invalidRefName")
        << name;
  // The length is passed because a plain C string would end at the NUL and send the valid name n.
  EXPECT_EQ(h.err(h.call("create_tag", {{"path", path}, {"req", tag_req(std::string("n\0ul", 4), head)}}))["kind"],
            "invalidRefName");
  // Four letters, the NUL and four more make nine characters.
  const std::string nul_message("note\0more", 9);
  // Running the same names with a NUL in the message shows that the name conflict is decided
  // before the message is looked at.
  for (const json& message : {json(nullptr), json(nul_message)}) {
    for (const char* name : {"a", "a/b", "a/b/c", "c"})
      EXPECT_EQ(h.err(h.call("create_tag", {{"path", path}, {"req", tag_req(name, head, message)}}))["kind"],
                "tagExists")
          << name;
  }
  // The name fresh is free, so this time the message is what gets refused.
  EXPECT_EQ(h.err(h.call("create_tag", {{"path", path}, {"req", tag_req("fresh", head, nul_message)}}))["kind"],
            "nulInMessage");
  EXPECT_EQ(tag_object(repo, "fresh"), "none");
  // The target follows the same form rule as other revisions: the short main is malformed, while a
  // full ref that does not exist is noSuchRef.
  EXPECT_EQ(h.err(h.call("create_tag", {{"path", path}, {"req", tag_req("fresh", "main")}}))["kind"],
            "malformedRevision");
  EXPECT_EQ(h.err(h.call("create_tag", {{"path", path}, {"req", tag_req("fresh", "refs/heads/gone")}}))["kind"],
            "noSuchRef");
  // After all the refusals only the two tags made by the test itself remain.
  EXPECT_EQ(trimmed(repo.git({"tag", "--list"})), "a\nc/d");
}

TEST(TagsHarness, BlankMessagesMakeLightweightTagsAndTextAnAnnotatedOne) {
  IsolatedHome home;
  GitRepo repo;
  const std::string first = repo.commit("first");
  repo.tag("v1", "release");
  const std::string second = repo.commit("second");
  // With this setting a plain git tag would create a signed tag object, so the commit type checked
  // below shows that tags without a message stay lightweight regardless.
  repo.git({"config", "tag.gpgSign", "true"});
  HarnessProcess h;
  const json path = repo.path().string();

  json made = h.ok(h.call("create_tag", {{"path", path}, {"req", tag_req("light", "refs/heads/main")}}));
  EXPECT_EQ(made["head"], second);
  EXPECT_TRUE(made["status"].is_object());
  // A message of nothing but whitespace counts as no message.
  h.ok(h.call("create_tag", {{"path", path}, {"req", tag_req("blank", second, " \n\t\n")}}));
  for (const char* name : {"light", "blank"}) EXPECT_EQ(tag_object(repo, name), "commit") << name;

  // The next tag is annotated and would otherwise have to be signed, which needs a key.
  repo.git({"config", "tag.gpgSign", "false"});
  h.ok(h.call("create_tag", {{"path", path}, {"req", tag_req("notes", "refs/tags/v1", "  Title\n\n\nbody  \n\n")}}));
  EXPECT_EQ(tag_object(repo, "notes"), "tag");
  // The target was itself given as a tag, and the new one must still lead to the first commit, not
  // to the newer head.
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "notes^{commit}"})), first);
  // The message went through git's cleanup: the title keeps its leading spaces, the run of blank
  // lines shrinks to one and trailing spaces disappear. The last newline is the one git prints
  // after each listed tag.
  EXPECT_EQ(repo.git({"tag", "-l", "--format=%(contents)", "notes"}), "  Title\n\nbody\n\n");
}

TEST(TagsHarness, DeleteChecksTheNameAndTheTagBeforeGitRuns) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first");
  repo.git({"tag", "old"});
  RecordingGit git;
  HarnessProcess h(git.env());
  const json path = repo.path().string();
  // A leading dash could be read as an option of git tag, so the name is refused whether or not
  // such a tag exists.
  EXPECT_EQ(h.err(h.call("delete_tag", {{"path", path}, {"name", "-x"}}))["kind"], "unusableTagName");
  EXPECT_EQ(h.err(h.call("delete_tag", {{"path", path}, {"name", ""}}))["kind"], "malformedRevision");
  EXPECT_EQ(h.err(h.call("delete_tag", {{"path", path}, {"name", "gone"}}))["kind"], "noSuchTag");
  // The three refusals above came without running git in the repository; only the deletion that
  // follows needs it.
  EXPECT_EQ(git.repo_calls(), "");
  EXPECT_TRUE(h.ok(h.call("delete_tag", {{"path", path}, {"name", "old"}}))["status"].is_object());
  EXPECT_EQ(tag_object(repo, "old"), "none");
}

TEST(RefsHarness, UpstreamTagPushAndWorktreeRefusalsComeBeforeGitWrites) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first");
  repo.add_bare_remote("o");
  // git tag would reject this name, so the ref is written directly. Since -x now really exists,
  // its refusal below is about the name and not about a missing tag.
  repo.git({"update-ref", "refs/tags/-x", "HEAD"});
  // Exists only on the remote, so a push that answers noSuchTag shows that the tag is looked up
  // locally.
  repo.remote()->git({"tag", "theirs", "main"});
  TempDir parent;
  const fs::path locked = parent.path() / "locked", dirty = parent.path() / "dirty",
                 detached = parent.path() / "detached";
  repo.git({"worktree", "add", "-q", "-b", "l", locked.string()});
  repo.git({"worktree", "lock", locked.string()});
  repo.git({"worktree", "add", "-q", "-b", "d", dirty.string()});
  // Changes a tracked file, which makes this work tree dirty without locking it.
  write_file(dirty / "file.txt", "changed\n");
  repo.git({"worktree", "add", "-q", "--detach", detached.string()});
  RecordingGit git;
  HarnessProcess h(git.env());
  const json path = repo.path().string();

  // Returns only the error kind, so each check below reads as a target and the reason it is
  // refused.
  auto upstream = [&](const char* target) {
    return h.err(h.call("set_upstream", {{"path", path}, {"req", {{"branch", "main"}, {"upstream", target}}}}))["kind"];
  };
  EXPECT_EQ(upstream("refs/tags/v"), "upstreamNotRemote");
  EXPECT_EQ(upstream("refs/remotes/o/gone"), "noSuchRemoteBranch");
  auto push = [&](const char* remote, const char* name) {
    return h.err(h.call("push_tag", {{"path", path}, {"remote", remote}, {"name", name}}))["kind"];
  };
  EXPECT_EQ(push("o", "-x"), "unusableTagName");
  EXPECT_EQ(push("o", "theirs"), "noSuchTag");
  // Remote names are case-sensitive, so O is not o. The tag name is unusable as well, and the
  // answer shows that the remote is checked first.
  EXPECT_EQ(push("O", "-x"), "unknownRemote");
  EXPECT_EQ(git.repo_calls(), "");

  // Force is off for both the tree and the branch, so each obstacle has to surface as its own
  // refusal.
  auto remove = [&](const fs::path& tree, bool delete_branch) {
    const json req{{"worktree", canonical_text(tree)}, {"force", false}, {"deleteBranch", delete_branch},
                   {"forceBranch", false}};
    return h.err(h.call("remove_worktree", {{"path", path}, {"req", req}}))["kind"];
  };
  EXPECT_EQ(remove(repo.path(), false), "mainWorktree");
  EXPECT_EQ(remove(locked, false), "worktreeLocked");
  EXPECT_EQ(remove(dirty, false), "worktreeDirty");
  // The request asks to delete the tree's branch too, but a detached work tree has none.
  EXPECT_EQ(remove(detached, true), "noSuchBranch");
  EXPECT_EQ(h.err(h.call("unset_upstream", {{"path", path}, {"branch", "main"}}))["kind"], "noUpstream");
  // Reading is all git did: no work tree, branch or upstream was changed.
  for (const char* write : {"worktree remove", "branch -"})
    EXPECT_FALSE(git.mentioned(write)) << git.calls();
  for (const fs::path& tree : {locked, dirty, detached}) EXPECT_TRUE(fs::exists(tree / "file.txt")) << tree;
  EXPECT_EQ(h.finish(), 0);
}

TEST(WorktreeHarness, RemoveWorktreeRefusesTheMainOneAndRemovesALinkedOneWithItsBranch) {
  IsolatedHome home;
  GitRepo repo;
  const std::string head = repo.commit("first");
  TempDir parent;
  const fs::path linked = parent.path() / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  HarnessProcess h;
  const std::string path = repo.path().string();
  // forceBranch stays off and the removal still succeeds, because side has no commits of its own
  // and counts as merged.
  auto req = [](const std::string& tree) {
    return json{{"worktree", tree}, {"force", false}, {"deleteBranch", true}, {"forceBranch", false}};
  };
  // Puts a watch on the linked tree first, so that the removal below happens while it is being
  // watched.
  h.ok(h.call("watch_repo", {{"path", canonical_text(linked)}}));
  EXPECT_EQ(h.err(h.call("remove_worktree", {{"path", path}, {"req", req(canonical_text(repo.path()))}}))["kind"],
            "mainWorktree");
  json done = h.ok(h.call("remove_worktree", {{"path", path}, {"req", req(canonical_text(linked))}}));
  EXPECT_EQ(done["head"], head);
  EXPECT_FALSE(fs::exists(linked));
  // rev-parse exits non-zero once the ref is gone, so the branch went together with its work tree.
  EXPECT_NE(repo.try_git({"rev-parse", "--verify", "-q", "refs/heads/side"}).status, 0);
}

TEST(BaseBranchHarness, StoresChecksAndForgetsTheChoicePerPathText) {
  IsolatedHome home;
  HarnessProcess h;
  // Returns the whole answer because the checks below read its ok side in some places and its err
  // side in others.
  auto set = [&](const std::string& path, const json& ref) {
    return h.answer(h.call("set_base_branch", {{"path", path}, {"refName", ref}}));
  };
  // Reads the file again on each use, so it shows what was really written and not what the harness
  // holds in memory.
  auto stored = [&] { return json::parse(read_file(home.config() / "settings.json"))["baseBranches"]; };
  // None of these paths holds a repository. The path text is the key, so /r/a and /r/a/ are two
  // entries, and a ref is checked for its form but not for its existence.
  EXPECT_EQ(set("/r/a", "refs/heads/develop")["ok"], nullptr);
  EXPECT_EQ(set("/r/a/", "refs/remotes/origin/main")["ok"], nullptr);
  EXPECT_EQ(set("/r/b", "refs/heads/gone")["ok"], nullptr);
  EXPECT_EQ(stored(), (json{{"/r/a", "refs/heads/develop"}, {"/r/a/", "refs/remotes/origin/main"},
                            {"/r/b", "refs/heads/gone"}}));
  // A null would only forget a choice, yet it fails on this path too, so the path is checked
  // before the ref matters.
  for (const json& ref : {json(nullptr), json("refs/heads/main")})
    EXPECT_EQ(set("C:\\r", ref)["err"]["kind"], "pathNotAbsolute") << ref;
  // Only full names of local or remote branches are accepted; a remote's HEAD, a tag and a bare
  // prefix are not.
  for (const char* ref : {"main", "refs/heads/", "refs/remotes/", "refs/remotes/origin/HEAD", "refs/tags/v1",
                          "refs/heads/a b"})
    EXPECT_EQ(set("/r/a", ref)["err"]["kind"], "malformedRevision") << ref;
  // Null removes the entry, and doing so for a path that was never stored is no error.
  EXPECT_EQ(set("/r/b", nullptr)["ok"], nullptr);
  EXPECT_EQ(set("/r/none", nullptr)["ok"], nullptr);
  // The refused calls changed nothing: /r/a still holds develop.
  EXPECT_EQ(stored(), (json{{"/r/a", "refs/heads/develop"}, {"/r/a/", "refs/remotes/origin/main"}}));
}

TEST(BranchReportHarness, ReportAndChecksAnswerWhileACommitHoldsTheLock) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a.txt", "1\n"}});
  repo.branch("topic");
  repo.checkout("topic");
  const std::string topic = repo.commit("topic", {{"b.txt", "b\n"}});
  repo.checkout("main");
  // A pre-commit hook that waits on a pipe until the test writes to it holds the lock.
  const fs::path gate = repo.path() / ".git" / "gate";
  // Opening a named pipe for reading blocks until somebody opens it for writing, and that is what
  // keeps the hook waiting.
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // The marker file must be created before the blocking read; the other way round, the loop below
  // would never see it.
  write_script(repo.path() / ".git/hooks/pre-commit",
               ": > '" + gate.string() + ".in'\nread x < '" + gate.string() + "'\n");
  write_file(repo.path() / "a.txt", "2\n");
  repo.git({"add", "a.txt"});
  RecordingGit git({}, newer_git());
  HarnessProcess h(git.env());
  // call returns an id without waiting for the answer, so other requests can be sent in the
  // meantime; h.ok(held) collects the result at the end.
  const int held = h.call("commit", {{"path", repo.path().string()},
                                     {"req", {{"message", "held"}, {"amend", false}, {"skipHooks", false}}},
                                     {"onHook", "__CHANNEL__:1"}});
  // Reading the harness's lines is the wait until the hook has begun.
  for (int pass = 0; !fs::exists(gate.string() + ".in"); ++pass) {
    // At 10 ms a pass, this limits the wait to about 30 seconds should the hook never start.
    ASSERT_LT(pass, 3000) << "the commit never reached its hook";
    (void)h.next(std::chrono::milliseconds(10));
  }
  json report = h.ok(h.call("branch_report", {{"path", repo.path().string()}}));
  EXPECT_EQ(report["base"]["refName"], "refs/heads/main");
  // The base branch gets no row of its own, so only topic is listed.
  ASSERT_EQ(report["rows"].size(), 1u);
  EXPECT_EQ(report["rows"][0]["tip"], topic);
  EXPECT_EQ(report["rows"][0]["ahead"], 1);
  EXPECT_EQ(h.ok(h.call("branch_checks", {{"path", repo.path().string()}, {"refs", {"refs/heads/topic"}}})),
            json::parse(R"([{"refName":"refs/heads/topic","outcome":{"kind":"clean"}}])"));
  // Shows that the clean outcome came from a trial merge run while the commit was still waiting.
  EXPECT_TRUE(git.mentioned("merge-tree")) << git.calls();
  // A malformed upstream is refused before the held lock could answer repoBusy.
  EXPECT_EQ(h.err(h.call("set_upstream", {{"path", repo.path().string()},
                                          {"req", {{"branch", "main"}, {"upstream", "origin/main"}}}}))["kind"],
            "malformedRevision");
  // The temporary stream closes at the end of the statement; the hook then reads its line and ends
  // successfully, and the commit goes through.
  std::ofstream(gate) << "go\n";
  h.ok(held);
  EXPECT_EQ(h.finish(), 0);
}

TEST(BranchReportHarness, StoredBaseThatIsGoneFallsBackToDetection) {
  IsolatedHome home;
  GitRepo repo;
  const std::string first = repo.commit("first");
  repo.branch("dev");
  HarnessProcess h;
  const std::string path = repo.path().string();
  EXPECT_EQ(h.ok(h.call("set_base_branch", {{"path", path}, {"refName", "refs/heads/dev"}})), nullptr);
  // A stored choice has auto false, and the detected branch is reported beside it.
  json stored = h.ok(h.call("branch_report", {{"path", path}}));
  EXPECT_EQ(stored["base"]["refName"], "refs/heads/dev");
  EXPECT_EQ(stored["base"]["auto"], false);
  EXPECT_EQ(stored["detected"]["refName"], "refs/heads/main");
  // Only the branch is deleted, the stored setting stays. The report must then use the detected
  // main for base, with auto true.
  repo.git({"branch", "-D", "dev"});
  const std::string expected = R"({"base":{"refName":"refs/heads/main","short":"main","branch":"main","tip":")" +
                               first + R"(","auto":true},"detected":{"refName":"refs/heads/main","short":"main",)"
                               R"("branch":"main","tip":")" + first + R"(","auto":true},"rows":[],"truncated":false})";
  EXPECT_EQ(h.raw_ok(h.call("branch_report", {{"path", path}})), expected);
  TempDir plain;
  EXPECT_EQ(h.err(h.call("branch_report", {{"path", plain.path().string()}}))["kind"], "notARepo");
  EXPECT_EQ(h.finish(), 0);
}

// A git that says it is `version` and otherwise runs the real one.
std::string version_says(const std::string& version) {
  // Meant to be placed ahead of the wrapper's own script: it answers and exits only when the first
  // argument is --version, and any other call falls through.
  return "[ \"$1\" = --version ] && { echo 'git version " + version + "'; exit 0; }\n";
}

// The refs stay an array even when the list is empty, which the empty request below relies on.
json checks_args(const GitRepo& repo, const std::vector<std::string>& refs) {
  return {{"path", repo.path().string()}, {"refs", refs}};
}

TEST(BranchChecksHarness, RefusesTooManyOrMalformedRefsAndAnswersUnknownOnOldGit) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a.txt", "1\n"}});
  repo.branch("topic");
  repo.checkout("topic");
  repo.commit("topic", {{"b.txt", "b\n"}});
  repo.checkout("main");
  // One more than the 40 refs a request may carry.
  const std::vector<std::string> many(41, "refs/heads/topic");
  // The system's git predates --attr-source; so does the one that says it is 2.41.0.
  ASSERT_EQ(run({"git", "--version"}).out.rfind("git version 2.39.", 0), 0u) << run({"git", "--version"}).out;
  // The empty string stands for the system's git as it is, with no invented version in front.
  for (const char* version : {"", "2.41.0"}) {
    RecordingGit git(*version ? version_says(version) : std::string());
    HarnessProcess h(git.env());
    EXPECT_EQ(h.err(h.call("branch_checks", checks_args(repo, many)))["kind"], "tooManyRefs") << version;
    for (const char* bad : {"refs/remotes/o/HEAD", "refs/tags/v1", "HEAD", "refs/heads/a b"})
      EXPECT_EQ(h.err(h.call("branch_checks", checks_args(repo, {"refs/heads/topic", bad})))["kind"],
                "malformedRevision")
          << bad;
    EXPECT_EQ(h.ok(h.call("branch_checks", checks_args(repo, {}))), json::array());
    // Exactly 40 refs pass, and repeated refs are not merged into one row, so index 39 is the
    // last.
    json answer = h.ok(h.call("branch_checks", checks_args(repo, std::vector<std::string>(40, "refs/heads/topic"))));
    ASSERT_EQ(answer.size(), 40u);
    EXPECT_EQ(answer[39], (json{{"refName", "refs/heads/topic"}, {"outcome", {{"kind", "unknown"}}}}));
    // Without a new enough git the outcome is unknown and no merge is even attempted.
    EXPECT_EQ(git.repo_calls(), "") << version;
    EXPECT_EQ(h.finish(), 0);
  }
}

// A folder that is no repository gets every answer decided before the repository is
// read; the settings are read first of all.
TEST(BranchChecksHarness, AnswersDecidedBeforeOpeningComeFirstForAFolderThatIsNoRepository) {
  IsolatedHome home;
  TempDir plain;
  const std::string path = plain.path().string();
  // A git new enough for the trial merge: only the repository is left to refuse.
  RecordingGit git({}, newer_git());
  HarnessProcess h(git.env());
  struct Case {
    std::vector<std::string> refs;
    json expected;  // the whole answer but its id
  };
  // Builds the reduced form to which the loop below cuts an error before comparing.
  const auto refused = [](const char* kind) { return json{{"err", {{"kind", kind}}}}; };
  // The rows follow the order of the decisions: the count, then the form, then the empty list, and
  // only then the repository.
  const std::vector<Case> cases = {
      {std::vector<std::string>(41, "refs/heads/topic"), refused("tooManyRefs")},
      {{"refs/heads/topic", "HEAD"}, refused("malformedRevision")},
      {{}, json{{"ok", json::array()}}},
      {{"refs/heads/topic"}, refused("notARepo")},
  };
  for (const Case& c : cases) {
    json answer = h.answer(h.call("branch_checks", {{"path", path}, {"refs", c.refs}}));
    // The id and window differ from the expected literals and are dropped, and an error is cut
    // down to its kind; what remains has to match completely.
    answer.erase("id");
    answer.erase("window");
    if (answer.contains("err")) answer["err"] = {{"kind", answer["err"].value("kind", "")}};
    EXPECT_EQ(answer, c.expected) << answer.dump();
  }
  EXPECT_EQ(h.err(h.call("branch_report", {{"path", path}}))["kind"], "notARepo");
  // Settings that cannot be read answer before the folder is found to be no repository.
  fs::create_directories(home.config() / "settings.json");
  // A directory now sits where the settings file belongs, so reading it fails. The arguments
  // without refs go to branch_report and those with refs to branch_checks.
  for (const json& args : {json{{"path", path}}, json{{"path", path}, {"refs", {"refs/heads/topic"}}}}) {
    const char* cmd = args.contains("refs") ? "branch_checks" : "branch_report";
    const json answer = h.answer(h.call(cmd, args));
    ASSERT_TRUE(answer.contains("err")) << cmd << " " << answer.dump();
    EXPECT_EQ(answer["err"]["kind"], "settings") << cmd << " " << answer.dump();
  }
  EXPECT_EQ(h.finish(), 0);
}

TEST(BranchChecksHarness, TrialMergesTellMergedSquashedCleanAndConflictingBranches) {
  IsolatedHome home;
  GitRepo repo;
  // The repository ships attributes that name a merge driver for every file.
  repo.commit("first", {{"a.txt", "a\n"}, {"b.txt", "b\n"}, {".gitattributes", "* merge=mark\n"}});
  // All four branches start from the first commit, before main gains anything.
  for (const char* name : {"merged", "squashed", "clean", "conflict"}) repo.branch(name);
  repo.checkout("merged");
  repo.commit("merged", {{"m.txt", "m\n"}});
  repo.checkout("squashed");
  repo.commit("one", {{"s.txt", "1\n"}});
  // Two commits end with s.txt at 2, and main later reaches the same content in a single commit.
  // The branch is thus in the base by content but not by history, which is what squashed true
  // means; merged is a real ancestor and gets false.
  repo.commit("two", {{"s.txt", "2\n"}});
  repo.checkout("clean");
  repo.commit("clean", {{"c.txt", "c\n"}});
  repo.checkout("conflict");
  // Both files are changed differently on main below, which gives the expected count of two
  // conflicting files.
  repo.commit("theirs", {{"a.txt", "theirs a\n"}, {"b.txt", "theirs b\n"}});
  repo.checkout("main");
  repo.git({"merge", "-q", "--no-ff", "-m", "merge", "merged"});
  repo.commit("squash", {{"s.txt", "2\n"}});
  repo.commit("ours", {{"a.txt", "ours a\n"}, {"b.txt", "ours b\n"}});
  // Read as the attributes file, this would merge every conflict away.
  write_file(repo.path() / "NUL", "* merge=union\n");
  // This is git's default per-user attributes file, and a union merge named here would also hide
  // the conflicts.
  write_file(home.home() / ".config" / "git" / "attributes", "* merge=union\n");
  // The driver leaves a mark and settles every conflict; a plain trial merge runs it.
  const fs::path mark = repo.path() / ".git" / "driver-ran";
  // Exit status 0 tells git that the file was merged cleanly, so this driver turns any conflict
  // into a success.
  repo.git({"config", "merge.mark.driver", "touch '" + mark.string() + "'; exit 0"});
  // The control run: a plain merge-tree of these two branches does report success.
  EXPECT_EQ(repo.try_git({"merge-tree", "--write-tree", "main", "conflict"}).status, 0);
  // remove returns true only if the file was there, so this line proves that the driver ran and
  // clears the mark for the check at the end.
  ASSERT_TRUE(fs::remove(mark));
  // Has the same tip as conflict, yet its expected outcome is unknown and not conflicts.
  repo.git({"update-ref", "refs/remotes/o/main", "conflict"});
  RecordingGit git({}, newer_git());
  HarnessProcess h(git.env());
  // The trial merges write their trees into a store of their own, never the repository's.
  std::set<std::string> objects_before;
  // The listing is taken after the control run, because that merge wrote its own objects into the
  // repository.
  for (const auto& entry : fs::recursive_directory_iterator(repo.path() / ".git" / "objects"))
    objects_before.insert(entry.path().string());
  // The clean branch is asked for twice and a missing one is included; the answer keeps one row
  // per request, in the same order.
  const std::vector<std::string> refs{"refs/heads/merged", "refs/heads/squashed", "refs/heads/clean",
                                      "refs/heads/conflict", "refs/remotes/o/main", "refs/heads/gone",
                                      "refs/heads/clean"};
  const json expected = json::parse(R"([
    {"refName":"refs/heads/merged","outcome":{"kind":"inBase","squashed":false}},
    {"refName":"refs/heads/squashed","outcome":{"kind":"inBase","squashed":true}},
    {"refName":"refs/heads/clean","outcome":{"kind":"clean"}},
    {"refName":"refs/heads/conflict","outcome":{"kind":"conflicts","files":2}},
    {"refName":"refs/remotes/o/main","outcome":{"kind":"unknown"}},
    {"refName":"refs/heads/gone","outcome":{"kind":"unknown"}},
    {"refName":"refs/heads/clean","outcome":{"kind":"clean"}}])");
  EXPECT_EQ(h.ok(h.call("branch_checks", checks_args(repo, refs))), expected);
  // The options make git take attributes from the given tree instead of the work tree, and leave
  // the per-user file empty.
  EXPECT_TRUE(git.mentioned("--attr-source=4b825dc642cb6eb9a060e54bf8d69288fbee4904 -c "
                            "core.attributesFile=/dev/null merge-tree --write-tree -z"))
      << git.calls();
  // The repository's driver did not run during the harness's merges, which is why conflict could
  // be counted at all.
  EXPECT_FALSE(fs::exists(mark));
  // The test's own NUL file is the only thing reported, so the index and the work tree were left
  // alone.
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "?? NUL\n");
  std::set<std::string> objects_after;
  for (const auto& entry : fs::recursive_directory_iterator(repo.path() / ".git" / "objects"))
    objects_after.insert(entry.path().string());
  EXPECT_EQ(objects_after, objects_before);
  // Nor do they stay behind in the private folder.
  for (const auto& entry : fs::recursive_directory_iterator(home.home()))
    EXPECT_EQ(entry.path().filename().string().rfind("merge-check-", 0), std::string::npos) << entry.path();
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace refs_harness
}  // namespace vorn::test
