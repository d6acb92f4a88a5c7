/*
 * Parses Markdown with md4c into a flat Document and writes such a document as JSON. to_blocks()
 * runs the parser, whose callbacks go to Adapter; it evens out md4c's event stream and calls Fold,
 * which builds the tree. A parent refers to its children by a Range of first index and count, so
 * siblings must lie side by side: Fold keeps finished children in pending lists and moves them
 * into the document when their container ends. Text is held the same way, as ranges into one
 * string. append_json() then walks the ranges from the top-level blocks down.
 */
#include "media/markdown.hpp"

#include <md4c.h>

#include "base/json_text.hpp"
#include "base/text.hpp"
#include "media/entities.hpp"

namespace vorn::media::markdown {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// What the fold keeps open: blocks that hold blocks, inlines or text, and the
// inline containers.
enum class Open : std::uint8_t { quote, list, item, heading, paragraph, code, html, table, cell, emph, strong, strike, link };

bool is_inline_container(Open kind) {
  return kind == Open::emph || kind == Open::strong || kind == Open::strike || kind == Open::link;
}

// The containers a run may be added to directly. An item is not among them: its loose text first
// gets an implicit paragraph. The push methods drop a run when the innermost container fails this
// test.
bool holds_inlines(Open kind) {
  return kind == Open::heading || kind == Open::paragraph || kind == Open::cell || is_inline_container(kind);
}

// How far each list of finished children had grown when a container opened: what
// lies beyond belongs to the container.
struct Marks {
  // If inlines_ held 5 entries when a container opened and holds 8 when it ends, the last 3 are
  // its children.
  std::uint32_t blocks = 0, inlines = 0, items = 0, aligns = 0, cells = 0, rows = 0;
};

// An open element on the fold's stack. Items and cells use the block merely to carry their child
// range out of close_top(); end() then turns that range into a ListItem or a cell.
struct Container {
  Container(Open k, Marks m, bool implicit_paragraph) : kind(k), implicit(implicit_paragraph), marks(m) {}
  Open kind;
  bool implicit = false;             // a paragraph the fold opened for loose inlines
  std::optional<bool> checked;       // item
  // The block's own fields; a link's href as its text.
  Block block;
  // Kept here because the head's cells leave the pending list when the head ends, long before the
  // table's block is finished.
  Range head;                        // table: its head row once that ends
  Marks marks;
};

// The element a start or end event names, in the fold's own terms.
enum class Element : std::uint8_t {
  // An image has no counterpart in Open, since its content is captured as alt text and it never
  // goes on the stack.
  quote, list, item, heading, paragraph, code, html, table, tableHead, tableRow, cell, emph, strong, strike, link, image
};

// Decides whether an end inside a capture separates text: a block's end adds a line break, an
// inline's end does not.
bool ends_inline(Element e) {
  return e == Element::emph || e == Element::strong || e == Element::strike || e == Element::link || e == Element::image;
}

// Details a start event carries; the texts live until the event is handled.
struct Start {
  explicit Start(Element e) : element(e) {}
  Element element;
  std::uint8_t level = 0;                // heading
  std::optional<unsigned> start;         // list: ordered when set
  bool ordered = false;                  // list
  std::optional<std::string_view> lang;  // code
  std::string_view href;                 // link
  Align align = Align::none;             // cell of the head row
  bool head_cell = false;
};

// Moves the entries past `mark` to the end of the document's array `out`, answering
// where they went.
template <class T>
Range settle(std::vector<T>& pending, std::uint32_t mark, std::vector<T>& out) {
  // Taken before the insert, while out.size() is still the index of the first entry to arrive.
  // With 5 pending, mark 3 and 10 already in `out`, the range is {10, 2}. The list must not be
  // shorter than the mark, or the unsigned count would wrap.
  const Range range{std::uint32_t(out.size()), std::uint32_t(pending.size() - mark)};
  out.insert(out.end(), pending.begin() + mark, pending.end());
  pending.resize(mark);
  return range;
}

// The size test keeps resize() from ever growing the list with empty entries.
template <class T>
void drop_past(std::vector<T>& pending, std::uint32_t mark) {
  if (pending.size() > mark) pending.resize(mark);
}

// Folds the parser's events into the block tree under the depth limit and the node
// budget. Finished children wait in one list per kind until their container ends,
// then move side by side into the document.
class Fold {
 public:
  // Room for about as many nodes as a dense README has, so that the arrays rarely
  // regrow: pages reserved and never written cost nothing.
  explicit Fold(std::size_t text_size) {
    document_.text.reserve(text_size);
    document_.blocks.reserve(text_size / 32);
    document_.inlines.reserve(text_size / 16);
    top_.reserve(text_size / 64);
  }

