#pragma once
// A Markdown document as a small tree of blocks and inline runs that the page draws
// itself: images shrink to their alternative text and raw HTML travels as text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::media::markdown {

// Consecutive entries of one of a document's arrays (or characters of its text).
struct Range {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  bool operator==(const Range&) const = default;
};

struct Inline {
  enum class Kind : std::uint8_t { text, code, emph, strong, strike, link, image, lineBreak, html };
  Kind kind = Kind::text;
  Range text;      // text, code and html; the alternative text of an image; a link's href
  Range children;  // emph, strong, strike and link: entries of the document's inlines
  bool operator==(const Inline&) const = default;
};

enum class Align : std::uint8_t { none, left, center, right };

struct ListItem {
  std::optional<bool> checked;  // none without a task marker
  Range blocks;
  bool operator==(const ListItem&) const = default;
};

struct Block {
  enum class Kind : std::uint8_t { heading, paragraph, list, code, quote, table, rule, html };
  Kind kind = Kind::paragraph;
  std::uint8_t level = 0;          // heading
  bool ordered = false;            // list
  std::optional<unsigned> start;   // list: an ordered list's first number
  std::optional<Range> lang;       // code
  Range text;                      // code, html
  Range inlines;                   // heading, paragraph
  Range blocks;                    // quote
  Range items;                     // list
  Range aligns;                    // table
  Range head;                      // table: its head cells (entries of the document's cells)
  Range rows;                      // table: entries of the document's rows
  bool operator==(const Block&) const = default;
};

// The whole tree in a few flat arrays, each node's children side by side and ahead
// of it: building and freeing a document takes a handful of allocations, not a few
// per node.
struct Document {
  Range top;                    // the top-level blocks
  std::vector<Block> blocks;
  std::vector<Inline> inlines;
  std::vector<ListItem> items;
  std::vector<Align> aligns;
  std::vector<Range> cells;     // a table cell: its inlines
  std::vector<Range> rows;      // a table row: its cells
  std::string text;

  std::span<const Block> top_blocks() const { return in(blocks, top); }
  std::string_view text_of(Range range) const { return std::string_view(text).substr(range.first, range.count); }
  template <class T>
  static std::span<const T> in(const std::vector<T>& all, Range range) {
    return std::span<const T>(all).subspan(range.first, range.count);
  }
  bool operator==(const Document&) const = default;
};

// Containers open at once (blocks and inline containers together); deeper content
// is kept as plain text.
inline constexpr std::size_t kMaxDepth = 32;
// Finished blocks (paragraphs, headings, quotes, lists, items, code and HTML blocks,
// rules, tables and table cells) a document may have.
inline constexpr std::size_t kMaxNodes = 500'000;

// The tree of UTF-8 text (CommonMark with tables, strikethrough and task lists); none
// when the document is over the node budget.
std::optional<Document> to_blocks(std::string_view text);

// Appends the top-level blocks as the JSON array the page reads.
void append_json(std::string& out, const Document& document);

}  // namespace vorn::media::markdown
