// The hunk commands and ignore_files through vorn-harness, as the user interface calls
// them: a request made from get_diff's answer, the status that comes back, and the
// refusals that never reach git.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"

namespace vorn::test {
namespace hunks_harness_test {

using nlohmann::json;

const std::string twelve_lines = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n";

TEST(HunkCommands, StageTheHunkTheDiffShowedAndRefuseAStaleOne) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("one", {{"a b.txt", twelve_lines}});
  write_file(repo.path() / "a b.txt", "one\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\ntwelve\n");
  HarnessProcess h;
  const std::string path = repo.path().string();
  const json diff = {{"path", "a b.txt"}, {"side", {{"kind", "unstaged"}}}, {"ignoreWhitespace", false}};
  json shown = h.answer(h.call("get_diff", {{"path", path}, {"req", diff}}));
  ASSERT_TRUE(shown.contains("ok")) << shown.dump();
  ASSERT_EQ(shown["ok"]["hunks"].size(), 2u);
  // The request repeats the diff's own arguments and its fingerprint. Hunks count from zero, so 1
  // is the second one, which turns "12" into "twelve".
  const json request = {{"diff", diff}, {"fingerprint", shown["ok"]["fingerprint"]}, {"hunk", 1}};

  json staged = h.answer(h.call("stage_hunk", {{"path", path}, {"req", request}}));
  ASSERT_TRUE(staged.contains("ok")) << staged.dump();
  EXPECT_EQ(staged["ok"]["staged"].size(), 1u);
  EXPECT_EQ(staged["ok"]["staged"][0]["path"], "a b.txt");
  EXPECT_EQ(repo.git({"show", ":a b.txt"}), "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\ntwelve\n");

  // The same request again: the diff it was made from is gone.
  json stale = h.answer(h.call("stage_hunk", {{"path", path}, {"req", request}}));
  // Staging the second hunk left only the first in the unstaged diff, so the old fingerprint no
  // longer matches. The index must stay as the first call left it.
  ASSERT_TRUE(stale.contains("err")) << stale.dump();
  EXPECT_EQ(stale["err"]["kind"], "staleDiff");
  EXPECT_EQ(repo.git({"show", ":a b.txt"}), "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\ntwelve\n");

  // This request is stale too, yet the answer is about its side: the side is checked before the
  // fingerprint.
  json wrong = h.answer(h.call("unstage_hunk", {{"path", path}, {"req", request}}));
  ASSERT_TRUE(wrong.contains("err")) << wrong.dump();
  EXPECT_EQ(wrong["err"]["kind"], "wrongDiffSide");
  // The request is refused before the folder is looked at.
  EXPECT_EQ(h.err(h.call("unstage_hunk", {{"path", "/nonexistent/vorn-hunk"}, {"req", request}}))["kind"],
            "wrongDiffSide");
  // "unstaged" is the right side for stage_hunk, so the same request gets past that check and
  // fails on the folder instead.
  EXPECT_EQ(h.err(h.call("stage_hunk", {{"path", "/nonexistent/vorn-hunk"}, {"req", request}}))["kind"], "notARepo");

  json negative = h.answer(h.call(
      "discard_hunk", {{"path", path}, {"req", {{"diff", diff}, {"fingerprint", ""}, {"hunk", -1}}}}));
  // A negative index is turned down as an argument, under "reject", not as an "err" with a kind.
  EXPECT_TRUE(negative.contains("reject")) << negative.dump();
}

TEST(IgnoreCommand, WritesTheRulesAndAnswersTheStatus) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("one", {{"a.txt", "a\n"}});
  write_file(repo.path() / "debug.log", "x\n");
  HarnessProcess h;
  const std::string path = repo.path().string();
  json answer = h.answer(h.call(
      "ignore_files",
      {{"path", path},
       {"req", {{"rules", json::array({{{"kind", "extension"}, {"ext", "log"}}, {{"kind", "file"}, {"path", "#x"}}})},
                {"untrack", false}}}}));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  // The slash ties the file rule to the top folder, and the backslash keeps "#" a plain character.
  EXPECT_EQ(read_file(repo.path() / ".gitignore"), "*.log\n/\\#x\n");
  // debug.log is ignored by now, so the new .gitignore is the one file left to list.
  ASSERT_EQ(answer["ok"]["unstaged"].size(), 1u);
  EXPECT_EQ(answer["ok"]["unstaged"][0]["path"], ".gitignore");

  json outside = h.answer(h.call(
      "ignore_files", {{"path", path}, {"req", {{"rules", json::array({{{"kind", "folder"}, {"path", ".git/info"}}})},
                                                {"untrack", true}}}}));
  ASSERT_TRUE(outside.contains("err")) << outside.dump();
  EXPECT_EQ(outside["err"]["kind"], "pathOutsideRepo");
  // The same rule with a folder that doesn't exist gets the same kind, so the rules are checked
  // before the repository is opened.
  json outside_nowhere = h.answer(h.call(
      "ignore_files", {{"path", "/nonexistent/vorn-ignore"},
                       {"req", {{"rules", json::array({{{"kind", "folder"}, {"path", ".git/info"}}})}, {"untrack", true}}}}));
  EXPECT_EQ(outside_nowhere["err"]["kind"], "pathOutsideRepo") << outside_nowhere.dump();

  json unknown = h.answer(h.call(
      "ignore_files",
      {{"path", path}, {"req", {{"rules", json::array({{{"kind", "glob"}, {"path", "x"}}})}, {"untrack", true}}}}));
  ASSERT_TRUE(unknown.contains("reject")) << unknown.dump();
}

}  // namespace hunks_harness_test
}  // namespace vorn::test