  // Exactly kMaxNodes still passes; the next counted node trips it.
  bool over_budget() const { return nodes_ > kMaxNodes; }
  // Call once, after parsing: it moves the document out. Mark 0 takes the whole of top_, so the
  // top-level blocks land behind all nested ones, and document_.top is the range a reader starts
  // from.
  Document take() {
    document_.top = settle(top_, 0, document_.blocks);
    return std::move(document_);
  }

  void start(const Start& s) {
    // A capture flattens whatever is nested in it, so a start merely raises the depth by which
    // end() recognises the captured element's own end. For an image holding emphasis the depth
    // runs 0, 1, 0, and the image's end at 0 finishes it.
    if (capture_ != Capture::none) {
      ++capture_depth_;
      return;
    }
    switch (s.element) {
      // Rows are not containers: cells collect directly under the table, and the end of the row
      // groups them.
      case Element::tableHead:
      case Element::tableRow:
        return;
      case Element::image:
        open_implicit_paragraph_if_needed();
        begin_capture(Capture::image);
        return;
      case Element::emph:
      case Element::strong:
      case Element::strike:
      case Element::link: {
        open_implicit_paragraph_if_needed();
        // At the depth limit the element loses its markup but keeps its text: strong around "a "
        // and an emphasised "b" becomes one text run "a b".
        if (stack_.size() >= kMaxDepth) return begin_capture(Capture::inline_text);
        Container& c = open(s.element == Element::emph     ? Open::emph
                            : s.element == Element::strong ? Open::strong
                            : s.element == Element::strike ? Open::strike
                                                           : Open::link);
        // The href is copied now because the event's view does not outlive the call. store()
        // touches the document's text and not the stack, so `c` stays valid.
        if (s.element == Element::link) c.block.text = store(s.href);
        return;
      }
      default:
        break;
    }
    // A block that starts after loose text in an item is the paragraph's sibling, not its child.
    // In "- a" with a nested list below, "a" is finished here before the list opens.
    close_implicit_paragraph();
    // Recorded before the cell opens, so the alignment lies below the cell's marks and survives
    // close_top(), which drops what is past them. Coming before the depth check, it is also kept
    // for a head cell that gets captured.
    if (s.element == Element::cell && s.head_cell && top_is(Open::table)) aligns_.push_back(s.align);
    if (stack_.size() >= kMaxDepth) return begin_capture(Capture::block);
    // Opened as a paragraph, the case that needs no further fields; the switch overwrites the kind
    // for the others.
    Container& c = open(Open::paragraph);
    switch (s.element) {
      case Element::quote: c.kind = Open::quote, c.block.kind = Block::Kind::quote; break;
      case Element::list:
        c.kind = Open::list, c.block.kind = Block::Kind::list;
        c.block.ordered = s.ordered, c.block.start = s.start;
        break;
      case Element::item: c.kind = Open::item; break;
      case Element::heading: c.kind = Open::heading, c.block.kind = Block::Kind::heading, c.block.level = s.level; break;
      case Element::code:
        c.kind = Open::code, c.block.kind = Block::Kind::code;
        // An empty optional means no language was given, which the JSON shows as null.
        if (s.lang) c.block.lang = store(*s.lang);
        break;
      case Element::html: c.kind = Open::html, c.block.kind = Block::Kind::html; break;
      case Element::table: c.kind = Open::table, c.block.kind = Block::Kind::table; break;
      case Element::cell: c.kind = Open::cell; break;
      default: break;  // a paragraph
    }
  }

