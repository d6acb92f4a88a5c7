// The AI merge resolver in the test process against the fake tools: the size gate,
// the zero-byte test, the payload, line ends and the final newline, the marker check,
// the AI job it registers, and a replay cancelled just before the merge starts.

#include "ai/merge.hpp"

#include <gtest/gtest.h>

#include "ai_world.hpp"

namespace vorn::ai::merge {
namespace {

using namespace vorn::test;
using nlohmann::json;

// Drives Resolver end to end against a scripted claude and compares the merged text, the tool's
// input or the kind of refusal. A test builds its own world, creates a resolver, sets the answer
// and then merges, so no state passes between tests. The world starts with one commit and claude
// allowed, which Resolver::create needs to succeed. Where a refusal has to come before the tool,
// the test also checks that the fake recorded no start. The line-end helpers are called directly
// first and then once through a merge.
struct MergeWorld : AiWorld {
  MergeWorld() {
    repo.commit("base", {{"f.txt", "1\n"}});
    allow({AiProvider::claude});
  }
  // EXPECT_TRUE only records a failed create, so the helper still has to return something and
  // hands back nullptr. The default base name is a full-length commit id, which the labels shorten
  // to seven characters.
  std::unique_ptr<Resolver> resolver(const std::string& base_name = std::string(40, 'a'),
                                     const std::string& branch = "refs/heads/main") {
    auto made = Resolver::create(store, locks, net, bins, repo.path().string(), base_name, branch);
    EXPECT_TRUE(made) << made.error().message();
    return made ? std::move(*made) : nullptr;
  }
  // Every merge of this world gets this same flag, so a test that sets it must do so before
  // calling merge().
  git::CancelFlag flag = std::make_shared<std::atomic<bool>>(false);
  // Path, stopped commit and subject are fixed here; they come back in the payload as "File:
  // dir/f.txt", "Stopped commit: ccccccc" and the heading of their side.
  Result<git::squash::MergeResolver::Merged> merge(Resolver& r, const std::optional<std::string>& base,
                                                   const std::string& ours, const std::string& theirs) {
    return r.resolve("dir/f.txt", base, ours, theirs, std::string(40, 'c'), "Theirs subject", flag);
  }
  // A later call replaces the answer for the merges that follow, which StrayMarkersFailTheMerge
  // relies on.
  void answers(const std::string& merged, const std::string& explanation = "done") {
    fake.claude_answers({{"merged", merged}, {"explanation", explanation}});
  }
};

TEST(MergeResolver, SizeGate) {
  MergeWorld w;
  auto r = w.resolver();
  ASSERT_TRUE(r);
  struct Case {
    std::uint64_t ours, theirs;
    bool has_base;
    std::uint64_t base;
    bool fits;
  };
  // Each limit is met exactly and then passed by one: 40000 for either side, 220000 for the base.
  // Without a base its size is ignored, even 999999.
  for (const Case& c : std::vector<Case>{{40000, 40000, true, 220000, true},
                                         {40001, 40000, true, 220000, false},
                                         {40000, 40001, true, 220000, false},
                                         {40000, 40000, true, 220001, false},
                                         {40000, 40000, false, 0, true},
                                         {40000, 40000, false, 999999, true}})
    EXPECT_EQ(r->fits(c.ours, c.theirs, c.has_base, c.base), c.fits) << c.ours << " " << c.theirs << " " << c.base;
}

TEST(MergeResolver, LabelsUseShortNames) {
  MergeWorld w;
  EXPECT_EQ(w.resolver(std::string(40, 'a'), "refs/heads/main")->ours_label(), "aaaaaaa with earlier commits of main");
  EXPECT_EQ(w.resolver("refs/heads/main", "refs/heads/feature-x")->ours_label(),
            "main with earlier commits of feature-x");
  EXPECT_EQ(w.resolver("refs/heads/", "1234567")->ours_label(), " with earlier commits of 1234567");
  // A base name outside refs/heads/ is cut to seven characters, so "feature-x" becomes "feature".
  // The branch is not cut: "origin/x" keeps its eight characters and loses just "refs/remotes/".
  EXPECT_EQ(w.resolver("feature-x", "refs/remotes/origin/x")->ours_label(), "feature with earlier commits of origin/x");
}

TEST(MergeResolver, PayloadAnswerAndExplanation) {
  MergeWorld w;
  auto r = w.resolver();
  w.answers("merged\n", "  ok\n");
  auto merged = w.merge(*r, std::string("base\n"), "ours\n", "theirs");
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(merged->text, "merged\n");
  EXPECT_EQ(merged->explanation, "ok");
  // Their text was passed without a line end, yet its section closes with one; a section that
  // already ends in one gets no second.
  EXPECT_EQ(w.fake.input("claude"),
            "Operation: rebase\nOurs: aaaaaaa with earlier commits of main\nTheirs: Theirs subject\nFile: dir/f.txt\n"
            "Stopped commit: ccccccc\n\n### base\nbase\n\n### aaaaaaa with earlier commits of main (ours)\nours\n\n"
            "### Theirs subject (theirs)\ntheirs\n");
  // The prompt is a fixed argument, while the file contents travel on stdin.
  const json argv = w.fake.starts("claude")[0]["argv"];
  EXPECT_EQ(argv[1], "Merge the file on stdin.");
  // A job left registered would make the next merge in this repository fail as busy.
  EXPECT_TRUE(w.net.snapshot().empty());

  // No base: the note stands under the heading; an empty base writes nothing there.
  ASSERT_TRUE(w.merge(*r, std::nullopt, "o\n", "t\n"));
  // The number picks the tool's run, counted from one; this is the second merge of the test.
  EXPECT_NE(w.fake.input("claude", 2).find("\n### base\n(no common base: both sides added the file)\n\n### "),
            std::string::npos);
  ASSERT_TRUE(w.merge(*r, std::string(), "o\n", "t\n"));
  EXPECT_NE(w.fake.input("claude", 3).find("\n### base\n\n### aaaaaaa"), std::string::npos);
  // Bytes that are not UTF-8 go to the tool as they are.
  ASSERT_TRUE(w.merge(*r, std::nullopt, "o\xff\n", "t\n"));
  EXPECT_NE(w.fake.input("claude", 4).find("(ours)\no\xff\n"), std::string::npos);
}

TEST(MergeResolver, UnsupportedBeforeTheToolStarts) {
  MergeWorld w;
  auto r = w.resolver();
  w.answers("merged\n");
  // The search for a zero byte covers the first 8000 bytes. Index 7999 is the last one inside it
  // and index 8000 the first one outside, which the final merge of this test accepts.
  std::string nul_7999(8001, 'x'), nul_8000(8001, 'x');
  nul_7999[7999] = '\0';
  nul_8000[8000] = '\0';
  struct Case {
    std::optional<std::string> base;
    std::string ours, theirs;
  };
  // The first three cases are one byte over a size limit. The last three are small and hold an
  // early zero byte in theirs, ours and the base in turn.
  for (const Case& c : std::vector<Case>{{std::nullopt, std::string(40001, 'o'), "t"},
                                         {std::nullopt, "o", std::string(40001, 't')},
                                         {std::string(220001, 'b'), std::string(40000, 'o'), std::string(40000, 't')},
                                         {std::nullopt, "o", nul_7999},
                                         {std::nullopt, nul_7999, "t"},
                                         {nul_7999, "o", "t"}}) {
    auto merged = w.merge(*r, c.base, c.ours, c.theirs);
    ASSERT_FALSE(merged);
    EXPECT_TRUE(merged.error().is(ErrorKind::aiUnsupported));
    EXPECT_EQ(merged.error().provider(), AiProvider::claude);
  }
  EXPECT_TRUE(w.fake.starts("claude").empty());
  // All three texts sit at their limits here. The single start counted next also shows that the
  // fake does record starts, so the empty list above means something.
  EXPECT_TRUE(w.merge(*r, std::string(220000, 'b'), std::string(40000, 'o'), nul_8000));
  EXPECT_EQ(w.fake.starts("claude").size(), 1u);
}

TEST(MergeResolver, LineEndsAndFinalNewline) {
  struct Case {
    const char* name;
    std::string ours, answer, result;
  };
  const std::vector<Case> cases{
      {"crlf ours, bare answer", "a\r\nb\r\n", "x\ny", "x\r\ny\r\n"},
      {"crlf ours, answer starting with a line end", "a\r\n", "\nx\r\n", "\r\nx\r\n"},
      {"lf ours without a final line end", "a\nb", "x\ny\n", "x\ny"},
      {"crlf pair taken off as one line end", "a\nb", "x\r\n", "x"},
      {"mixed ours stays as answered", "a\r\nb\n", "x\ny\n", "x\ny\n"},
      {"lf ours, answer gets its line end", "a\n", "x", "x\n"},
      {"empty answer", "a\n", "", ""},
      {"empty ours", "", "x\r\ny", "x\r\ny"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Line ends are converted first, then the end of the text is matched to ours. For "x\ny"
    // against CRLF that gives "x\r\ny" and then "x\r\ny\r\n". Mixed ours does not count as CRLF,
    // so such an answer is not converted.
    const bool crlf = conflict::uses_crlf(c.ours);
    std::string result = adapt_line_endings(c.answer, crlf);
    match_final_newline(result, c.ours, crlf);
    EXPECT_EQ(result, c.result);
  }
  // The same through a merge.
  MergeWorld w;
  auto r = w.resolver();
  w.answers("x\ny");
  auto merged = w.merge(*r, std::nullopt, "a\r\nb\r\n", "t\n");
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->text, "x\r\ny\r\n");
}

TEST(MergeResolver, StrayMarkersFailTheMerge) {
  MergeWorld w;
  auto r = w.resolver();
  // Neither side holds this marker line, so it can only come from the tool and the merge fails.
  w.answers("a\n<<<<<<< HEAD\nb\n");
  auto merged = w.merge(*r, std::nullopt, "a\n", "b\n");
  ASSERT_FALSE(merged);
  EXPECT_TRUE(merged.error().is(ErrorKind::aiFailed));
  // Their side holds the same line as ordinary content, so the answer may keep it.
  w.answers("a\n=======\nb\n");
  EXPECT_TRUE(w.merge(*r, std::nullopt, "a\n", "=======\nb\n"));
  // A marker line held by a side that is not UTF-8 is still recognised.
  w.answers("<<<<<<< x\n");
  EXPECT_TRUE(w.merge(*r, std::nullopt, "\xff\n<<<<<<< x\n", "b\n"));
}

TEST(MergeResolver, OneAiJobPerRepository) {
  MergeWorld w;
  auto r = w.resolver();
  w.answers("m\n");
  // The key is built from the canonical path, as the merge's own is. While it is taken the merge
  // is refused at once instead of waiting.
  auto held = w.net.begin(git::OpKey::ai(w.canonical()), false);
  ASSERT_TRUE(held);
  auto merged = w.merge(*r, std::nullopt, "a\n", "b\n");
  ASSERT_FALSE(merged);
  EXPECT_TRUE(merged.error().is(ErrorKind::repoBusy));
  EXPECT_TRUE(w.fake.starts("claude").empty());
}

TEST(MergeResolver, ReplayCancelledBeforeTheMergeStarts) {
  MergeWorld w;
  auto r = w.resolver();
  w.answers("m\n");
  w.flag->store(true);
  auto merged = w.merge(*r, std::nullopt, "a\n", "b\n");
  ASSERT_FALSE(merged);
  EXPECT_TRUE(merged.error().is(ErrorKind::cancelled));
  EXPECT_TRUE(w.fake.starts("claude").empty());
  EXPECT_TRUE(w.net.snapshot().empty());
}

TEST(MergeResolver, RepositoryWithoutAi) {
  MergeWorld w;
  w.override_with(settings::AiOverride::none);
  // Called directly because the resolver() helper counts a refused create as a test failure.
  auto made = Resolver::create(w.store, w.locks, w.net, w.bins, w.repo.path().string(), "a", "b");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().is(ErrorKind::aiOff));
}

}  // namespace
}  // namespace vorn::ai::merge
