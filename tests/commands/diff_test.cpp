// get_diff through vorn-harness, as the user interface calls it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"

namespace vorn::test {
namespace {

using nlohmann::json;

// Three answer shapes appear here: ok with the result, reject when the request cannot be read, and
// err when the command itself fails. h.answer hands back the whole object, so each step first
// checks which key is present.
TEST(DiffCommand, AnswersAFileDiffOrTheRequestsFailure) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("one", {{"a.txt", "count = 1\n"}});
  write_file(repo.path() / "a.txt", "counter = 1\n");
  HarnessProcess h;

  const json unstaged = {{"path", "a.txt"}, {"side", {{"kind", "unstaged"}}}, {"ignoreWhitespace", false}};
  json answer = h.answer(h.call("get_diff", {{"path", repo.path().string()}, {"req", unstaged}}));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const json& diff = answer["ok"];
  EXPECT_EQ(diff["path"], "a.txt");
  EXPECT_EQ(diff["oldPath"], nullptr);
  EXPECT_EQ(diff["fingerprint"].get<std::string>().size(), 40u);
  ASSERT_EQ(diff["hunks"].size(), 1u);
  // Turning count into counter inserts two characters, hence the half-open mark [5,7] on the new
  // line; the old line lost nothing, so its marks are empty. pair is the index of the other half
  // in the same array: 0 points to 1 and 1 back to 0.
  EXPECT_EQ(diff["hunks"][0]["lines"],
            json::parse(R"([{"kind":"del","text":"count = 1","marks":[],"pair":1},)"
                        R"({"kind":"add","text":"counter = 1","marks":[[5,7]],"pair":0}])"));

  // The same request as an array in field order.
  const json in_order = json::array({"a.txt", nullptr, {{"kind", "unstaged"}}, false});
  // The null fills the second place, a field the object form leaves out, so omitting it and
  // sending null must give the same answer.
  json as_array = h.answer(h.call("get_diff", {{"path", repo.path().string()}, {"req", in_order}}));
  ASSERT_TRUE(as_array.contains("ok")) << as_array.dump();
  EXPECT_EQ(as_array["ok"], diff);

  // A request the reader refuses never reaches the body.
  json bad = h.answer(h.call("get_diff", {{"path", repo.path().string()},
                                          {"req", {{"path", "a.txt"}, {"side", {{"kind", "other"}}},
                                                   {"ignoreWhitespace", false}}}}));
  ASSERT_TRUE(bad.contains("reject")) << bad.dump();
  EXPECT_NE(bad["reject"].get<std::string>().find("unknown variant `other`"), std::string::npos);

  // This request is well formed, so it gets past the reader and fails in the command, which
  // answers err with a kind rather than reject with a text.
  json outside = h.answer(h.call("get_diff", {{"path", repo.path().string()},
                                              {"req", {{"path", "../a.txt"}, {"side", {{"kind", "staged"}}},
                                                       {"ignoreWhitespace", false}}}}));
  ASSERT_TRUE(outside.contains("err")) << outside.dump();
  EXPECT_EQ(outside["err"]["kind"], "pathOutsideRepo");
}

// A committed link to a folder outside: a path through it names no file of the
// repository, on any side, and nothing outside is read.
TEST(DiffCommand, APathThroughALinkedFolderIsRefused) {
  IsolatedHome home;
  TempDir outside;
  write_file(outside / "secret.txt", "outside secret\n");
  GitRepo repo;
  repo.commit("one", {{"a.txt", "a\n"}});
  fs::create_directory_symlink(outside.path(), repo.path() / "outdir");
  repo.git({"add", "outdir"});
  repo.git({"commit", "-q", "-m", "link"});
  HarnessProcess h;
  // An unstaged diff looks at the work tree, where opening the path would follow the link, while a
  // staged one compares the index with HEAD, so both routes are tried.
  for (const char* side : {"unstaged", "staged"}) {
    const json req = {{"path", "outdir/secret.txt"}, {"side", {{"kind", side}}}, {"ignoreWhitespace", false}};
    json answer = h.answer(h.call("get_diff", {{"path", repo.path().string()}, {"req", req}}));
    EXPECT_EQ(answer["err"]["kind"], "notAFile") << side << ": " << answer.dump();
    // The whole answer is searched, so the outside text may not turn up in an error's details
    // either.
    EXPECT_EQ(answer.dump().find("outside secret"), std::string::npos) << answer.dump();
  }
  // The link itself is the repository's own file.
  const json link = {{"path", "outdir"}, {"side", {{"kind", "staged"}}}, {"ignoreWhitespace", false}};
  EXPECT_TRUE(h.answer(h.call("get_diff", {{"path", repo.path().string()}, {"req", link}})).contains("ok"));
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
}  // namespace vorn::test