  void end(Element e) {
    if (capture_ != Capture::none) {
      if (capture_depth_ == 0) return finish_capture();
      --capture_depth_;
      // Keeps the words of neighbouring blocks apart: a captured quote with paragraphs "a" and "b"
      // collects "a\nb\n", and finish_capture() trims the last break. The check on the final
      // character prevents doubled breaks when nested blocks end together.
      if (!ends_inline(e) && !capture_text_.empty() && capture_text_.back() != '\n') capture_text_ += '\n';
      return;
    }
    switch (e) {
      case Element::emph:
      case Element::strong:
      case Element::strike:
      case Element::link: {
        // An end that meets no open inline container is ignored, so it cannot remove a block from
        // the stack.
        if (stack_.empty() || !is_inline_container(stack_.back().kind)) return;
        // Read before close_top(), which pops the container.
        const Open open = stack_.back().kind;
        const Block c = close_top();
        const Inline::Kind kind = open == Open::emph     ? Inline::Kind::emph
                                  : open == Open::strong ? Inline::Kind::strong
                                  : open == Open::strike ? Inline::Kind::strike
                                                         : Inline::Kind::link;
        // For a link c.text is the href; for the other kinds it is an empty range. The children
        // are already in the document, while the element itself waits in inlines_ for its own
        // parent.
        return push_inline(Inline{kind, c.text, c.inlines});
      }
      case Element::tableHead:
      case Element::tableRow:
        close_implicit_paragraph();
        if (top_is(Open::table)) {
          // Takes the cells gathered since the last row ended. As each row empties the list back
          // to the table's mark, a head of two cells and a row of two give ranges {0, 2} and {2,
          // 2} in a document without earlier cells.
          const Range row = settle(cells_, stack_.back().marks.cells, document_.cells);
          if (e == Element::tableHead) stack_.back().head = row;
          else rows_.push_back(row);
        }
        return;
      case Element::image:
        return;  // an image always runs as a capture
      default:
        break;
    }
    // An item's loose text has no end event of its own, so the item's end must finish that
    // paragraph first; otherwise the code below would close the paragraph in place of the item.
    close_implicit_paragraph();
    if (stack_.empty() || is_inline_container(stack_.back().kind)) return;
    const Open open = stack_.back().kind;
    ++nodes_;
    if (open != Open::item && open != Open::cell) return place_innermost();
    // Saved here because close_top() answers just the block and removes the container that holds
    // the mark.
    const std::optional<bool> checked = stack_.back().checked;
    // Must run before the pushes below: it cuts items_ and cells_ back to the marks, which would
    // also cut off an entry added earlier.
    const Block c = close_top();
    if (open == Open::item && top_is(Open::list)) items_.push_back(ListItem{checked, c.blocks});
    else if (open == Open::cell && top_is(Open::table)) cells_.push_back(c.inlines);
  }

  void text(std::string_view piece) {
    // The trailing void() discards append()'s result, so that the method can return in one
    // statement.
    if (capture_ != Capture::none) return capture_text_.append(piece), void();
    // A code block's text may arrive in several pieces; they join in the block's own range and
    // make no inlines.
    if (top_is(Open::code)) return extend(stack_.back().block.text, piece);
    push_text(piece);
  }

  void inline_code(std::string_view code) {
    if (capture_ != Capture::none) return capture_text_.append(code), void();
    push_inline(Inline::Kind::code, code);
  }

  // Within an open html block the pieces join into its text; anywhere else a piece becomes a block
  // of its own.
  void block_html(std::string_view piece) {
    if (capture_ != Capture::none) return capture_text_.append(piece), void();
    if (top_is(Open::html)) return extend(stack_.back().block.text, piece);
    ++nodes_;
    Block html;
    html.kind = Block::Kind::html;
    html.text = store(piece);
    place(html);
  }

  void inline_html(std::string_view piece) {
    if (capture_ != Capture::none) return capture_text_.append(piece), void();
    if (top_is(Open::html)) return extend(stack_.back().block.text, piece);
    push_inline(Inline::Kind::html, piece);
  }

  // The space joins the run around it: "a", a soft break and "b" grow one run from length 1 to 2
  // to 3, giving "a b".
  void soft_break() {
    if (capture_ != Capture::none) return capture_text_.push_back(' ');
    push_text(" ");
  }

  void hard_break() {
    if (capture_ != Capture::none) return capture_text_.push_back(' ');
    push_inline(Inline::Kind::lineBreak);
  }

  // A rule comes as one event without start and end, so it has to close a loose paragraph and
  // count its node itself. It has no text to add to a capture.
  void rule() {
    if (capture_ != Capture::none) return;
    close_implicit_paragraph();
    ++nodes_;
    Block rule;
    rule.kind = Block::Kind::rule;
    place(rule);
  }

  // Must come right after the item's start: once text has opened an implicit paragraph, the item
  // is no longer innermost and the mark is ignored.
  void task_marker(bool checked) {
    if (capture_ != Capture::none) return;
    if (top_is(Open::item)) stack_.back().checked = checked;
  }

 private:
  // What the collected text becomes when the captured element ends: an image's alt text, a plain
  // run, or a paragraph in place of a block.
  enum class Capture : std::uint8_t { none, image, inline_text, block };

  bool top_is(Open kind) const { return !stack_.empty() && stack_.back().kind == kind; }

  // Records the current list lengths as the container's marks. The reference answered holds until
  // the next open(), which may move the stack's storage.
  Container& open(Open kind, bool implicit = false) {
    const Marks marks{std::uint32_t(blocks_.size()), std::uint32_t(inlines_.size()), std::uint32_t(items_.size()),
                      std::uint32_t(aligns_.size()), std::uint32_t(cells_.size()),   std::uint32_t(rows_.size())};
    return stack_.emplace_back(kind, marks, implicit);
  }

