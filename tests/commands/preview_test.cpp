// get_preview through vorn-harness, as the diff view calls it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"

namespace vorn::test {
namespace {

using nlohmann::json;

// Builds one repository with a staged rename, a committed Markdown file, an oversized untracked
// file and an annotated tag, then asks get_preview about them through one harness process. Each
// request wraps a diff_request with a side and a kind; call sends it and preview waits for the
// whole answer. Cases with a preview result are compared as raw text, the others by error kind or
// rejection. The explicit length of 10 keeps the zero byte, which would otherwise end the literal.
const std::string kPng("\x89PNG\r\n\x1a\n\x00\x01", 10);

json diff_request(const std::string& path, const json& side, const json& old_path = nullptr) {
  return {{"path", path}, {"oldPath", old_path}, {"side", side}, {"ignoreWhitespace", false}};
}

TEST(PreviewCommand, AnswersEachKindOfPreviewThroughTheHarness) {
  IsolatedHome home;
  GitRepo repo;
  write_file(repo.path() / "old.png", kPng);
  write_file(repo.path() / "doc.md", "# Title\n");
  // Committed before the rename and before big.png exists, so HEAD holds old.png, the index holds
  // new.png, and big.png stays untracked.
  const std::string first = repo.commit("one");
  repo.git({"mv", "old.png", "new.png"});
  // 10'485'761 is 10 * 1024 * 1024 + 1. Subtracting the prefix keeps the total exact, so the file
  // is one byte over ten MiB and still starts like kPng.
  write_file(repo.path() / "big.png", kPng + std::string(10'485'761 - kPng.size(), 'x'));
  repo.git({"tag", "-a", "-m", "tagged", "v1", first});
  // For an annotated tag, rev-parse gives the id of the tag object, not of the commit it points
  // to; substr drops the newline.
  const std::string tag = repo.git({"rev-parse", "v1"}).substr(0, 40);
  HarnessProcess h;
  const auto call = [&](const json& req) { return h.call("get_preview", {{"path", repo.path().string()}, {"req", req}}); };
  const auto preview = [&](const json& req) { return h.answer(call(req)); };
  const json staged = {{"kind", "staged"}};
  const json unstaged = {{"kind", "unstaged"}};
  struct Case {
    std::string name;
    json req;
    std::string answer;  // the "ok" value as written, keys in their order
  };
  const Case cases[] = {
      {"old side of a staged rename reads oldPath",
       {{"diff", diff_request("new.png", staged, "old.png")}, {"which", "old"}, {"kind", "image"}},
       R"({"kind":"image","id":")" + repo.git({"rev-parse", first + ":old.png"}).substr(0, 40) +
           R"(","dataUrl":"data:image/png;base64,iVBORw0KGgoAAQ==","bytes":10})"},
      {"svg asked of a PNG", {{"diff", diff_request("new.png", staged)}, {"which", "new"}, {"kind", "svg"}},
       R"({"kind":"unsupported"})"},
      {"an untracked file has no old side", {{"diff", diff_request("big.png", unstaged)}, {"which", "old"}, {"kind", "image"}},
       R"({"kind":"missing"})"},
      {"one byte over the limit", {{"diff", diff_request("big.png", unstaged)}, {"which", "new"}, {"kind", "image"}},
       R"({"kind":"tooLarge","bytes":10485761})"},
      {"markdown as an array request",
       json::array({diff_request("doc.md", {{"kind", "commit"}, {"sha", first}}), "new", "markdown"}),
       R"({"kind":"markdown","id":")" + repo.git({"rev-parse", first + ":doc.md"}).substr(0, 40) +
           R"(","blocks":[{"kind":"heading","level":1,"inlines":[{"kind":"text","text":"Title"}]}]})"},
  };
  // Comparing text also fixes the order of the keys, which a comparison of parsed json objects
  // would ignore.
  for (const auto& c : cases) EXPECT_EQ(h.raw_ok(call(c.req)), c.answer) << c.name;

  // The id is well formed and its object leads to a commit, but a tag's id is not accepted in
  // place of the commit's.
  json tag_as_commit =
      preview({{"diff", diff_request("doc.md", {{"kind", "commit"}, {"sha", tag}})}, {"which", "new"}, {"kind", "markdown"}});
  ASSERT_TRUE(tag_as_commit.contains("err")) << tag_as_commit.dump();
  EXPECT_EQ(tag_as_commit["err"]["kind"], "unknownCommit");

  json outside = preview({{"diff", diff_request("../x.png", unstaged)}, {"which", "new"}, {"kind", "image"}});
  ASSERT_TRUE(outside.contains("err")) << outside.dump();
  EXPECT_EQ(outside["err"]["kind"], "pathOutsideRepo");

  // Names outside the lists never reach the body.
  for (const json& bad : {json{{"diff", diff_request("doc.md", unstaged)}, {"which", "middle"}, {"kind", "image"}},
                          json{{"diff", diff_request("doc.md", unstaged)}, {"which", "new"}, {"kind", "gif"}},
                          json{{"diff", diff_request("doc.md", unstaged)}, {"which", "new"}}}) {
    // An unknown side, an unknown kind and an absent kind all end in "reject", a different answer
    // from the "err" the two requests above get.
    json rejected = preview(bad);
    EXPECT_TRUE(rejected.contains("reject")) << rejected.dump();
  }
}

}  // namespace
}  // namespace vorn::test
