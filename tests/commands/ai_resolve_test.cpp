// ai_resolve through vorn-harness with the fake tools first on PATH, on a cherry-pick
// that git stopped on a conflict: what the tool reads, the suggestions, and one AI job
// per repository that cancel_ai stops.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_ai.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"

namespace vorn::test {
namespace ai_resolve_harness {

using nlohmann::json;

struct PickWorld {
  IsolatedHome home;
  FakeAi fake;
  GitRepo repo;
  std::string picked;
  PickWorld() {
    repo.commit("base", {{"a.txt", "one\ntwo\nthree\nfour\n"}});
    repo.branch("side");
    repo.checkout("side");
    picked = repo.commit("Pick this\n\nA second paragraph.", {{"a.txt", "one\ntwo\nTHEIRS\nfour\n"}});
    repo.checkout("main");
    repo.commit("main", {{"a.txt", "one\ntwo\nOURS\nfour\n"}});
    EXPECT_NE(repo.try_git({"cherry-pick", picked}).status, 0);
    fs::create_directories(home.config());
    write_file(home.config() / "settings.json", json{{"aiRepos", {{fs::canonical(repo.path()).string(), {"claude"}}}}}.dump());
  }
  json args(const json& regions = nullptr) const {
    return {{"path", repo.path().string()}, {"req", {{"file", "a.txt"}, {"regions", regions}}}};
  }
};

TEST(AiResolveCommand, SuggestionsForAStoppedCherryPick) {
  PickWorld w;
  // The padded explanation " merged " comes back as "merged", while the text "BOTH\n" keeps its
  // newline, because it is file content.
  w.fake.claude_answers({{"resolutions", json::array({{{"index", 0}, {"text", "BOTH\n"}, {"explanation", " merged "}}})}});
  HarnessProcess h(w.fake.env());
  const json answer = h.ok(h.call("ai_resolve", w.args()));
  const json shown = h.ok(h.call("read_conflict_file", {{"path", w.repo.path().string()}, {"file", "a.txt"}}));
  EXPECT_EQ(answer, json({{"file", "a.txt"},
                          {"fingerprint", shown["fingerprint"]},
                          {"suggestions", json::array({{{"index", 0}, {"text", "BOTH\n"}, {"explanation", "merged"}}})}}));
  EXPECT_EQ(w.fake.input("claude"),
            "Operation: cherry-pick\nOurs: main\nTheirs: " + w.picked.substr(0, 7) +
                "\nFile: a.txt\nStopped commit: Pick this\n\n### conflict 0 (line 3)\n#### before\none\ntwo\n"
                "#### main (ours)\nOURS\n#### " + w.picked.substr(0, 7) + " (theirs)\nTHEIRS\n#### after\nfour\n");
}

TEST(AiResolveCommand, OneJobPerRepositoryAndCancel) {
  PickWorld w;
  w.fake.set("claude", "hang", "");
  w.fake.set("claude", "grandchild", "");
  HarnessProcess h(w.fake.env());
  const int first = h.call("ai_resolve", w.args(json::array({0})));
  // Without this wait the second call could arrive before the first job has its tool running.
  ASSERT_TRUE(w.fake.wait_started("claude"));
  EXPECT_EQ(h.err(h.call("ai_resolve", w.args()))["kind"], "repoBusy");
  EXPECT_EQ(h.ok(h.call("cancel_ai", {{"path", w.repo.path().string()}})), true);
  // The first call is answered only now, through the cancel. Answers are picked by id, so reading
  // others before it does no harm.
  EXPECT_EQ(h.err(first)["kind"], "cancelled");
  EXPECT_TRUE(FakeAi::ended(w.fake.grandchild("claude")));
  // One start in all: the call refused as repoBusy never reached the tool.
  EXPECT_EQ(w.fake.starts("claude").size(), 1u);
  // An argument that doesn't parse is answered with "reject" instead of "err", so the whole
  // message is read here.
  const json refused = h.answer(
      h.call("ai_resolve", {{"path", w.repo.path().string()}, {"req", {{"file", "a.txt"}, {"regions", json::array({-1})}}}}));
  EXPECT_EQ(refused["reject"], "invalid args `req` for command `ai_resolve`: invalid value: integer `-1`, expected u32");
}

}  // namespace ai_resolve_harness
}  // namespace vorn::test