  // Removes the innermost container, answering its block with the children it
  // gathered moved into the document; whatever else waits past its marks goes.
  Block close_top() {
    Container& c = stack_.back();
    // A copy, since pop_back() below destroys the container that `c` refers to.
    Block block = c.block;
    switch (c.kind) {
      case Open::quote:
      case Open::item: block.blocks = settle(blocks_, c.marks.blocks, document_.blocks); break;
      case Open::list: block.items = settle(items_, c.marks.items, document_.items); break;
      case Open::table:
        block.aligns = settle(aligns_, c.marks.aligns, document_.aligns);
        block.head = c.head;
        block.rows = settle(rows_, c.marks.rows, document_.rows);
        break;
      // These gather no children; their text is already in the document.
      case Open::code:
      case Open::html: break;
      default: block.inlines = settle(inlines_, c.marks.inlines, document_.inlines); break;
    }
    // With the lists back at their lengths from the opening, the parent's own settle() finds
    // nothing left over from this container.
    drop_past(blocks_, c.marks.blocks);
    drop_past(inlines_, c.marks.inlines);
    drop_past(items_, c.marks.items);
    drop_past(aligns_, c.marks.aligns);
    drop_past(cells_, c.marks.cells);
    drop_past(rows_, c.marks.rows);
    stack_.pop_back();
    return block;
  }

  // A copy of `piece` at the end of the document's text.
  Range store(std::string_view piece) {
    // Ranges are offsets, so they stay right when document_.text regrows and moves.
    const Range range{std::uint32_t(document_.text.size()), std::uint32_t(piece.size())};
    document_.text.append(piece);
    return range;
  }

  // Appends to a text that grows piece by piece. Nothing else is stored while a run
  // or a block's text grows, so it stays at the end of the document's text; should
  // something come in between, the text moves to the end first.
  void extend(Range& range, std::string_view piece) {
    std::string& text = document_.text;
    // An empty range has no position worth keeping, so the text starts wherever the document's
    // text ends now, for a code block behind its stored language.
    if (range.count == 0) {
      range.first = std::uint32_t(text.size());
    } else if (range.first + range.count != text.size()) {
      // For range {0, 3} in a text of 8 characters, the 3 are copied to offset 8 and the piece
      // follows at 11. The old copy stays behind unused.
      const std::string earlier = text.substr(range.first, range.count);
      range.first = std::uint32_t(text.size());
      text += earlier;
    }
    text.append(piece);
    range.count += std::uint32_t(piece.size());
  }

  // Covers text directly in an item, as md4c sends it for tight lists, and text outside any block.
  // Afterwards the stack is not empty, which the push methods rely on when they read
  // stack_.back().
  void open_implicit_paragraph_if_needed() {
    if (stack_.empty() || stack_.back().kind == Open::item) open(Open::paragraph, true);
  }

  // A paragraph from the parser is left alone, as its own end event will close it. An implicit one
  // gets no such event, so it is counted and placed here.
  void close_implicit_paragraph() {
    if (!top_is(Open::paragraph) || !stack_.back().implicit) return;
    ++nodes_;
    place_innermost();
  }

  // Quotes and items are the containers that hold blocks; a block that ends under neither goes to
  // the top level.
  void place(const Block& block) {
    if (top_is(Open::quote) || top_is(Open::item)) blocks_.push_back(block);
    else top_.push_back(block);
  }

  // Removes the innermost container and places its block.
  void place_innermost() {
    // Closed first, because place() looks at the container that is innermost once this one is
    // gone.
    const Block block = close_top();
    place(block);
  }

  void push_inline(Inline::Kind kind, std::string_view text = {}) {
    open_implicit_paragraph_if_needed();
    // The text is stored only when the run is accepted, so a dropped run leaves nothing in the
    // document.
    if (holds_inlines(stack_.back().kind)) inlines_.push_back(Inline{kind, store(text), {}});
  }

  void push_inline(const Inline& run) {
    open_implicit_paragraph_if_needed();
    if (holds_inlines(stack_.back().kind)) inlines_.push_back(run);
  }

  // Consecutive text, soft breaks included, forms one run.
  void push_text(std::string_view piece) {
    open_implicit_paragraph_if_needed();
    const Container& top = stack_.back();
    if (!holds_inlines(top.kind)) return;
    // The size check keeps a run inside its container: in "a *b*" the last pending run is "a ",
    // but it lies below the emphasis's mark, so "b" starts a new one.
    if (inlines_.size() > top.marks.inlines && inlines_.back().kind == Inline::Kind::text) {
      extend(inlines_.back().text, piece);
    } else {
      inlines_.push_back(Inline{Inline::Kind::text, store(piece), {}});
    }
  }

