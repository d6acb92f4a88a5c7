// squash_check and rewrite_check through vorn-harness on repositories made by git.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/recording_git.hpp"

namespace vorn::test {
namespace squash_harness {

using nlohmann::json;

std::string line_of(const std::string& text) {
  std::string out = text;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string rev(const GitRepo& repo, const std::string& name) { return line_of(repo.git({"rev-parse", name})); }

// `count` more commits on the checked-out branch, written by fast-import, each a
// second after the one before and after the fixture's dates (git's walks trust them).
void long_history(GitRepo& repo, int count) {
  const std::string branch = line_of(repo.git({"symbolic-ref", "HEAD"}));
  std::string stream;
  for (int i = 0; i < count; ++i) {
    const std::string body = std::to_string(i);
    stream += "commit " + branch + "\ncommitter C <c@example.com> " + std::to_string(1800000000 + i) +
              " +0000\ndata 2\nc\n" + (i == 0 ? "from " + repo.head() + "\n" : std::string()) +
              "M 100644 inline long.txt\ndata " + std::to_string(body.size()) + "\n" + body + "\n";
  }
  const auto r = run({"git", "-C", repo.path().string(), "fast-import", "--quiet"}, {}, {}, stream);
  ASSERT_EQ(r.status, 0) << r.err;
  repo.git({"reset", "-q", "--hard"});
}

json shape_in_a_row() { return {{"kind", "inARow"}}; }
json blocked(json reason) { return {{"kind", "blocked"}, {"reason", std::move(reason)}}; }

class SquashCheckHarness : public ::testing::Test {
 protected:
  IsolatedHome home;
  GitRepo repo;
  json check(const std::vector<std::string>& shas, const json& target = nullptr) {
    return h.ok(h.call("squash_check", {{"path", repo.path().string()}, {"shas", shas}, {"target", target}}));
  }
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
  const std::string raw = h.raw_ok(h.call("squash_check", {{"path", repo.path().string()}, {"shas", {tip, c2}}, {"target", nullptr}}));
  EXPECT_EQ(raw, R"({"branch":"main","head":")" + tip + R"(","landing":")" + c2 + R"(","members":[")" + tip +
                     R"(",")" + c2 + R"("],"copies":[],"shape":{"kind":"inARow"},"upstream":null,"checkedOut":true,)"
                     R"("candidates":["main"]})");
  const json apart = check({c1, tip});
  EXPECT_EQ(apart["shape"], (json{{"kind", "apart"}, {"between", 1}}));
  EXPECT_EQ(apart["members"], (json{tip, c1}));
  EXPECT_EQ(apart["landing"], c1);

  EXPECT_EQ(check({tip, tip})["shape"], blocked({{"kind", "oneCommit"}}));
  std::string upper = tip;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(refusal({tip, upper})["kind"], "malformedSha");
  const std::string absent(40, 'e');
  const json unknown = refusal({tip, absent});
  EXPECT_EQ(unknown["kind"], "unknownCommit");
  EXPECT_NE(unknown.dump().find(absent), std::string::npos);

  // The upstream is named when it already holds the landing.
  repo.add_bare_remote();
  repo.git({"push", "-q", "-u", "origin", "main"});
  EXPECT_EQ(check({tip, c2})["upstream"], "origin/main");
  const std::string newer = repo.commit("four");
  const std::string newest = repo.commit("five");
  EXPECT_EQ(check({newest, newer})["upstream"], nullptr);
}

TEST_F(SquashCheckHarness, MergesBlockTheSquash) {
  repo.commit("base");
  repo.branch("side");
  const std::string mine = repo.commit("mine");
  repo.checkout("side");
  const std::string theirs = repo.commit("theirs", {{"side.txt", "x\n"}});
  repo.checkout("main");
  repo.git({"merge", "-q", "--no-ff", "-m", "merge", "side"});
  const std::string merge = repo.head();
  const std::string tip = repo.commit("after");
  EXPECT_EQ(check({tip, merge})["shape"], blocked({{"kind", "mergeSelected"}, {"sha", merge}}));
  EXPECT_EQ(check({tip, theirs})["shape"], blocked({{"kind", "insideMerge"}, {"sha", theirs}}));
  EXPECT_EQ(check({mine, tip})["shape"], (json{{"kind", "apart"}, {"between", 1}}));
}

