// The Markdown block tree of a generated 1 MB README against md4c's own HTML
// renderer on the same text (goal: at most twice its time), with the tree's JSON
// encoding measured apart; and the fold on a long flat list.

#include <md4c-html.h>

#include <string>

#include <benchmark/benchmark.h>

#include "media/markdown.hpp"

namespace {

// A README-like mix: headings, paragraphs with emphasis, links and code, lists,
// task lists, code blocks, quotes and tables, repeated to about 1 MB.
const std::string& readme() {
  static const std::string text = [] {
    const std::string section =
        "## Section heading with `code` and a [link](https://example.com/docs/page.md)\n\n"
        "Some paragraph text that runs over a few lines, with *emphasis*, **strong words**,\n"
        "~~struck text~~ and an image ![logo](img/logo.png) in the middle of it. It goes\n"
        "on with &amp; entities &ouml; and a hard break  \nafter two spaces.\n\n"
        "- first item with `inline code`\n- second item with a [link](#anchor)\n  - nested item\n\n"
        "- [x] done task\n- [ ] open task\n\n"
        "1. one\n2. two\n3. three\n\n"
        "```cpp\nint main() {\n  return 0;\n}\n```\n\n"
        "> A quoted paragraph\n> over two lines.\n\n"
        "| Name | Value | Note |\n|:-----|------:|:----:|\n| a | 1 | x |\n| b | 2 | y |\n\n"
        "<details><summary>More</summary>\n\nHidden text.\n\n</details>\n\n---\n\n";
    std::string out;
    while (out.size() < 1'000'000) out += section;
    return out;
  }();
  return text;
}

void ToBlocks(benchmark::State& state) {
  const auto& text = readme();
  for (auto _ : state) {
    auto blocks = vorn::media::markdown::to_blocks(text);
    benchmark::DoNotOptimize(blocks);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(ToBlocks)->Unit(benchmark::kMillisecond);

void BlocksJson(benchmark::State& state) {
  const auto document = *vorn::media::markdown::to_blocks(readme());
  for (auto _ : state) {
    std::string json;
    vorn::media::markdown::append_json(json, document);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BlocksJson)->Unit(benchmark::kMillisecond);

void Md4cHtml(benchmark::State& state) {
  const auto& text = readme();
  for (auto _ : state) {
    std::string html;
    md_html(
        text.data(), MD_SIZE(text.size()),
        [](const MD_CHAR* piece, MD_SIZE size, void* out) { static_cast<std::string*>(out)->append(piece, size); },
        &html, MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS, 0);
    benchmark::DoNotOptimize(html);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(Md4cHtml)->Unit(benchmark::kMillisecond);

// A flat list near the node budget.
void LongList(benchmark::State& state) {
  std::string text;
  for (std::int64_t i = 0; i < state.range(0); ++i) text += "- item\n";
  for (auto _ : state) {
    auto blocks = vorn::media::markdown::to_blocks(text);
    benchmark::DoNotOptimize(blocks);
  }
}
BENCHMARK(LongList)->Arg(10'000)->Arg(100'000)->Arg(240'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