  // The captured element itself is not put on the stack, so when the capture ends its parent is
  // still the innermost container.
  void begin_capture(Capture kind) {
    capture_ = kind;
    capture_depth_ = 0;
    capture_text_.clear();
  }

  void finish_capture() {
    const Capture kind = capture_;
    capture_ = Capture::none;
    // Captured inline text is added as a run of its own and does not extend a text run before it.
    if (kind == Capture::image) push_inline(Inline::Kind::image, capture_text_);
    else if (kind == Capture::inline_text) push_inline(Inline::Kind::text, capture_text_);
    else capture_to_paragraph(text::trim_end(capture_text_));
    capture_text_.clear();
  }

  // Blocks past the depth limit end as one paragraph of their text, in a table as a
  // cell and in a list as an item.
  void capture_to_paragraph(std::string_view text) {
    // The one run goes straight into the document, past the pending lists, because a range of a
    // single entry has no siblings to lie beside. The range is taken before the push, when size()
    // is the index the run will get.
    const Range words{std::uint32_t(document_.inlines.size()), 1};
    document_.inlines.push_back(Inline{Inline::Kind::text, store(text), {}});
    ++nodes_;
    // The captured cell still takes its place, so the row keeps its number of cells.
    if (top_is(Open::table)) return cells_.push_back(words);
    Block paragraph;
    paragraph.inlines = words;
    if (top_is(Open::list)) {
      // With 7 blocks in the document the item's range is {7, 1}, and the push on the next line
      // fills index 7.
      items_.push_back(ListItem{std::nullopt, Range{std::uint32_t(document_.blocks.size()), 1}});
      return document_.blocks.push_back(paragraph);
    }
    place(paragraph);
  }

  Document document_;
  std::vector<Container> stack_;
  // Finished children waiting for their container to end.
  std::vector<Block> top_;
  // Children of open quotes and items, at whatever nesting; the marks tell whose they are.
  std::vector<Block> blocks_;
  std::vector<Inline> inlines_;
  std::vector<ListItem> items_;
  std::vector<Align> aligns_;
  // A cell is nothing but the range of its runs in document_.inlines.
  std::vector<Range> cells_;
  // A row is a range in document_.cells; the head is not among them.
  std::vector<Range> rows_;
  std::size_t nodes_ = 0;
  Capture capture_ = Capture::none;
  // Elements open inside the captured one, not counting that one.
  std::size_t capture_depth_ = 0;
  std::string capture_text_;
};

// An attribute's text with its character references decoded and NULs replaced, in
// `out`.
std::string_view attribute_text(const MD_ATTRIBUTE& attribute, std::string& out) {
  // The view answered points into `out`, so it lasts until the buffer is used again. The adapter
  // shares one buffer between code languages and link targets, which works because the fold copies
  // the text during start().
  out.clear();
  if (!attribute.text || attribute.size == 0) return out;
  // md4c closes the offsets with one equal to the size; that ends the loop and makes offset i + 1
  // readable for the last piece.
  for (std::size_t i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
    const MD_OFFSET from = attribute.substr_offsets[i], to = attribute.substr_offsets[i + 1];
    const std::string_view piece(attribute.text + from, to - from);
    switch (attribute.substr_types[i]) {
      case MD_TEXT_ENTITY: entities::decode(piece, out); break;
      case MD_TEXT_NULLCHAR: out += kReplacement; break;
      default: out += piece; break;
    }
  }
  return out;
}

// Turns md4c's events into the fold's: a code span's pieces become one event, the
// rule comes as the start of its block, the row inside the table head is not a body
// row, and a task mark is passed on only in a tight list (in a loose one the
// marker belongs to the item's first paragraph, which md4c does not say).
class Adapter {
 public:
  explicit Adapter(Fold& fold) : fold_(fold) {}