TEST_F(SquashCheckHarness, TooManyPicksOrTooDeep) {
  repo.commit("base");
  long_history(repo, 305);
  std::vector<std::string> many;
  for (int i = 0; i < 302; ++i) {
    char text[41];
    std::snprintf(text, sizeof text, "%040x", i + 1);
    many.emplace_back(text);
  }
  RecordingGit git;
  HarnessProcess recorded(git.env());
  const json too_many = recorded.ok(
      recorded.call("squash_check", {{"path", repo.path().string()}, {"shas", many}, {"target", nullptr}}));
  EXPECT_EQ(too_many["shape"], blocked({{"kind", "tooMany"}, {"count", 301}}));
  EXPECT_EQ(too_many["members"], json::array());
  EXPECT_EQ(too_many["copies"], json::array());
  EXPECT_EQ(too_many["landing"], nullptr);
  EXPECT_EQ(too_many["candidates"], json{"main"});
  EXPECT_FALSE(git.mentioned("rev-list"));

  const std::string tip = repo.head();
  EXPECT_EQ(check({tip, rev(repo, "HEAD~300")})["shape"], blocked({{"kind", "tooMany"}, {"count", 301}}));
  EXPECT_EQ(check({tip, rev(repo, "HEAD~300")})["landing"], nullptr);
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
  const json moved = check({t2, t1});
  EXPECT_EQ(moved["branch"], "topic");
  EXPECT_EQ(moved["head"], t2);
  EXPECT_EQ(moved["checkedOut"], false);
  EXPECT_EQ(moved["candidates"], json{"topic"});
  EXPECT_EQ(moved["shape"], shape_in_a_row());

  const json on_main = check({main_only, base}, "main");
  EXPECT_EQ(on_main["checkedOut"], true);
  EXPECT_EQ(on_main["candidates"], json{"main"});
  EXPECT_EQ(on_main["shape"], shape_in_a_row());
  // Asked for main, the topic's picks are on no branch of the analysis.
  EXPECT_EQ(check({t2, t1}, "main")["shape"], blocked({{"kind", "noneOnBranch"}}));
  EXPECT_EQ(refusal({t2, t1}, "nope")["kind"], "notABranchRef");
  EXPECT_EQ(refusal({t2, t1}, "a..b")["kind"], "malformedRevision");

  TempDir other;
  repo.git({"worktree", "add", "-q", (other / "wt").string(), "topic"});
  const json linked = check({t2, t1});
  EXPECT_EQ(linked["shape"], blocked({{"kind", "inWorktree"}, {"branch", "topic"}}));
  EXPECT_EQ(linked["candidates"], json::array());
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
  EXPECT_EQ(refusal({two, one})["kind"], "headDetached");
  repo.git({"checkout", "-q", "--orphan", "fresh"});
  EXPECT_EQ(refusal({two, one})["kind"], "headUnborn");
  repo.git({"checkout", "-q", "-f", "main"});
  repo.branch("side", base);
  repo.checkout("side");
  repo.commit("clash", {{"file.txt", "side\n"}});
  repo.checkout("main");
  ASSERT_NE(repo.try_git({"merge", "side"}).status, 0);
  EXPECT_EQ(refusal({two, one})["kind"], "operationInProgress");
}

class RewriteCheckHarness : public ::testing::Test {
 protected:
  IsolatedHome home;
  GitRepo repo;
  HarnessProcess h;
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
  EXPECT_EQ(h.ok(call(repo.path().string(), later))["upstream"], nullptr);
  repo.git({"update-ref", "-d", "refs/remotes/origin/main"});
  EXPECT_EQ(h.ok(call(repo.path().string(), tip))["upstream"], nullptr);
  repo.branch("local", base);
  repo.git({"branch", "-q", "--set-upstream-to=local", "main"});
  EXPECT_EQ(h.ok(call(repo.path().string(), base))["upstream"], nullptr);
}

TEST_F(RewriteCheckHarness, CommitsItRefuses) {
  repo.commit("base");
  repo.branch("other");
  repo.checkout("other");
  const std::string elsewhere = repo.commit("elsewhere");
  repo.checkout("main");
  const std::string tip = repo.commit("tip");
  const std::string tree = rev(repo, "HEAD^{tree}");
  std::string upper = tip;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::pair<std::string, std::string>> cases{
      {elsewhere, "notOnCurrentBranch"}, {tree, "notOnCurrentBranch"}, {std::string(40, 'e'), "notOnCurrentBranch"},
      {upper, "malformedSha"},           {tip + "\n", "malformedSha"}};
  for (const auto& [sha, kind] : cases) EXPECT_EQ(h.err(call(repo.path().string(), sha))["kind"], kind) << sha;

  TempDir cloned;
  run({"git", "clone", "-q", "--depth", "1", "file://" + repo.path().string(), (cloned / "c").string()});
  EXPECT_EQ(h.err(call((cloned / "c").string(), tip))["kind"], "shallowHistory");

  repo.checkout("other");
  repo.commit("clash", {{"file.txt", "other\n"}});
  repo.checkout("main");
  ASSERT_NE(repo.try_git({"merge", "other"}).status, 0);
  EXPECT_EQ(h.err(call(repo.path().string(), "nonsense"))["kind"], "operationInProgress");
}

}  // namespace squash_harness
}  // namespace vorn::test
