// stage_plan_commit and commit_plan through vorn-harness on real repositories: the
// request checks and their order, exactly one planned commit's units in the index,
// a plan written commit by commit with hooks, a profile for one commit, and
// cancelling or refusing a second plan while one runs.

#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/processes.hpp"
#include "support/recording_git.hpp"

namespace vorn::test {
namespace plan_commit_harness_test {

using nlohmann::json;

std::string numbered(int count) {
  std::string out;
  for (int k = 1; k <= count; ++k) out += "line " + std::to_string(k) + "\n";
  return out;
}

// One planned commit as commit_plan takes it, its changes named by unit id. Empty units become an
// empty array, not null.
json commit(const std::string& summary, const std::vector<std::string>& units, const std::string& body = "") {
  return {{"summary", summary}, {"body", body}, {"units", units}};
}

// Units: u1-u3 the three hunks of b.txt, u4 a.txt and u5 c.txt (untracked) whole.
struct PlanWorld {
  // Declared before repo, so it is constructed first and destroyed last.
  IsolatedHome home;
  GitRepo repo;
  PlanWorld() {
    repo.commit("one", {{"b.txt", numbered(60)}});
    write_file(repo.path() / "a.txt", "new a\n");
    std::string b = numbered(60);
    for (int k : {2, 30, 58}) b.replace(b.find("line " + std::to_string(k) + "\n"), 5, "LINE ");
    write_file(repo.path() / "b.txt", b);
    write_file(repo.path() / "c.txt", "new c\n");
  }
  // The plan of the current changes, and its fingerprint.
  json plan(HarnessProcess& h) const {
    // An empty list of commits would be refused, so one commit without keys is sent just to get
    // the collection back.
    json answer = h.ok(h.call("rekey_plan", {{"path", repo.path().string()},
                                             {"req", {{"commits", {{{"summary", "s"}, {"body", ""}, {"keys", json::array()}}}}}}}));
    return answer["plan"];
  }
  std::string fingerprint(HarnessProcess& h) const { return plan(h)["fingerprint"]; }
  // Returns the whole answer, with its "ok" or "err" member, so the same helper serves both
  // refusals and successes.
  json stage(HarnessProcess& h, const std::string& fingerprint, const json& units) const {
    return h.answer(h.call("stage_plan_commit",
                           {{"path", repo.path().string()}, {"req", {{"fingerprint", fingerprint}, {"units", units}}}}));
  }
  // Returns the number of the call without waiting for its answer. The caller passes it to h.ok or
  // h.err later, which lets a test send other requests while the plan is still running.
  int commit_plan(HarnessProcess& h, const std::string& fingerprint, const json& commits,
                  const json& profile = json()) const {
    json req = {{"fingerprint", fingerprint}, {"commits", commits}};
    if (!profile.is_null()) req["profile"] = profile;
    return h.call("commit_plan", {{"path", repo.path().string()}, {"req", req}});
  }
  // The paths whose index entry differs from HEAD, one per line. Untracked files and unstaged
  // edits do not show here.
  std::string cached() const { return repo.git({"diff", "--cached", "--name-only"}); }
  void hook(const std::string& body) const {
    write_script(repo.path() / ".git/hooks/pre-commit", body);
  }
};

TEST(StagePlanCommit, RefusalsLeaveTheIndex) {
  PlanWorld w;
  w.repo.git({"add", "c.txt"});
  RecordingGit git;
  HarnessProcess h(git.env());
  const std::string fp = w.fingerprint(h);
  // Taking the fingerprint ran git too. Those calls are dropped so that the check below sees only
  // what the two refused requests caused.
  git.clear();
  // The fingerprint is wrong as well, so this answer shows that the empty selection is noticed
  // before the fingerprint is compared.
  EXPECT_EQ(w.stage(h, "stale", json::array())["err"]["kind"], "emptyPlannedCommit");
  EXPECT_EQ(w.stage(h, fp, {"u1", "u2", "u1"})["err"]["kind"], "changePlannedTwice");
  EXPECT_EQ(git.repo_calls(), "");
  // From here on the request itself is well formed, and the refusal depends on the current
  // changes: first the fingerprint, then whether the id exists. The collection ends at u5, so u9
  // names nothing.
  EXPECT_EQ(w.stage(h, "stale", {"u1"})["err"]["kind"], "staleDiff");
  EXPECT_EQ(w.stage(h, fp, {"u9"})["err"]["kind"], "noSuchChange");
  EXPECT_EQ(w.cached(), "c.txt\n");

  // A staged change that the work tree no longer holds is not thrown away.
  write_file(w.repo.path() / "c.txt", "newer c\n");
  // The fingerprint is taken anew after the write; with the old one the answer could be staleDiff.
  // The index now holds "new c", which neither HEAD nor the work tree has, so replacing the index
  // would lose it.
  EXPECT_EQ(w.stage(h, w.fingerprint(h), {"u1"})["err"]["kind"], "localChanges");
  EXPECT_EQ(w.cached(), "c.txt\n");
}

TEST(StagePlanCommit, StagesExactlyTheSelection) {
  PlanWorld w;
  HarnessProcess h;
  const std::string fp = w.fingerprint(h);
  // Leaves out u2, the middle hunk of b.txt, so the file has to be staged in part.
  json first = w.stage(h, fp, {"u1", "u3", "u4"});
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_EQ(w.cached(), "a.txt\nb.txt\n");
  // Staging an untracked file changes how the collection sees it: the plan is carried
  // over before the next planned commit is staged.
  const json again = w.plan(h);
  // Ids are positions in the collection and may shift between two plans, so the hunk is looked up
  // by path and by its number within the file, which counts from 0.
  std::string middle;
  for (const json& unit : again["units"])
    if (unit["path"] == "b.txt" && unit["hunk"] == 1) middle = unit["id"];
  json second = w.stage(h, again["fingerprint"], {middle});
  ASSERT_TRUE(second.contains("ok")) << second.dump();
  // a.txt is gone from the index: staging a planned commit replaces what the previous one staged
  // and does not add to it.
  EXPECT_EQ(w.cached(), "b.txt\n");
  const std::string diff = w.repo.git({"diff", "--cached"});
  EXPECT_NE(diff.find("+LINE 30"), std::string::npos) << diff;
  EXPECT_EQ(diff.find("LINE 2\n"), std::string::npos) << diff;
  EXPECT_EQ(diff.find("LINE 58"), std::string::npos) << diff;
}

TEST(StagePlanCommit, APausedRebaseIsRefusedFirst) {
  PlanWorld w;
  // Puts away the edits and the untracked files, since a rebase does not start on a work tree with
  // changes.
  w.repo.git({"stash", "-u"});
  w.repo.commit("two", {{"d.txt", "d\n"}});
  // The command run after the replayed commit fails, so the rebase stops halfway and stays in
  // progress. git exits with an error here, hence try_git.
  w.repo.try_git({"rebase", "-x", "false", "HEAD~1"});
  HarnessProcess h;
  // Both requests are also empty and carry a made-up fingerprint, so the kinds show that the
  // paused operation is reported ahead of emptyPlannedCommit and emptyPlan.
  EXPECT_EQ(w.stage(h, "any", json::array())["err"]["kind"], "operationInProgress");
  EXPECT_EQ(h.err(w.commit_plan(h, "any", json::array()))["kind"], "operationInProgress");
}

TEST(CommitPlan, RequestChecksInOrder) {
  PlanWorld w;
  HarnessProcess h;
  const std::string fp = w.fingerprint(h);
  struct Case {
    const char* name;
    std::string fingerprint;
    json commits;
    json profile;
    const char* kind;
  };
  // Rows with two faults pin the order. The unknown profile wins over the empty plan, and the
  // blank summary wins over the stale fingerprint. One-element lists are spelled json::array
  // because braces around a single json value can be read as a copy of it.
  for (const Case& c : std::vector<Case>{
           {"no commits", fp, json::array(), json(), "emptyPlan"},
           {"a profile for commit 0 of none", fp, json::array(), {{"file", "~/.gitconfig-x"}, {"commit", 0}},
            "profileFileMissing"},
           {"an empty planned commit", fp, json::array({commit("s", {})}), json(), "emptyPlannedCommit"},
           {"an id in two commits", fp, {commit("s", {"u1"}), commit("t", {"u1"})}, json(), "changePlannedTwice"},
           {"a line break in the summary", fp, json::array({commit("a\nb", {"u1"})}), json(), "multilineSummary"},
           {"stale and an empty summary", "stale", json::array({commit("  ", {"u1"}, "body")}), json(), "emptySummary"},
           {"stale", "stale", json::array({commit("s", {"u1"})}), json(), "staleDiff"},
           {"an unknown id", fp, json::array({commit("s", {"u9"})}), json(), "noSuchChange"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(h.err(w.commit_plan(h, c.fingerprint, c.commits, c.profile))["kind"], c.kind);
  }
  EXPECT_EQ(w.repo.git({"rev-list", "--count", "HEAD"}), "1\n");

  // The job is registered (a path that is not absolute is refused) before the profile
  // is looked at, and that before the repository is opened; the messages are checked
  // only once it is open.
  TempDir plain;
  // Sends the same kind of request to a path of the caller's choice and returns just the error
  // kind. Each call below carries two faults, so the kind tells which check comes first.
  const auto plan_at = [&](const std::string& path, const json& commits, const json& profile) {
    json req = {{"fingerprint", fp}, {"commits", commits}};
    if (!profile.is_null()) req["profile"] = profile;
    return h.err(h.call("commit_plan", {{"path", path}, {"req", req}}))["kind"];
  };
  const json unknown = {{"file", "~/.gitconfig-x"}, {"commit", 0}};
  EXPECT_EQ(plan_at("relative", json::array({commit("  ", {"u1"})}), json()), "notARepo");
  EXPECT_EQ(plan_at("relative", json::array({commit("s", {"u1"})}), unknown), "notARepo");
  EXPECT_EQ(plan_at(plain.path().string(), json::array({commit("s", {"u1"})}), unknown), "profileFileMissing");
  EXPECT_EQ(plan_at(plain.path().string(), json::array({commit("  ", {"u1"})}), json()), "notARepo");

  // A listed profile: its commit index is checked; one whose file is gone is refused.
  const fs::path file = w.home.home() / "w.gitconfig";
  run({"git", "config", "-f", file.string(), "user.name", "Work"});
  run({"git", "config", "-f", file.string(), "user.email", "work@example.com"});
  write_file(w.home.config() / "settings.json", json{{"profileFiles", {"~/w.gitconfig"}}}.dump());
  // Index 0 is out of range for a plan without commits, and that is reported rather than
  // emptyPlan.
  EXPECT_EQ(h.err(w.commit_plan(h, fp, json::array(), {{"file", "~/w.gitconfig"}, {"commit", 0}}))["kind"],
            "noSuchPlannedCommit");
  fs::rename(file, w.home.home() / "moved");
  EXPECT_EQ(h.err(w.commit_plan(h, fp, json::array({commit("s", {"u1"})}), {{"file", "~/w.gitconfig"}, {"commit", 0}}))["kind"],
            "profileFileMissing");
  fs::rename(w.home.home() / "moved", file);

  // The profile gives that one commit its author.
  json done = h.ok(w.commit_plan(h, fp, {commit("first", {"u4"}), commit("second", {"u5"})},
                                 {{"file", file.string()}, {"commit", 1}}));
  ASSERT_EQ(done["shas"].size(), 2u) << done.dump();
  EXPECT_TRUE(done["failure"].is_null());
  EXPECT_EQ(w.repo.git({"log", "-1", "--format=%ae %s"}), "work@example.com second\n");
  EXPECT_NE(w.repo.git({"log", "-1", "--format=%ae", "HEAD~1"}), "work@example.com\n");
}

TEST(CommitPlan, AFailingHookStopsThePlan) {
  PlanWorld w;
  HarnessProcess h;
  const std::string fp = w.fingerprint(h);
  const fs::path count = w.repo.path() / ".git/hook-count";
  // The counter lives under .git so that it does not turn up as an untracked change. The hook
  // passes on its first run and fails on its second, so "a" is committed, "b" is refused and "c"
  // must not be tried.
  w.hook("n=$(cat '" + count.string() + "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + count.string() +
         "'\n[ $n = 2 ] || exit 0\necho 'no, not this one' >&2\nexit 1\n");
  // A failing hook still gives an "ok" answer: shas lists the commits already made, and failure
  // says where and why the plan stopped.
  json result = h.ok(w.commit_plan(h, fp, {commit("a", {"u4"}), commit("b", {"u1", "u2"}), commit("c", {"u5"})}));
  ASSERT_EQ(result["shas"].size(), 1u) << result.dump();
  EXPECT_EQ(result["shas"][0], w.repo.head());
  EXPECT_EQ(result["failure"]["at"], 1);
  EXPECT_EQ(result["failure"]["kind"], "hookFailed");
  EXPECT_NE(result["failure"]["detail"].get<std::string>().find("no, not this one"), std::string::npos);
  // The units staged for "b" are taken out of the index again, while the edits stay in the work
  // tree.
  EXPECT_EQ(w.cached(), "");
  EXPECT_EQ(w.repo.git({"status", "--porcelain"}), " M b.txt\n?? c.txt\n");

  // A hook that unstages everything and fails: nothing was left to commit.
  w.hook("git reset -q\nexit 1\n");
  // The commit of a.txt changed the collection, so the old fingerprint no longer fits.
  const std::string fp2 = w.fingerprint(h);
  json emptied = h.ok(w.commit_plan(h, fp2, json::array({commit("c", {"u3"})})));
  EXPECT_EQ(emptied["shas"], json::array());
  // The hook failed here too, but the empty index decides the kind, and no hook output is passed
  // on as detail.
  EXPECT_EQ(emptied["failure"]["kind"], "nothingToCommit");
  EXPECT_TRUE(emptied["failure"]["detail"].is_null());
}

TEST(CommitPlan, CancelAndASecondPlanWhileOneRuns) {
  PlanWorld w;
  HarnessProcess h;
  const std::string fp = w.fingerprint(h);
  const fs::path count = w.repo.path() / ".git/hook-count";
  const fs::path asleep = w.repo.path() / ".git/asleep";
  // The second run creates the marker file before it sleeps, so once the marker exists "a" is
  // committed and "b" is held inside its hook.
  w.hook("n=$(cat '" + count.string() + "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + count.string() +
         "'\n[ $n = 2 ] || exit 0\n: > '" + asleep.string() + "'\nexec sleep 1000\n");
  const int running = w.commit_plan(h, fp, {commit("a", {"u4"}), commit("b", {"u5"}), commit("c", {"u1"})});
  // Waits at most 6000 times 10 ms, one minute, for the marker.
  for (int k = 0; k < 6000 && !fs::exists(asleep); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(asleep));
  // By now the fingerprint is out of date as well, since "a" is committed; the running plan is
  // reported first.
  EXPECT_EQ(h.err(w.commit_plan(h, fp, json::array({commit("x", {"u1"})})))["kind"], "repoBusy");
  EXPECT_EQ(h.ok(h.call("cancel_commit", {{"path", w.repo.path().string()}})), true);
  // The first plan's answer is read only now. Cancelling keeps the commit already made and reports
  // the interrupted one, at index 1, as the failure.
  json result = h.ok(running);
  ASSERT_EQ(result["shas"].size(), 1u) << result.dump();
  EXPECT_EQ(result["failure"]["at"], 1);
  EXPECT_EQ(result["failure"]["kind"], "cancelled");
}

}  // namespace plan_commit_harness_test
}  // namespace vorn::test