  int enter_block(MD_BLOCKTYPE type, void* detail) {
    switch (type) {
      case MD_BLOCK_DOC:
      case MD_BLOCK_TBODY: return 0;
      case MD_BLOCK_HR: fold_.rule(); break;
      case MD_BLOCK_QUOTE: fold_.start(Start(Element::quote)); break;
      case MD_BLOCK_UL:
        // One entry per open list, pushed here and popped when the list is left, so an item asks
        // its innermost list.
        tight_.push_back(static_cast<MD_BLOCK_UL_DETAIL*>(detail)->is_tight != 0);
        fold_.start(Start(Element::list));
        break;
      case MD_BLOCK_OL: {
        const auto* ol = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
        tight_.push_back(ol->is_tight != 0);
        Start list(Element::list);
        list.start = ol->start;
        list.ordered = true;
        fold_.start(list);
        break;
      }
      case MD_BLOCK_LI: {
        fold_.start(Start(Element::item));
        const auto* li = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
        // The item has to be started first, as the mark is set on the innermost container. Any
        // mark but a space counts as checked.
        if (li->is_task && !tight_.empty() && tight_.back()) fold_.task_marker(li->task_mark != ' ');
        break;
      }
      case MD_BLOCK_H: {
        Start heading(Element::heading);
        heading.level = std::uint8_t(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
        fold_.start(heading);
        break;
      }
      case MD_BLOCK_CODE: {
        const auto* code = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
        Start block(Element::code);
        // An indented block has no fence character, and a bare fence has no language; both leave
        // lang unset.
        if (code->fence_char != 0 && code->lang.size > 0) block.lang = attribute_text(code->lang, attribute_);
        fold_.start(block);
        break;
      }
      case MD_BLOCK_HTML:
        // md4c reports raw HTML in blocks and in running text with the same text type; this flag
        // lets text() tell them apart.
        in_html_block_ = true;
        fold_.start(Start(Element::html));
        break;
      case MD_BLOCK_P: fold_.start(Start(Element::paragraph)); break;
      case MD_BLOCK_TABLE: fold_.start(Start(Element::table)); break;
      case MD_BLOCK_THEAD:
        in_head_ = true;
        fold_.start(Start(Element::tableHead));
        break;
      case MD_BLOCK_TR:
        // The head's row is skipped here and in leave_block() alike. The two must agree, since a
        // start without its end would upset the depth count of a capture.
        if (!in_head_) fold_.start(Start(Element::tableRow));
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD: {
        const MD_ALIGN align = static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align;
        Start cell(Element::cell);
        cell.align = align == MD_ALIGN_LEFT     ? Align::left
                     : align == MD_ALIGN_CENTER ? Align::center
                     : align == MD_ALIGN_RIGHT  ? Align::right
                                                : Align::none;
        // The alignment comes with body cells too, but the fold records it for head cells alone,
        // giving one entry per column.
        cell.head_cell = type == MD_BLOCK_TH;
        fold_.start(cell);
        break;
      }
    }
    return verdict();
  }

  int leave_block(MD_BLOCKTYPE type) {
    switch (type) {
      case MD_BLOCK_DOC:
      case MD_BLOCK_TBODY:
      // No start was sent for these, so no end may follow; a rule was finished on entering.
      case MD_BLOCK_HR: return 0;
      case MD_BLOCK_QUOTE: fold_.end(Element::quote); break;
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
        tight_.pop_back();
        fold_.end(Element::list);
        break;
      case MD_BLOCK_LI: fold_.end(Element::item); break;
      case MD_BLOCK_H: fold_.end(Element::heading); break;
      case MD_BLOCK_CODE: fold_.end(Element::code); break;
      case MD_BLOCK_HTML:
        in_html_block_ = false;
        fold_.end(Element::html);
        break;
      case MD_BLOCK_P: fold_.end(Element::paragraph); break;
      case MD_BLOCK_TABLE: fold_.end(Element::table); break;
      case MD_BLOCK_THEAD:
        // Cleared after the head's row has been left, so that row's end is still skipped and later
        // rows count as body rows.
        in_head_ = false;
        fold_.end(Element::tableHead);
        break;
      case MD_BLOCK_TR:
        if (!in_head_) fold_.end(Element::tableRow);
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD: fold_.end(Element::cell); break;
    }
    return verdict();
  }

  int enter_span(MD_SPANTYPE type, void* detail) {
    switch (type) {
      case MD_SPAN_EM: fold_.start(Start(Element::emph)); break;
      case MD_SPAN_STRONG: fold_.start(Start(Element::strong)); break;
      case MD_SPAN_DEL: fold_.start(Start(Element::strike)); break;
      case MD_SPAN_A: {
        Start link(Element::link);
        link.href = attribute_text(static_cast<MD_SPAN_A_DETAIL*>(detail)->href, attribute_);
        fold_.start(link);
        break;
      }
      case MD_SPAN_IMG: fold_.start(Start(Element::image)); break;
      case MD_SPAN_CODE:
        // The pieces are held back until the span is left, so nothing reaches the fold here and
        // the budget need not be asked.
        in_code_span_ = true;
        code_span_.clear();
        return 0;
      default: return 0;  // extensions that are switched off
    }
    return verdict();
  }

  int leave_span(MD_SPANTYPE type) {
    switch (type) {
      case MD_SPAN_EM: fold_.end(Element::emph); break;
      case MD_SPAN_STRONG: fold_.end(Element::strong); break;
      case MD_SPAN_DEL: fold_.end(Element::strike); break;
      case MD_SPAN_A: fold_.end(Element::link); break;
      case MD_SPAN_IMG: fold_.end(Element::image); break;
      case MD_SPAN_CODE:
        in_code_span_ = false;
        fold_.inline_code(code_span_);
        code_span_.clear();
        break;
      default: return 0;
    }
    return verdict();
  }

  int text(MD_TEXTTYPE type, std::string_view piece) {
    // Comes before the switch, so that pieces of a code span are joined as they are, with breaks
    // turned into spaces.
    if (in_code_span_) {
      if (type == MD_TEXT_NULLCHAR) code_span_ += kReplacement;
      else if (type == MD_TEXT_BR || type == MD_TEXT_SOFTBR) code_span_ += ' ';
      else code_span_ += piece;
      return 0;
    }
    switch (type) {
      case MD_TEXT_NULLCHAR: fold_.text(kReplacement); break;
      case MD_TEXT_BR: fold_.hard_break(); break;
      case MD_TEXT_SOFTBR: fold_.soft_break(); break;
      case MD_TEXT_ENTITY:
        // The buffer is reused for each entity; that works because the fold copies the text before
        // it returns.
        decoded_.clear();
        entities::decode(piece, decoded_);
        fold_.text(decoded_);
        break;
      case MD_TEXT_HTML:
        if (in_html_block_) fold_.block_html(piece);
        else fold_.inline_html(piece);
        break;
      default: fold_.text(piece); break;
    }
    return verdict();
  }

 private:
  // Non-zero stops the parser.
  int verdict() const { return fold_.over_budget() ? 1 : 0; }

  Fold& fold_;
  std::vector<bool> tight_;
  bool in_html_block_ = false;
  bool in_head_ = false;
  bool in_code_span_ = false;
  std::string code_span_;
  std::string decoded_;
  std::string attribute_;
};

// Undoes the conversion to void* of the pointer that to_blocks() hands to md_parse().
Adapter& adapter(void* data) { return *static_cast<Adapter*>(data); }

// The names carry their JSON quotes and are written without further escaping.
std::string_view align_name(Align align) {
  switch (align) {
    case Align::left: return "\"left\"";
    case Align::center: return "\"center\"";
    case Align::right: return "\"right\"";
    default: return "\"none\"";
  }
}

// Writes the tree as JSON text, keys in the order the page reads them.
class JsonWriter {
 public:
  // Keeps references to both, so the document and the output must outlive the writer.
  JsonWriter(const Document& document, std::string& out) : doc_(document), out_(out) {}

