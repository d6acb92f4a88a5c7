// ai_compose and cancel_ai through vorn-harness, with the fake tools first on PATH:
// what is refused before any tool starts, the payload the tool reads, the plan made of
// its reply, and one AI job per repository that cancel_ai stops.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_ai.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"

namespace vorn::test {
namespace ai_compose_harness_test {

using nlohmann::json;

// Every line is different, so a line found by its text is found in one place only.
std::string numbered(int count) {
  std::string out;
  for (int k = 1; k <= count; ++k) out += "line " + std::to_string(k) + "\n";
  return out;
}

// A repository with five change units: b.txt's three hunks, logo.png and the untracked a.txt.
struct ComposeWorld {
  IsolatedHome home;
  FakeAi fake;
  GitRepo repo;
  ComposeWorld(const json& ai_repos = json()) {
    // The explicit length of 10 keeps the two NUL bytes, at which a plain literal would end. They
    // make git treat the file as binary.
    repo.commit("one", {{"b.txt", numbered(60)}, {"logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)}});
    // Without an argument the repository allows Claude. Any other value, an empty object included,
    // is written as the whole "aiRepos".
    grant(ai_repos.is_null() ? json{{canonical(), {"claude"}}} : ai_repos);
  }
  std::string canonical() const { return fs::canonical(repo.path()).string(); }
  void grant(const json& ai_repos) const {
    fs::create_directories(home.config());
    write_file(home.config() / "settings.json", json{{"aiRepos", ai_repos}}.dump());
  }
  void change() const {
    write_file(repo.path() / "a.txt", "new a\n");
    std::string b = numbered(60);
    for (int k : {2, 30, 58}) b.replace(b.find("line " + std::to_string(k) + "\n"), 5, "LINE ");
    write_file(repo.path() / "b.txt", b);
    write_file(repo.path() / "logo.png", std::string("\x89PNG\r\n\x1a\n\1\1", 10));
  }
  json path() const { return {{"path", repo.path().string()}}; }
};

// The form of a commit both in the tool's reply and in the finished plan, so one helper builds the
// input and the expected value.
json commit(const std::string& summary, const std::vector<std::string>& units, const std::string& body = "") {
  return {{"summary", summary}, {"body", body}, {"units", units}};
}

TEST(AiCompose, RefusalsBeforeAnyToolStarts) {
  {
    ComposeWorld w;
    HarnessProcess h(w.fake.env());
    // Nothing has been changed since the commit, so there is no unit to plan with.
    EXPECT_EQ(h.err(h.call("ai_compose", w.path()))["kind"], "nothingToCommit");
    w.repo.branch("side");
    w.repo.checkout("side");
    w.repo.commit("side", {{"b.txt", "side\n"}});
    w.repo.checkout("main");
    w.repo.commit("main", {{"b.txt", "main\n"}});
    // try_git because this merge is meant to fail: both branches rewrote b.txt. It leaves the
    // merge in progress.
    w.repo.try_git({"merge", "side"});
    EXPECT_EQ(h.err(h.call("ai_compose", w.path()))["kind"], "operationInProgress");
    EXPECT_TRUE(w.fake.starts("claude").empty());
  }
  {
    ComposeWorld w;
    w.change();
    write_file(w.repo.path() / "conflicted.txt", "x\n");
    const std::string blob = w.repo.git({"hash-object", "-w", "conflicted.txt"});
    // Writes stages 1 and 2 of one path straight into the index. That gives an unmerged file with
    // no merge going on, so the refusal is for the conflict and not for an operation in progress.
    // The substr drops the newline after the blob's 40 digits.
    run({"git", "-C", w.repo.path().string(), "update-index", "--index-info"}, {}, {},
        "100644 " + blob.substr(0, 40) + " 1\tconflicted.txt\n100644 " + blob.substr(0, 40) + " 2\tconflicted.txt\n");
    HarnessProcess h(w.fake.env());
    EXPECT_EQ(h.err(h.call("ai_compose", w.path()))["kind"], "unresolvedConflicts");
    EXPECT_TRUE(w.fake.starts("claude").empty());
  }
}

TEST(AiCompose, ChoiceAndPermission) {
  struct Case {
    const char* name;
    // Null leaves vorn.ai unset, so the default choice, Claude, applies.
    const char* vorn_ai;
    bool entry;
    json allowed;
    const char* kind;
  };
  for (const Case& c : std::vector<Case>{{"vorn.ai none", "none", true, {"claude"}, "aiOff"},
                                         {"vorn.ai Claude", "Claude", true, {"claude"}, "aiOff"},
                                         {"no aiRepos entry", nullptr, false, json(), "aiNotAllowed"},
                                         {"only copilot", nullptr, true, {"copilot"}, "aiNotAllowed"}}) {
    SCOPED_TRACE(c.name);
    ComposeWorld w;
    w.change();
    // Overwrites the permission that the constructor gave. Without an entry, "aiRepos" is an empty
    // object.
    w.grant(c.entry ? json{{w.canonical(), c.allowed}} : json::object());
    if (c.vorn_ai) w.repo.git({"config", "vorn.ai", c.vorn_ai});
    HarnessProcess h(w.fake.env());
    json refused = h.err(h.call("ai_compose", w.path()));
    EXPECT_EQ(refused["kind"], c.kind);
    if (std::string(c.kind) == "aiNotAllowed") {
      // The refusal names the tool that was chosen and needs permission, even where Copilot is the
      // one allowed.
      EXPECT_EQ(refused["provider"], "claude");
    }
    EXPECT_TRUE(w.fake.starts("claude").empty());
  }
}

TEST(AiCompose, PayloadAndPlanThenStaged) {
  ComposeWorld w;
  w.change();
  // The spaces around the summary and the newline after the body are there to be trimmed. u2 and
  // u4 appear in no commit, so the plan must list them as left out.
  w.fake.claude_answers({{"commits", {commit(" Split b ", {"u1", "u3"}, "why\n"), commit("Add a", {"u5"})}}});
  HarnessProcess h(w.fake.env());
  json plan = h.ok(h.call("ai_compose", w.path()));
  ASSERT_EQ(plan["units"].size(), 5u) << plan.dump();
  EXPECT_EQ(plan["commits"], json::array({commit("Split b", {"u1", "u3"}, "why"), commit("Add a", {"u5"})}));
  EXPECT_EQ(plan["leftOut"], json::array({"u2", "u4"}));
  for (int k = 0; k < 5; ++k) EXPECT_EQ(plan["units"][k]["id"], "u" + std::to_string(k + 1));
  // The plan counts hunks from 0 while the heading in the payload counts from 1: this unit is
  // "hunk 1 of 3" there. A unit that is a whole file has null instead.
  EXPECT_EQ(plan["units"][0]["hunk"], 0);
  EXPECT_EQ(plan["units"][0]["hunks"], 3);
  EXPECT_TRUE(plan["units"][4]["hunk"].is_null());

  const std::string input = w.fake.input("claude");
  EXPECT_TRUE(input.starts_with("Branch: main\nRecent subjects:\n- one\nChanges:\n### u1 b.txt (hunk 1 of 3)\n@@ "))
      << input;
  // A binary file is described by a stat line in place of a diff.
  EXPECT_NE(input.find("### u4 logo.png (whole file)\nstat: logo.png | +0 -0 (binary)\n"), std::string::npos) << input;
  EXPECT_NE(input.find("### u5 a.txt (whole file)\n"), std::string::npos) << input;

  // The fingerprint goes back as the plan gave it, together with the units of the first commit.
  // Both are hunks of b.txt, so that is the only file staged.
  json staged = h.answer(h.call("stage_plan_commit",
                                {{"path", w.repo.path().string()},
                                 {"req", {{"fingerprint", plan["fingerprint"]}, {"units", {"u1", "u3"}}}}}));
  ASSERT_TRUE(staged.contains("ok")) << staged.dump();
  EXPECT_EQ(w.repo.git({"diff", "--cached", "--name-only"}), "b.txt\n");
}

TEST(AiCompose, OneJobPerRepositoryAndCancel) {
  ComposeWorld w;
  w.change();
  w.fake.set("claude", "hang", "");
  // Makes the tool start a process of its own, to show below that cancelling ends that one too and
  // not just the tool.
  w.fake.set("claude", "grandchild", "");
  HarnessProcess h(w.fake.env());
  const int first = h.call("ai_compose", w.path());
  ASSERT_TRUE(w.fake.wait_started("claude"));
  EXPECT_EQ(h.err(h.call("ai_compose", w.path()))["kind"], "repoBusy");
  // True means that a job was there to cancel. The same call further down finds none and answers
  // false, which is not an error.
  EXPECT_EQ(h.ok(h.call("cancel_ai", w.path())), true);
  EXPECT_EQ(h.err(first)["kind"], "cancelled");
  EXPECT_TRUE(FakeAi::ended(w.fake.grandchild("claude")));
  // The call refused as busy never reached the tool.
  EXPECT_EQ(w.fake.starts("claude").size(), 1u);
  EXPECT_EQ(h.ok(h.call("cancel_ai", w.path())), false);
  // cancel_ai answers a relative path with notARepo, while repo_ai and set_ai_override have a kind
  // of their own for it.
  EXPECT_EQ(h.err(h.call("cancel_ai", {{"path", "relative"}}))["kind"], "notARepo");
}

}  // namespace ai_compose_harness_test
}  // namespace vorn::test
