// ai_explain, cached_explanation, ai_explain_branch and cached_branch_explanation
// through vorn-harness with the fake tools: the task and payload each sends, what is
// refused and what the cached_* commands answer instead, stored answers served with
// no tool started, one AI job per repository, the tool switch hiding the other tool's
// entries, and the tidying of a reply.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_ai.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"

namespace vorn::test {
namespace ai_explain_harness_test {

using nlohmann::json;

// A home, fake tools and a repository whose settings allow the given tools, Claude unless told
// otherwise. The members are complete before the constructor's body runs, which is why canonical()
// can be used there to write the settings. at() and branch() build the arguments of the commands,
// reply() and answer() the tool's side.
struct ExplainWorld {
  IsolatedHome home;
  FakeAi fake;
  GitRepo repo;
  explicit ExplainWorld(const json& tools = json::array({"claude"})) {
    fs::create_directories(home.config());
    write_file(home.config() / "settings.json", json{{"aiRepos", {{canonical(), tools}}}}.dump());
  }
  std::string canonical() const { return fs::canonical(repo.path()).string(); }
  std::string path() const { return repo.path().string(); }
  json at(const std::string& sha) const { return {{"path", path()}, {"sha", sha}}; }
  json branch(const std::string& branch, const std::string& base) const {
    return {{"path", path()}, {"branch", branch}, {"base", base}};
  }
  static json reply(const std::string& summary, const json& files = json::array()) {
    return {{"summary", summary}, {"files", files}};
  }
  // Puts the value into the envelope of Claude's output. A start above 0 ties it to that run, so a
  // test can let one run hang and another answer.
  void answer(const json& value, int start = 0) const {
    fake.set("claude", "out",
             json{{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"structured_output", value}}.dump(),
             start);
  }
  std::string diff(const std::string& from, const std::string& to) const {
    // Builds the expected payload with git itself. The flags keep colour settings, external diff
    // tools and text conversion in a user's configuration from changing the output; -M reports
    // renames and -U3 fixes the context.
    return repo.git({"diff", "-M", "--no-color", "--no-ext-diff", "--no-textconv", "--submodule=short", from, to, "-U3"});
  }
  // Counting runs is how the tests tell a stored answer from a new one, since both look alike to
  // the caller.
  std::size_t claude_starts() const { return fake.starts("claude").size(); }
};

json note(const std::string& path, const std::string& text) { return {{"path", path}, {"note", text}}; }

TEST(AiExplain, ExplainsOnceThenServesTheStoredAnswer) {
  ExplainWorld w;
  const std::string one = w.repo.commit("one", {{"a.txt", "a\n"}});
  const std::string two = w.repo.commit("two\n\nwhy it was done", {{"a.txt", "a\nb\n"}});
  w.answer(ExplainWorld::reply("  Adds b. ", json::array({note("a.txt", "grows")})));
  HarnessProcess h(w.fake.env());
  const json expected = {{"summary", "Adds b."}, {"files", json::array({note("a.txt", "grows")})}};
  EXPECT_EQ(h.ok(h.call("ai_explain", w.at(two))), expected);
  ASSERT_EQ(w.claude_starts(), 1u);
  const json argv = w.fake.starts("claude")[0]["argv"];
  // The arguments are checked by position below, so their number is asserted first: a new flag
  // shifts them and must be followed here.
  ASSERT_EQ(argv.size(), 19u);
  EXPECT_EQ(argv[1], "Explain the commit on stdin.");
  EXPECT_EQ(argv[7], "haiku");
  EXPECT_EQ(argv[17], "--effort");
  EXPECT_EQ(argv[18], "low");
  // The subjects run from the newest and include the commit being explained. Its full message
  // follows, and then the diff against its parent.
  EXPECT_EQ(w.fake.input("claude"), "Branch: main\nRecent subjects:\n- two\n- one\nMessage:\ntwo\n\nwhy it was done\n"
                                    "Changes:\n" + w.diff(one, two));

  EXPECT_EQ(h.ok(h.call("ai_explain", w.at(two))), expected);
  std::string upper = two;
  // The cast matters because toupper is undefined for negative values, which a plain char can
  // hold.
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  // The case of a SHA makes no difference to the lookup: the upper-case form finds the answer
  // stored for the lower-case one.
  EXPECT_EQ(h.ok(h.call("ai_explain", w.at(upper))), expected);
  EXPECT_EQ(h.ok(h.call("cached_explanation", w.at(upper))), expected);
  EXPECT_EQ(w.claude_starts(), 1u);
}

TEST(AiExplain, RefusalsAndAiOff) {
  ExplainWorld w;
  const std::string one = w.repo.commit("one", {{"a.txt", "a\n"}});
  HarnessProcess h(w.fake.env());
  for (const char* command : {"ai_explain", "cached_explanation"}) {
    // Seven digits are an abbreviated SHA, and both commands insist on a full one.
    EXPECT_EQ(h.err(h.call(command, w.at(one.substr(0, 7))))["kind"], "malformedSha") << command;
  }
  EXPECT_EQ(h.err(h.call("ai_explain", w.at(std::string(40, '1'))))["kind"], "noSuchCommit");
  // For a well-formed SHA that names no commit, the cached command says only that nothing is
  // stored, where ai_explain reports an error.
  EXPECT_EQ(h.ok(h.call("cached_explanation", w.at(std::string(40, '1')))), json(nullptr));

  w.repo.git({"config", "vorn.ai", "none"});
  // "x" would be malformed, yet the answer is null: with AI off the cached command does not get as
  // far as refusing the SHA.
  EXPECT_EQ(h.ok(h.call("cached_explanation", w.at("x"))), json(nullptr));
  EXPECT_EQ(h.err(h.call("ai_explain", w.at(one)))["kind"], "aiOff");
  EXPECT_EQ(w.claude_starts(), 0u);
}

TEST(AiExplain, AnotherAiJobLeavesStoredAnswersServed) {
  ExplainWorld w;
  const std::string one = w.repo.commit("one", {{"a.txt", "a\n"}});
  const std::string two = w.repo.commit("two", {{"a.txt", "b\n"}});
  w.answer(ExplainWorld::reply("Explained."));
  // Only the second run hangs. The first one answers and fills the cache.
  w.fake.set("claude", "hang", "", 2);
  HarnessProcess h(w.fake.env());
  const json stored = h.ok(h.call("ai_explain", w.at(one)));
  // ai_message is given a staged change to describe, so that it gets as far as starting the tool
  // and holds the repository's one AI job.
  write_file(w.repo.path() / "a.txt", "c\n");
  w.repo.git({"add", "a.txt"});
  const int message = h.call("ai_message", {{"path", w.path()}, {"req", {{"amend", false}}}});
  ASSERT_TRUE(w.fake.wait_started("claude", 2));
  // A stored answer needs no tool and is served although a job is running. The other commit has
  // none, so it would need a run and is refused as busy.
  EXPECT_EQ(h.ok(h.call("ai_explain", w.at(one))), stored);
  EXPECT_EQ(h.err(h.call("ai_explain", w.at(two)))["kind"], "repoBusy");
  EXPECT_EQ(h.ok(h.call("cancel_ai", {{"path", w.path()}})), true);
  EXPECT_EQ(h.err(message)["kind"], "cancelled");
  EXPECT_EQ(w.claude_starts(), 2u);
}

TEST(AiExplain, CancelledAndFailedRunsStoreNothing) {
  ExplainWorld w;
  const std::string one = w.repo.commit("one", {{"a.txt", "a\n"}});
  w.fake.set("claude", "hang", "", 1);
  // The second run replies with a summary of white space only, which is empty once trimmed.
  w.answer(ExplainWorld::reply(" \n\t "), 2);
  HarnessProcess h(w.fake.env());
  const int running = h.call("ai_explain", w.at(one));
  ASSERT_TRUE(w.fake.wait_started("claude", 1));
  EXPECT_EQ(h.ok(h.call("cancel_ai", {{"path", w.path()}})), true);
  EXPECT_EQ(h.err(running)["kind"], "cancelled");
  EXPECT_EQ(h.ok(h.call("cached_explanation", w.at(one))), json(nullptr));

  const json blank = h.err(h.call("ai_explain", w.at(one)));
  // An empty summary counts as a failure of the tool and names it. It is not kept, so the next
  // request would ask again.
  EXPECT_EQ(blank["kind"], "aiFailed");
  EXPECT_EQ(blank["provider"], "claude");
  EXPECT_EQ(h.ok(h.call("cached_explanation", w.at(one))), json(nullptr));
}

TEST(AiExplain, RepliesAreTidied) {
  ExplainWorld w;
  w.repo.commit("one", {{"a.txt", "a\n"}, {"B.txt", "b\n"}});
  const std::string two = w.repo.commit("two", {{"a.txt", "a2\n"}, {"B.txt", "b2\n"}, {"c.txt", "c\n"}});
  std::string summary;
  // "é" takes two bytes in UTF-8, so the summary has 700 characters but 1050 bytes. The expected
  // cut keeps 600 characters, 350 + 250, which are 950 bytes; a cut by bytes would give another
  // result.
  for (int k = 0; k < 350; ++k) summary += "é";
  summary += std::string(350, 's');
  // 59 + 2 = 61 characters, one over the 60 kept for a note. The cut takes the "x" and leaves the
  // space before it at the end, so trimming comes before the cut and is not repeated.
  const std::string sixty_one = std::string(59, 'n') + " x";
  // Runs of white space inside a note become one space. "b.txt" is dropped because the commit has
  // only "B.txt". For a path named twice the first note with text wins: the blank one for c.txt
  // does not count, and the repeat for a.txt is ignored.
  w.answer(ExplainWorld::reply(summary, json::array({note("a.txt", "  a\n\t   b  "), note("b.txt", "case differs"),
                                                     note("B.txt", sixty_one), note("c.txt", " \n "),
                                                     note("c.txt", "second"), note("a.txt", "repeat")})));
  HarnessProcess h(w.fake.env());
  const json got = h.ok(h.call("ai_explain", w.at(two)));
  std::string first600;
  for (int k = 0; k < 350; ++k) first600 += "é";
  first600 += std::string(250, 's');
  EXPECT_EQ(got["summary"], first600);
  EXPECT_EQ(got["files"], json::array({note("a.txt", "a b"), note("B.txt", sixty_one.substr(0, 60)),
                                       note("c.txt", "second")}));
}

TEST(AiExplain, SwitchingTheToolHidesTheOtherToolsEntries) {
  ExplainWorld w;
  const std::string one = w.repo.commit("one", {{"a.txt", "a\n"}});
  w.repo.git({"config", "credential.https://github.com.username", "octo"});
  w.fake.set("gh", "out", "gho_secret\n");
  w.answer(ExplainWorld::reply("By Claude."));
  // Copilot's reply is the bare JSON, without the envelope that answer() adds for Claude.
  w.fake.set("copilot", "out", ExplainWorld::reply("By Copilot.").dump());
  HarnessProcess h(w.fake.env());
  EXPECT_EQ(h.ok(h.call("ai_explain", w.at(one)))["summary"], "By Claude.");
  ASSERT_EQ(h.ok(h.call("set_ai_allowed", {{"path", w.path()}, {"provider", "copilot"}, {"allowed", true}})), json(nullptr));
  ASSERT_EQ(h.ok(h.call("set_ai_override", {{"path", w.path()}, {"choice", "copilot"}})), json(nullptr));
  // Claude's answer is stored by now but does not show while Copilot is the choice.
  EXPECT_EQ(h.ok(h.call("cached_explanation", w.at(one))), json(nullptr));
  EXPECT_EQ(h.ok(h.call("ai_explain", w.at(one)))["summary"], "By Copilot.");
  EXPECT_EQ(h.ok(h.call("cached_explanation", w.at(one)))["summary"], "By Copilot.");
  ASSERT_EQ(h.ok(h.call("set_ai_override", {{"path", w.path()}, {"choice", nullptr}})), json(nullptr));
  // Answers are kept apart for each tool, so Copilot's did not replace Claude's, and clearing the
  // override brings it back without a run.
  EXPECT_EQ(h.ok(h.call("cached_explanation", w.at(one)))["summary"], "By Claude.");
}

// Adds a branch "topic" two commits ahead of main. main stays at base, so base is also the merge
// base, and the range to explain runs from base to tip. main is checked out at the end, which
// shows that the branch commands do not need their branch to be the current one.
struct BranchWorld : ExplainWorld {
  std::string base, tip;
  BranchWorld() {
    base = repo.commit("one", {{"a.txt", "a\n"}});
    repo.branch("topic");
    repo.checkout("topic");
    repo.commit("t1", {{"t.txt", "t\n"}});
    tip = repo.commit("t2", {{"t.txt", "t2\n"}});
    repo.checkout("main");
  }
};

TEST(AiExplainBranch, ExplainsTheRangeOnceAndPeelsTags) {
  BranchWorld w;
  w.answer(ExplainWorld::reply("Adds t.", json::array({note("t.txt", "new")})));
  HarnessProcess h(w.fake.env());
  const json got = h.ok(h.call("ai_explain_branch", w.branch("refs/heads/topic", "refs/heads/main")));
  // The range is given as full SHAs and not as the names asked for, so the caller can tell which
  // state of the branch was explained.
  EXPECT_EQ(got.dump(), json({{"range", {{"mergeBase", w.base}, {"tip", w.tip}}},
                              {"explanation", {{"summary", "Adds t."}, {"files", json::array({note("t.txt", "new")})}}}})
                            .dump());
  const std::string input = w.fake.input("claude");
  // The full reference was passed, but the tool reads the short name, followed by the branch's
  // commits.
  EXPECT_TRUE(input.starts_with("Branch: topic\nCommits:\n")) << input;
  EXPECT_EQ(w.fake.starts("claude")[0]["argv"][1], "Explain the branch on stdin.");
  EXPECT_EQ(h.ok(h.call("ai_explain_branch", w.branch("refs/heads/topic", "refs/heads/main"))), got);
  EXPECT_EQ(h.ok(h.call("cached_branch_explanation", w.branch("refs/heads/topic", "refs/heads/main"))), got);

  // Another base with the same merge base, and an annotated tag of the tip.
  w.repo.git({"branch", "other", "main"});
  w.repo.git({"tag", "-a", "-m", "tagged", "v1", "topic"});
  // The tag is an object of its own and has to be followed to the commit it marks. Since "other"
  // gives the same merge base, the range is the same and its stored answer serves, whatever names
  // were used.
  EXPECT_EQ(h.ok(h.call("ai_explain_branch", w.branch("refs/tags/v1", "refs/heads/other"))), got);
  // Full SHAs are accepted in place of references.
  EXPECT_EQ(h.ok(h.call("ai_explain_branch", w.branch(w.tip, w.base))), got);
  EXPECT_EQ(w.claude_starts(), 1u);

  // A new commit on the branch: nothing stored for the new range until asked again.
  w.repo.checkout("topic");
  const std::string newer = w.repo.commit("t3", {{"t.txt", "t3\n"}});
  w.repo.checkout("main");
  // The tip has moved, so the range is a new one. The old answer is not offered for it.
  EXPECT_EQ(h.ok(h.call("cached_branch_explanation", w.branch("refs/heads/topic", "refs/heads/main"))), json(nullptr));
  EXPECT_EQ(h.ok(h.call("ai_explain_branch", w.branch("refs/heads/topic", "refs/heads/main")))["range"]["tip"], newer);
  EXPECT_EQ(h.ok(h.call("cached_branch_explanation", w.branch("refs/heads/topic", "refs/heads/main")))["range"]["tip"],
            newer);
  EXPECT_EQ(w.claude_starts(), 2u);
}

TEST(AiExplainBranch, Refusals) {
  BranchWorld w;
  // An orphan branch starts without a parent and so shares no history with main. The index is
  // emptied next, so that its commit holds z.txt alone.
  w.repo.git({"checkout", "-q", "--orphan", "lonely"});
  w.repo.git({"rm", "-rq", "--cached", "."});
  w.repo.commit("apart", {{"z.txt", "z\n"}});
  w.repo.checkout("main");
  std::string upper = w.tip;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string branch, base, code;
    // Whether the cached command answers null instead of the error. It does so for well-formed
    // names that lead to no usable range, but still refuses a malformed one.
    bool cached_null;
  };
  // An upper-case SHA is malformed here, although ai_explain accepts one. main against itself is
  // an empty range, which leaves nothing to review.
  const std::vector<Case> cases = {
      {"topic", "refs/heads/main", "malformedRevision", false},
      {upper, "refs/heads/main", "malformedRevision", false},
      {"refs/heads/nope", "refs/heads/main", "noSuchRef", true},
      {"refs/heads/main", "refs/heads/main", "nothingToReview", true},
      {"refs/heads/lonely", "refs/heads/main", "noMergeBase", true},
  };
  HarnessProcess h(w.fake.env());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.branch);
    EXPECT_EQ(h.err(h.call("ai_explain_branch", w.branch(c.branch, c.base)))["kind"], c.code);
    const json cached = h.answer(h.call("cached_branch_explanation", w.branch(c.branch, c.base)));
    if (c.cached_null) EXPECT_TRUE(cached.contains("ok") && cached["ok"].is_null()) << cached.dump();
    else EXPECT_EQ(cached["err"]["kind"], c.code);
  }
  EXPECT_EQ(w.claude_starts(), 0u);
}

TEST(AiExplainBranch, AStoredAnswerIsStillBusyWhileAnotherJobRuns) {
  BranchWorld w;
  w.answer(ExplainWorld::reply("Adds t."));
  w.fake.set("claude", "hang", "", 2);
  HarnessProcess h(w.fake.env());
  // The first run stores the answer for the range, so the refusal below is not for want of one.
  ASSERT_TRUE(h.answer(h.call("ai_explain_branch", w.branch("refs/heads/topic", "refs/heads/main"))).contains("ok"));
  const int running = h.call("ai_explain", w.at(w.base));
  ASSERT_TRUE(w.fake.wait_started("claude", 2));
  // Unlike ai_explain, which still serves a stored commit explanation during another job, the
  // branch command is refused even though its answer is stored.
  EXPECT_EQ(h.err(h.call("ai_explain_branch", w.branch("refs/heads/topic", "refs/heads/main")))["kind"], "repoBusy");
  EXPECT_EQ(h.ok(h.call("cancel_ai", {{"path", w.path()}})), true);
  EXPECT_EQ(h.err(running)["kind"], "cancelled");
}

}  // namespace ai_explain_harness_test
}  // namespace vorn::test