  // Enters the tree and is called again for quotes and list items; the recursion goes as deep as
  // the document's nesting, which the fold limits.
  void blocks(Range range) {
    array(doc_.blocks, range, [this](const Block& block) { this->block(block); });
  }

 private:
  // Writes one child list. `each` writes a single element without a comma, and an empty range
  // gives "[]" without reading the array.
  template <class T, class Each>
  void array(const std::vector<T>& all, Range range, Each each) {
    out_ += '[';
    for (std::uint32_t i = 0; i < range.count; ++i) {
      if (i > 0) out_ += ',';
      each(all[range.first + i]);
    }
    out_ += ']';
  }

  void text(std::string_view key, Range range) {
    // The comma is written unasked, so a caller must already have put a member such as "kind" into
    // the object.
    out_ += ',';
    json_text::append_key(out_, key);
    json_text::append_string(out_, doc_.text_of(range));
  }

  void inlines(Range range) {
    array(doc_.inlines, range, [this](const Inline& run) { this->run(run); });
  }

  // Each case leaves the object open for the shared closing brace at the end. The comma operator
  // runs left to right, so the opening text is written before the nested call adds to it.
  void run(const Inline& run) {
    switch (run.kind) {
      case Inline::Kind::text: out_ += R"({"kind":"text")", text("text", run.text); break;
      case Inline::Kind::code: out_ += R"({"kind":"code")", text("text", run.text); break;
      case Inline::Kind::html: out_ += R"({"kind":"html")", text("text", run.text); break;
      case Inline::Kind::emph: out_ += R"({"kind":"emph","children":)", inlines(run.children); break;
      case Inline::Kind::strong: out_ += R"({"kind":"strong","children":)", inlines(run.children); break;
      case Inline::Kind::strike: out_ += R"({"kind":"strike","children":)", inlines(run.children); break;
      case Inline::Kind::link:
        out_ += R"({"kind":"link")", text("href", run.text);
        out_ += R"(,"children":)", inlines(run.children);
        break;
      case Inline::Kind::image: out_ += R"({"kind":"image")", text("alt", run.text); break;
      case Inline::Kind::lineBreak: out_ += R"({"kind":"break")"; break;
    }
    out_ += '}';
  }

