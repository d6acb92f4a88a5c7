/*
 * Turns Markdown texts into block trees and compares them, mostly as JSON, with expected trees.
 * The later cases probe the two limits of the conversion: nesting depth, past which content is
 * flattened to text, and the number of nodes, past which there is no tree at all.
 */
#include "media/markdown.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using vorn::media::markdown::Document;
using vorn::media::markdown::to_blocks;

std::string blocks_json(const Document& doc) {
  std::string out;
  vorn::media::markdown::append_json(out, doc);
  return out;
}

// A conversion without a result becomes a text that is not JSON, so it shows up as an ordinary
// mismatch.
std::string tree_of(const std::string& text) {
  auto doc = to_blocks(text);
  if (!doc) return "over budget";
  return blocks_json(*doc);
}

struct Golden {
  const char* name;
  std::string markdown;
  std::string json;
};

// The included file supplies the initializers, each in Golden's field order: name, Markdown, JSON.
const Golden kGoldens[] = {
#include "markdown_goldens.inc"
};

TEST(MarkdownToBlocks, GoldenTrees) {
  for (const auto& g : kGoldens) EXPECT_EQ(tree_of(g.markdown), g.json) << g.name << "\n" << g.markdown;
}

TEST(MarkdownToBlocks, FortyQuotesKeepThirtyTwoLevels) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "> ";
  text += "deep *text*\n";
  auto doc = to_blocks(text);
  ASSERT_TRUE(doc);
  int depth = 0;
  // Peels one quote per turn by making its inner blocks the new top. The loop ends at the first
  // level that is not a single quote, so depth counts the levels kept.
  while (doc->top.count == 1 && doc->top_blocks().front().kind == vorn::media::markdown::Block::Kind::quote) {
    doc->top = doc->top_blocks().front().blocks;
    ++depth;
  }
  // Eight of the forty quotes are dropped, but their content stays. The emphasis is past the limit
  // too, hence the plain "deep text".
  EXPECT_EQ(depth, 32);
  EXPECT_EQ(blocks_json(*doc), R"([{"kind":"paragraph","inlines":[{"kind":"text","text":"deep text"}]}])");
}

// The blocks inside `levels` nested quotes of the text's tree.
std::string inside_quotes(const std::string& text, int levels) {
  auto doc = to_blocks(text);
  if (!doc) return "over budget";
  for (int i = 0; i < levels; ++i) {
    // The outer levels must each hold one quote and nothing else; otherwise the case would compare
    // blocks from the wrong level.
    if (doc->top.count != 1 || doc->top_blocks().front().kind != vorn::media::markdown::Block::Kind::quote) {
      return "no quote";
    }
    doc->top = doc->top_blocks().front().blocks;
  }
  return blocks_json(*doc);
}

TEST(MarkdownToBlocks, ContentPastTheDepthLimitBecomesText) {
  std::string quotes;
  // 31 quotes leave room for one more level. Lists and tables keep their structure there, while
  // emphasis loses its container. In the first case its "b" joins the " c" that follows, but "a "
  // remains a separate text.
  for (int i = 0; i < 31; ++i) quotes += "> ";
  struct Case {
    const char* name;
    std::string text;
    std::string json;
  } cases[] = {
      {"an inline container", quotes + "a *b* c\n",
       R"([{"kind":"paragraph","inlines":[{"kind":"text","text":"a "},{"kind":"text","text":"b c"}]}])"},
      {"list items", quotes + "- a\n" + quotes + "- *b*\n",
       R"([{"kind":"list","ordered":false,"start":null,"items":[)"
       R"({"checked":null,"blocks":[{"kind":"paragraph","inlines":[{"kind":"text","text":"a"}]}]},)"
       R"({"checked":null,"blocks":[{"kind":"paragraph","inlines":[{"kind":"text","text":"b"}]}]}]}])"},
      {"table cells", quotes + "| a | b |\n" + quotes + "|:--|--:|\n" + quotes + "| *1* | 2 |\n",
       R"([{"kind":"table","aligns":["left","right"],"head":[[{"kind":"text","text":"a"}],[{"kind":"text","text":"b"}]],)"
       R"("rows":[[[{"kind":"text","text":"1"}],[{"kind":"text","text":"2"}]]]}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(inside_quotes(c.text, 31), c.json) << c.name;
}

std::string repeated(std::string_view line, std::size_t count) {
  std::string out;
  out.reserve(line.size() * count);
  for (std::size_t i = 0; i < count; ++i) out.append(line);
  return out;
}

TEST(MarkdownToBlocks, NodeBudgetEndsTheFold) {
  // Each empty item counts one and the list one more.
  auto kept = to_blocks(repeated("-\n", 499'999));
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->top.count, 1u);
  EXPECT_EQ(kept->top_blocks().front().items.count, 499'999u);
  // 499,999 items and their list make 500,000 nodes, which is still kept. One more item makes
  // 500,001 and the whole result is refused, not shortened.
  EXPECT_FALSE(to_blocks(repeated("-\n", 500'000)));
  EXPECT_FALSE(to_blocks(repeated("- a\n", 500'001)));
}

}  // namespace
