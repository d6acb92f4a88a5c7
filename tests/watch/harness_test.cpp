// watch_repo and unwatch_repo through vorn-harness, as the user interface calls them:
// a change in a real repository reaches the page as "repo-changed".

#include <memory>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"

namespace vorn::test {
namespace {

using nlohmann::json;

TEST(WatchHarness, AChangeReachesThePageUntilUnwatched) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}});
  HarnessProcess h;
  const std::string path = repo.path().string() + "/";

  json watched = h.answer(h.call("watch_repo", {{"path", path}}));
  ASSERT_TRUE(watched.contains("ok") && watched["ok"].is_null()) << watched.dump();
  write_file(repo.path() / "a.txt", "b\n");
  auto changed = h.read_until([](const json& m) { return m.value("event", "") == "repo-changed"; });
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["payload"], (json{{"path", path}, {"refs", false}, {"index", false}, {"worktree", true}}));

  json unwatched = h.answer(h.call("unwatch_repo", {{"path", path}}));
  EXPECT_TRUE(unwatched.contains("ok")) << unwatched.dump();

  json relative = h.answer(h.call("unwatch_repo", {{"path", "repo"}}));
  ASSERT_TRUE(relative.contains("err")) << relative.dump();
  EXPECT_EQ(relative["err"]["kind"], "notARepo");

  TempDir plain;
  json not_repo = h.answer(h.call("watch_repo", {{"path", plain.path().string()}}));
  ASSERT_TRUE(not_repo.contains("err")) << not_repo.dump();
  EXPECT_EQ(not_repo["err"]["kind"], "notARepo");

  // A repository watched already answers ok before anything is opened, even with its
  // folder gone; once unwatched, the gone folder is no repository.
  auto gone = std::make_unique<GitRepo>();
  const std::string gone_path = gone->path().string();
  EXPECT_EQ(h.answer(h.call("watch_repo", {{"path", gone_path}}))["ok"], nullptr);
  gone.reset();
  json again = h.answer(h.call("watch_repo", {{"path", gone_path}}));
  EXPECT_TRUE(again.contains("ok") && again["ok"].is_null()) << again.dump();
  EXPECT_TRUE(h.answer(h.call("unwatch_repo", {{"path", gone_path}})).contains("ok"));
  EXPECT_EQ(h.err(h.call("watch_repo", {{"path", gone_path}}))["kind"], "notARepo");
}

}  // namespace
}  // namespace vorn::test