  void block(const Block& block) {
    switch (block.kind) {
      case Block::Kind::heading:
        out_ += R"({"kind":"heading","level":)";
        json_text::append_number(out_, block.level);
        out_ += R"(,"inlines":)", inlines(block.inlines);
        break;
      case Block::Kind::paragraph: out_ += R"({"kind":"paragraph","inlines":)", inlines(block.inlines); break;
      case Block::Kind::list: list(block); break;
      case Block::Kind::code:
        out_ += R"({"kind":"code")";
        // The key is written even without a language, so a code block has the same members in both
        // cases.
        if (block.lang) text("lang", *block.lang);
        else out_ += R"(,"lang":null)";
        text("text", block.text);
        break;
      case Block::Kind::quote: out_ += R"({"kind":"quote","blocks":)", blocks(block.blocks); break;
      case Block::Kind::table: table(block); break;
      case Block::Kind::rule: out_ += R"({"kind":"rule")"; break;
      case Block::Kind::html: out_ += R"({"kind":"html")", text("text", block.text); break;
    }
    out_ += '}';
  }

  void list(const Block& list) {
    out_ += list.ordered ? R"({"kind":"list","ordered":true,"start":)" : R"({"kind":"list","ordered":false,"start":)";
    // A bullet list has no start number and gets null; an ordered list beginning with "3." gets 3.
    if (list.start) json_text::append_number(out_, *list.start);
    else out_ += "null";
    out_ += R"(,"items":)";
    array(doc_.items, list.items, [this](const ListItem& item) {
      out_ += R"({"checked":)";
      // Three states: null for an item without a task mark, otherwise whether it is ticked.
      out_ += !item.checked ? "null" : *item.checked ? "true" : "false";
      out_ += R"(,"blocks":)", blocks(item.blocks);
      out_ += '}';
    });
  }

  void table(const Block& table) {
    out_ += R"({"kind":"table","aligns":)";
    array(doc_.aligns, table.aligns, [this](Align align) { out_ += align_name(align); });
    out_ += R"(,"head":)", cells(table.head);
    out_ += R"(,"rows":)";
    // Two steps of ranges: a row's range selects cells, and each cell's range selects its inlines.
    // The head is one such row and goes through the same cells().
    array(doc_.rows, table.rows, [this](Range row) { cells(row); });
  }

  void cells(Range range) {
    array(doc_.cells, range, [this](Range cell) { inlines(cell); });
  }

  const Document& doc_;
  std::string& out_;
};

}  // namespace

std::optional<Document> to_blocks(std::string_view text) {
  // Fold and adapter live on this stack frame and are reached through raw references during
  // parsing, so both must be declared before md_parse() runs.
  Fold fold(text.size());
  Adapter events(fold);
  // Zeroed, so the members not set below stay null or 0.
  MD_PARSER parser{};
  parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;
  // The parser takes plain function pointers, so the lambdas capture nothing and find the adapter
  // through `data`.
  parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* data) { return adapter(data).enter_block(type, detail); };
  parser.leave_block = [](MD_BLOCKTYPE type, void*, void* data) { return adapter(data).leave_block(type); };
  parser.enter_span = [](MD_SPANTYPE type, void* detail, void* data) { return adapter(data).enter_span(type, detail); };
  parser.leave_span = [](MD_SPANTYPE type, void*, void* data) { return adapter(data).leave_span(type); };
  parser.text = [](MD_TEXTTYPE type, const MD_CHAR* piece, MD_SIZE size, void* data) {
    return adapter(data).text(type, std::string_view(piece, size));
  };
  md_parse(text.data(), MD_SIZE(text.size()), &parser, &events);
  // A parse stopped by the budget leaves containers open whose children never reached the
  // document, so the partial tree is given up whole.
  if (fold.over_budget()) return std::nullopt;
  return fold.take();
}

// Appends behind whatever `out` already holds; the result is one JSON array of the top-level
// blocks, "[]" for an empty document.
void append_json(std::string& out, const Document& document) { JsonWriter(document, out).blocks(document.top); }

}  // namespace vorn::media::markdown
