#pragma once
// A Markdown document as a small tree of blocks and inline runs that the page draws
// itself: images shrink to their alternative text and raw HTML travels as text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorn::media::markdown {

struct Inline {
  enum class Kind : std::uint8_t { text, code, emph, strong, strike, link, image, lineBreak, html };
  Kind kind = Kind::text;
  std::string text;  // text, code and html; the alternative text of an image; a link's href
  std::vector<Inline> children;  // emph, strong, strike and link
  bool operator==(const Inline&) const = default;
};
using Inlines = std::vector<Inline>;

enum class Align : std::uint8_t { none, left, center, right };

struct Block;
struct ListItem {
  std::optional<bool> checked;  // none without a task marker
  std::vector<Block> blocks;
  bool operator==(const ListItem&) const;
};

struct Block {
  enum class Kind : std::uint8_t { heading, paragraph, list, code, quote, table, rule, html };
  Kind kind = Kind::paragraph;
  unsigned level = 0;                // heading
  Inlines inlines;                   // heading, paragraph
  bool ordered = false;              // list
  std::optional<unsigned> start;     // list: an ordered list's first number
  std::vector<ListItem> items;       // list
  std::optional<std::string> lang;   // code
  std::string text;                  // code, html
  std::vector<Block> blocks;         // quote
  std::vector<Align> aligns;         // table
  std::vector<Inlines> head;         // table: its head cells
  std::vector<std::vector<Inlines>> rows;  // table
  bool operator==(const Block&) const = default;
};

// Containers open at once (blocks and inline containers together); deeper content
// is kept as plain text.
inline constexpr std::size_t kMaxDepth = 32;
// Finished blocks (paragraphs, headings, quotes, lists, items, code and HTML blocks,
// rules, tables and table cells) a document may have.
inline constexpr std::size_t kMaxNodes = 500'000;

// The top-level blocks of UTF-8 text (CommonMark with tables, strikethrough and
// task lists); none when the document is over the node budget.
std::optional<std::vector<Block>> to_blocks(std::string_view text);

nlohmann::ordered_json blocks_json(const std::vector<Block>& blocks);

}  // namespace vorn::media::markdown
