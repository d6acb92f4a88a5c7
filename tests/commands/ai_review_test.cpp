// ai_review and cached_review through vorn-harness with the fake tools: the review
// task and its payload for changes, a commit and a branch; what is refused; the
// findings kept; stored reviews for commits and branches only; "fresh".

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_ai.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"

namespace vorn::test {
namespace ai_review_harness_test {

using nlohmann::json;

// An isolated home, a fake claude and an empty repository. The constructor allows claude for this
// repository in the settings, so a test only adds commits and answers before it starts the
// harness.
struct ReviewWorld {
  IsolatedHome home;
  FakeAi fake;
  GitRepo repo;
  ReviewWorld() {
    fs::create_directories(home.config());
    write_file(home.config() / "settings.json", json{{"aiRepos", {{canonical(), {"claude"}}}}}.dump());
  }
  // The settings are keyed by the path with symbolic links resolved, while args() sends the path
  // as the fixture gives it.
  std::string canonical() const { return fs::canonical(repo.path()).string(); }
  // With nullopt the "fresh" key is left out altogether, which is how the cached_review calls here
  // are made. The default false lets ai_review answer from a stored review.
  json args(const json& target, std::optional<bool> fresh = false) const {
    json out = {{"path", repo.path().string()}, {"target", target}};
    if (fresh) out["fresh"] = *fresh;
    return out;
  }
  // Wraps the findings in the result message claude prints. `start` ties an answer to one run of
  // the tool: the commit test numbers its runs 1 to 4, while with the default 0 the same answer
  // serves both runs of the changes test.
  void answer(const std::string& summary, const json& findings, int start = 0) const {
    fake.set("claude", "out",
             json{{"type", "result"}, {"subtype", "success"}, {"is_error", false},
                  {"structured_output", {{"summary", summary}, {"findings", findings}}}}
                 .dump(),
             start);
  }
  std::size_t starts() const { return fake.starts("claude").size(); }
};

json finding(const std::string& kind, const std::string& path, const json& line, const std::string& text) {
  return {{"kind", kind}, {"path", path}, {"line", line}, {"text", text}};
}
const json kChanges = {{"kind", "changes"}};
json commit_target(const std::string& sha) { return {{"kind", "commit"}, {"sha", sha}}; }

TEST(AiReview, ChangesRefusals) {
  ReviewWorld w;
  w.repo.commit("one", {{"a.txt", "a\n"}});
  HarnessProcess h(w.fake.env());
  // The work tree is clean after the commit, so there is no change to send.
  EXPECT_EQ(h.err(h.call("ai_review", w.args(kChanges)))["kind"], "nothingToReview");

  w.repo.branch("side");
  w.repo.checkout("side");
  w.repo.commit("side", {{"a.txt", "side\n"}});
  w.repo.checkout("main");
  w.repo.commit("main", {{"a.txt", "main\n"}});
  // Both branches changed a.txt, so this merge stops on a conflict and leaves the repository in
  // the middle of an operation.
  run({"git", "-C", w.repo.path().string(), "merge", "side"});
  EXPECT_EQ(h.err(h.call("ai_review", w.args(kChanges)))["kind"], "operationInProgress");
  EXPECT_EQ(w.starts(), 0u);
}

TEST(AiReview, ChangesHideFilesBeyondTheBudgetAndStoreNothing) {
  ReviewWorld w;
  w.repo.commit("one", {{"seed", "s\n"}});
  std::vector<std::string> paths;
  for (int k = 0; k < 2000; ++k) {
    // Each path is 200 bytes long: 4 for "bin/", 188 letters, 4 digits and 4 for ".bin". Counting
    // from 1000 to 2999 keeps the digits at four, so the first path sorts first and the last one
    // last. The 2000 names alone come to 400,000 bytes, more than the payload may hold.
    paths.push_back("bin/" + std::string(188, 'p') + std::to_string(1000 + k) + ".bin");
    // The explicit length is needed because the content starts with a NUL byte, where a plain C
    // string would end.
    write_file(w.repo.path() / paths.back(), std::string("\0bin", 4));
  }
  w.answer("Looks fine.", json::array({finding("bug", paths.front(), 3, "shown"), finding("bug", paths.back(), 1, "hidden")}));
  HarnessProcess h(w.fake.env());
  const json got = h.ok(h.call("ai_review", w.args(kChanges)));
  const std::string input = w.fake.input("claude");
  const std::size_t closing = input.rfind("stat: ");
  ASSERT_TRUE(input.ends_with(" more files not shown\n")) << input.substr(input.size() - 300);
  // The closing line reads "stat: N more files not shown". Skipping the 6 characters of "stat: "
  // lands on N, and stoul stops at the space after it.
  const std::size_t hidden = std::stoul(input.substr(closing + 6));
  EXPECT_GT(hidden, 0u);
  EXPECT_TRUE(input.starts_with("Branch: main\nRecent subjects:\n- one\nChanges:\n")) << input.substr(0, 200);
  EXPECT_EQ(input.find(paths.back()), std::string::npos);
  EXPECT_NE(input.find(paths.front()), std::string::npos);
  // The finding on the last path is dropped because that file was not shown to the tool. Comparing
  // dumped text also fixes the number type, since json equality takes 3 and 3.0 as equal.
  EXPECT_EQ(got.dump(), json({{"summary", "Looks fine."}, {"findings", json::array({finding("bug", paths.front(), 3, "shown")})},
                              {"range", nullptr}})
                            .dump());
  const json argv = w.fake.starts("claude")[0]["argv"];
  ASSERT_EQ(argv.size(), 17u);
  EXPECT_EQ(argv[1], "Review the uncommitted changes on stdin.");
  EXPECT_EQ(argv[7], "sonnet");
  // Reviews of uncommitted changes are not stored, so the lookup finds null and the next ai_review
  // runs the tool again even with "fresh" false.
  EXPECT_EQ(h.ok(h.call("cached_review", w.args(kChanges, std::nullopt))), json(nullptr));
  ASSERT_TRUE(h.answer(h.call("ai_review", w.args(kChanges))).contains("ok"));
  EXPECT_EQ(w.starts(), 2u);
}

TEST(AiReview, CommitFindingsAndStoredReviews) {
  ReviewWorld w;
  w.repo.commit("one", {{"a.txt", "a\n"}});
  std::string large;
  // The lines add up to 318,890 bytes, enough that big.txt appears in the payload as a "stat:"
  // line.
  for (int k = 0; k < 30000; ++k) large += "line " + std::to_string(k) + "\n";
  const std::string two = w.repo.commit("two", {{"a.txt", "b\n"}, {"big.txt", large}});
  json ten = json::array();
  for (int k = 1; k <= 10; ++k) ten.push_back(finding("risk", "a.txt", k, "t" + std::to_string(k)));
  w.answer("Ten.", ten, 1);
  w.answer("Zero.", json::array({finding("bug", "a.txt", 0, " a \n b "), finding("test", "big.txt", 12, "large")}), 2);
  // The kind "Bug" differs from "bug" only in case, yet it makes the whole answer fail.
  w.answer("Bad.", json::array({finding("Bug", "a.txt", 1, "x")}), 3);
  w.answer("Fresh.", json::array(), 4);
  HarnessProcess h(w.fake.env());

  const json first = h.ok(h.call("ai_review", w.args(commit_target(two))));
  // Ten findings go in and the first eight come out, in their order.
  EXPECT_EQ(first["findings"], json(std::vector<json>(ten.begin(), ten.begin() + 8)));
  EXPECT_EQ(first["range"], json(nullptr));
  EXPECT_EQ(w.fake.starts("claude")[0]["argv"][1], "Review the commit on stdin.");
  EXPECT_NE(w.fake.input("claude", 1).find("stat: big.txt"), std::string::npos);

  const json second = h.ok(h.call("ai_review", w.args(commit_target(two), true)));
  EXPECT_EQ(second["findings"], json::array({finding("bug", "a.txt", nullptr, "a b"), finding("test", "big.txt", 12, "large")}));
  // The same id in capitals must find the review stored under the lower-case one.
  std::string upper = two;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(h.ok(h.call("cached_review", w.args(commit_target(upper), std::nullopt))), second);
  // With "fresh" false the stored review is returned and the count of starts stays at 2.
  EXPECT_EQ(h.ok(h.call("ai_review", w.args(commit_target(two), false))), second);
  EXPECT_EQ(w.starts(), 2u);

  const json bad = h.err(h.call("ai_review", w.args(commit_target(two), true)));
  EXPECT_EQ(bad["kind"], "aiFailed");
  EXPECT_EQ(bad["provider"], "claude");
  // A failed fresh review leaves the earlier stored one in place.
  EXPECT_EQ(h.ok(h.call("cached_review", w.args(commit_target(two), std::nullopt))), second);
  // Without its first character the id has 39 digits and is refused as malformed, not looked up.
  EXPECT_EQ(h.err(h.call("cached_review", w.args(commit_target(two.substr(1)), std::nullopt)))["kind"], "malformedSha");

  // A fresh review that succeeds replaces the stored one.
  EXPECT_EQ(h.ok(h.call("ai_review", w.args(commit_target(two), true)))["summary"], "Fresh.");
  EXPECT_EQ(h.ok(h.call("cached_review", w.args(commit_target(two), std::nullopt)))["summary"], "Fresh.");
}

TEST(AiReview, BranchReviewsCarryTheirRange) {
  ReviewWorld w;
  const std::string base = w.repo.commit("one", {{"a.txt", "a\n"}});
  w.repo.branch("topic");
  w.repo.checkout("topic");
  const std::string tip = w.repo.commit("t", {{"t.txt", "t\n"}});
  w.repo.checkout("main");
  w.answer("Branch.", json::array({finding("test", "t.txt", 1, "untested")}));
  const json target = {{"kind", "branch"}, {"branch", "refs/heads/topic"}, {"base", "refs/heads/main"}};
  HarnessProcess h(w.fake.env());
  EXPECT_EQ(h.ok(h.call("cached_review", w.args(target, std::nullopt))), json(nullptr));
  const json got = h.ok(h.call("ai_review", w.args(target)));
  // main doesn't move after topic leaves it, so the merge base is the first commit and the tip is
  // topic's only own commit.
  EXPECT_EQ(got["range"].dump(), json({{"mergeBase", base}, {"tip", tip}}).dump());
  EXPECT_EQ(w.fake.starts("claude")[0]["argv"][1], "Review the branch on stdin: its commits and its combined change.");
  EXPECT_EQ(h.ok(h.call("cached_review", w.args(target, std::nullopt))), got);
  EXPECT_EQ(h.ok(h.call("ai_review", w.args(target))), got);
  // A branch compared with itself has no commits of its own. It is refused without a start of the
  // tool, so the count below stays at 1.
  const json same = {{"kind", "branch"}, {"branch", "refs/heads/main"}, {"base", "refs/heads/main"}};
  EXPECT_EQ(h.err(h.call("ai_review", w.args(same)))["kind"], "nothingToReview");
  EXPECT_EQ(h.ok(h.call("cached_review", w.args(same, std::nullopt))), json(nullptr));
  EXPECT_EQ(w.starts(), 1u);

  // Turning AI off in the repository's own git config also hides the review stored above: the
  // lookup gives null, and a new review is refused.
  w.repo.git({"config", "vorn.ai", "none"});
  EXPECT_EQ(h.ok(h.call("cached_review", w.args(target, std::nullopt))), json(nullptr));
  EXPECT_EQ(h.err(h.call("ai_review", w.args(target)))["kind"], "aiOff");
}

}  // namespace ai_review_harness_test
}  // namespace vorn::test
