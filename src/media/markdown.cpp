#include "media/markdown.hpp"

#include <md4c.h>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "media/entities.hpp"

namespace vorn::media::markdown {

bool ListItem::operator==(const ListItem&) const = default;

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

Inline run(Inline::Kind kind, std::string text = {}, Inlines children = {}) {
  Inline out;
  out.kind = kind;
  out.text = std::move(text);
  out.children = std::move(children);
  return out;
}

Block block_of(Block::Kind kind) {
  Block out;
  out.kind = kind;
  return out;
}

// What the fold keeps open: blocks that hold blocks, inlines or text, and the
// inline containers.
enum class Open : std::uint8_t { quote, list, item, heading, paragraph, code, html, table, cell, emph, strong, strike, link };

struct Container {
  explicit Container(Open k, bool implicit_paragraph = false) : kind(k), implicit(implicit_paragraph) {}
  Open kind;
  bool implicit = false;             // a paragraph the fold opened for loose inlines
  std::optional<bool> checked;       // item
  // What the container gathers: a block's own fields; an item's blocks; the inlines
  // of a cell or an inline container, and a link's href as its text.
  Block block;
  std::vector<Inlines> row;          // table: the row being filled
};

bool is_inline_container(Open kind) {
  return kind == Open::emph || kind == Open::strong || kind == Open::strike || kind == Open::link;
}

// The element a start or end event names, in the fold's own terms.
enum class Element : std::uint8_t {
  quote, list, item, heading, paragraph, code, html, table, tableHead, tableRow, cell, emph, strong, strike, link, image
};

bool ends_inline(Element e) {
  return e == Element::emph || e == Element::strong || e == Element::strike || e == Element::link || e == Element::image;
}

// Details a start event carries.
struct Start {
  explicit Start(Element e) : element(e) {}
  Element element;
  unsigned level = 0;               // heading
  std::optional<unsigned> start;    // list: ordered when set
  bool ordered = false;             // list
  std::optional<std::string> lang;  // code
  std::string href;                 // link
  Align align = Align::none;        // cell of the head row
  bool head_cell = false;
};

// Folds the parser's events into the block tree under the depth limit and the node
// budget.
class Fold {
 public:
  bool over_budget() const { return nodes_ > kMaxNodes; }
  std::vector<Block> take() { return std::move(result_); }

  void start(Start s) {
    if (capture_ != Capture::none) {
      ++capture_depth_;
      return;
    }
    switch (s.element) {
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
        if (stack_.size() >= kMaxDepth) return begin_capture(Capture::inline_text);
        Container& c = stack_.emplace_back(s.element == Element::emph     ? Open::emph
                                           : s.element == Element::strong ? Open::strong
                                           : s.element == Element::strike ? Open::strike
                                                                          : Open::link);
        if (s.element == Element::link) c.block.text = std::move(s.href);
        return;
      }
      default:
        break;
    }
    close_implicit_paragraph();
    if (s.element == Element::cell && s.head_cell && top_is(Open::table)) stack_.back().block.aligns.push_back(s.align);
    if (stack_.size() >= kMaxDepth) return begin_capture(Capture::block);
    Container& c = stack_.emplace_back(Open::paragraph);
    switch (s.element) {
      case Element::quote: c.kind = Open::quote, c.block.kind = Block::Kind::quote; break;
      case Element::list:
        c.kind = Open::list, c.block.kind = Block::Kind::list;
        c.block.ordered = s.ordered, c.block.start = s.start;
        break;
      case Element::item: c.kind = Open::item; break;
      case Element::heading: c.kind = Open::heading, c.block.kind = Block::Kind::heading, c.block.level = s.level; break;
      case Element::code: c.kind = Open::code, c.block.kind = Block::Kind::code, c.block.lang = std::move(s.lang); break;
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
      if (!ends_inline(e) && !capture_text_.empty() && capture_text_.back() != '\n') capture_text_ += '\n';
      return;
    }
    switch (e) {
      case Element::emph:
      case Element::strong:
      case Element::strike:
      case Element::link: {
        if (stack_.empty() || !is_inline_container(stack_.back().kind)) return;
        const Open open = stack_.back().kind;
        Block c = take_block();
        const Inline::Kind kind = open == Open::emph     ? Inline::Kind::emph
                                  : open == Open::strong ? Inline::Kind::strong
                                  : open == Open::strike ? Inline::Kind::strike
                                                         : Inline::Kind::link;
        return push_inline(run(kind, std::move(c.text), std::move(c.inlines)));
      }
      case Element::tableHead:
      case Element::tableRow:
        close_implicit_paragraph();
        if (top_is(Open::table)) {
          auto& table = stack_.back();
          if (e == Element::tableHead) table.block.head = std::move(table.row);
          else table.block.rows.push_back(std::move(table.row));
          table.row.clear();
        }
        return;
      case Element::image:
        return;  // an image always runs as a capture
      default:
        break;
    }
    close_implicit_paragraph();
    if (stack_.empty() || is_inline_container(stack_.back().kind)) return;
    const Open open = stack_.back().kind;
    ++nodes_;
    if (open != Open::item && open != Open::cell) return place_innermost();
    const std::optional<bool> checked = stack_.back().checked;
    Block c = take_block();
    if (open == Open::item && top_is(Open::list)) {
      auto& items = stack_.back().block.items;
      items.emplace_back();
      items.back().checked = checked;
      items.back().blocks = std::move(c.blocks);
    } else if (open == Open::cell && top_is(Open::table)) {
      stack_.back().row.push_back(std::move(c.inlines));
    }
  }

  void text(std::string_view piece) {
    if (capture_ != Capture::none) return capture_text_.append(piece), void();
    if (top_is(Open::code)) return stack_.back().block.text.append(piece), void();
    push_text(piece);
  }

  void inline_code(std::string code) {
    if (capture_ != Capture::none) return capture_text_.append(code), void();
    push_inline(run(Inline::Kind::code, std::move(code)));
  }

  void block_html(std::string_view piece) {
    if (capture_ != Capture::none) return capture_text_.append(piece), void();
    if (top_is(Open::html)) return stack_.back().block.text.append(piece), void();
    ++nodes_;
    Block html = block_of(Block::Kind::html);
    html.text = std::string(piece);
    place(std::move(html));
  }

  void inline_html(std::string_view piece) {
    if (capture_ != Capture::none) return capture_text_.append(piece), void();
    if (top_is(Open::html)) return stack_.back().block.text.append(piece), void();
    push_inline(run(Inline::Kind::html, std::string(piece)));
  }

  void soft_break() {
    if (capture_ != Capture::none) return capture_text_.push_back(' ');
    push_text(" ");
  }

  void hard_break() {
    if (capture_ != Capture::none) return capture_text_.push_back(' ');
    push_inline(run(Inline::Kind::lineBreak));
  }

  void rule() {
    if (capture_ != Capture::none) return;
    close_implicit_paragraph();
    ++nodes_;
    place(block_of(Block::Kind::rule));
  }

  void task_marker(bool checked) {
    if (capture_ != Capture::none) return;
    if (top_is(Open::item)) stack_.back().checked = checked;
  }

 private:
  enum class Capture : std::uint8_t { none, image, inline_text, block };

  bool top_is(Open kind) const { return !stack_.empty() && stack_.back().kind == kind; }

  // Removes the innermost container, answering what it gathered.
  Block take_block() {
    Block b = std::move(stack_.back().block);
    stack_.pop_back();
    return b;
  }

  void open_implicit_paragraph_if_needed() {
    if (stack_.empty() || stack_.back().kind == Open::item) stack_.emplace_back(Open::paragraph, true);
  }

  void close_implicit_paragraph() {
    if (!top_is(Open::paragraph) || !stack_.back().implicit) return;
    ++nodes_;
    place_innermost();
  }

  void place(Block block) {
    if (top_is(Open::quote)) stack_.back().block.blocks.push_back(std::move(block));
    else if (top_is(Open::item)) stack_.back().block.blocks.push_back(std::move(block));
    else result_.push_back(std::move(block));
  }

  // Removes the innermost container and places its block, moved only once.
  void place_innermost() {
    std::vector<Block>* target = &result_;
    if (stack_.size() >= 2) {
      auto& below = stack_[stack_.size() - 2];
      if (below.kind == Open::quote || below.kind == Open::item) target = &below.block.blocks;
    }
    target->push_back(std::move(stack_.back().block));
    stack_.pop_back();
  }

  Inlines* inlines_of_top() {
    if (stack_.empty()) return nullptr;
    auto& c = stack_.back();
    switch (c.kind) {
      case Open::heading:
      case Open::paragraph:
      case Open::cell:
      case Open::emph:
      case Open::strong:
      case Open::strike:
      case Open::link: return &c.block.inlines;
      default: return nullptr;
    }
  }

  void push_inline(Inline run) {
    open_implicit_paragraph_if_needed();
    if (auto* target = inlines_of_top()) add(*target, std::move(run));
  }

  // Most runs hold a few inlines: starting at four saves the first regrowths.
  static void add(Inlines& runs, Inline run) {
    if (runs.capacity() == 0) runs.reserve(4);
    runs.push_back(std::move(run));
  }

  // Consecutive text, soft breaks included, forms one run.
  void push_text(std::string_view piece) {
    open_implicit_paragraph_if_needed();
    auto* target = inlines_of_top();
    if (!target) return;
    if (!target->empty() && target->back().kind == Inline::Kind::text) target->back().text.append(piece);
    else add(*target, run(Inline::Kind::text, std::string(piece)));
  }

  void begin_capture(Capture kind) {
    capture_ = kind;
    capture_depth_ = 0;
    capture_text_.clear();
  }

  void finish_capture() {
    const Capture kind = capture_;
    capture_ = Capture::none;
    std::string text = std::move(capture_text_);
    capture_text_.clear();
    if (kind == Capture::image) return push_inline(run(Inline::Kind::image, std::move(text)));
    if (kind == Capture::inline_text) return push_inline(run(Inline::Kind::text, std::move(text)));
    text.resize(text::trim_end(text).size());
    Inlines words{run(Inline::Kind::text, std::move(text))};
    ++nodes_;
    if (top_is(Open::table)) return stack_.back().row.push_back(std::move(words));
    Block paragraph = block_of(Block::Kind::paragraph);
    paragraph.inlines = std::move(words);
    if (top_is(Open::list)) {
      ListItem item;
      item.blocks.push_back(std::move(paragraph));
      return stack_.back().block.items.push_back(std::move(item));
    }
    place(std::move(paragraph));
  }

  std::vector<Block> result_;
  std::vector<Container> stack_;
  std::size_t nodes_ = 0;
  Capture capture_ = Capture::none;
  std::size_t capture_depth_ = 0;
  std::string capture_text_;
};

// An attribute's text with its character references decoded and NULs replaced.
std::string attribute_text(const MD_ATTRIBUTE& attribute) {
  std::string out;
  if (!attribute.text || attribute.size == 0) return out;
  out.reserve(attribute.size);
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
        tight_.push_back(static_cast<MD_BLOCK_UL_DETAIL*>(detail)->is_tight != 0);
        fold_.start(Start(Element::list));
        break;
      case MD_BLOCK_OL: {
        const auto* ol = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
        tight_.push_back(ol->is_tight != 0);
        Start list(Element::list);
        list.start = ol->start;
        list.ordered = true;
        fold_.start(std::move(list));
        break;
      }
      case MD_BLOCK_LI: {
        fold_.start(Start(Element::item));
        const auto* li = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
        if (li->is_task && !tight_.empty() && tight_.back()) fold_.task_marker(li->task_mark != ' ');
        break;
      }
      case MD_BLOCK_H: {
        Start heading(Element::heading);
        heading.level = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
        fold_.start(std::move(heading));
        break;
      }
      case MD_BLOCK_CODE: {
        const auto* code = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
        Start block(Element::code);
        if (code->fence_char != 0 && code->lang.size > 0) block.lang = attribute_text(code->lang);
        fold_.start(std::move(block));
        break;
      }
      case MD_BLOCK_HTML:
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
        cell.head_cell = type == MD_BLOCK_TH;
        fold_.start(std::move(cell));
        break;
      }
    }
    return verdict();
  }

  int leave_block(MD_BLOCKTYPE type) {
    switch (type) {
      case MD_BLOCK_DOC:
      case MD_BLOCK_TBODY:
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
        link.href = attribute_text(static_cast<MD_SPAN_A_DETAIL*>(detail)->href);
        fold_.start(std::move(link));
        break;
      }
      case MD_SPAN_IMG: fold_.start(Start(Element::image)); break;
      case MD_SPAN_CODE:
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
        fold_.inline_code(std::move(code_span_));
        code_span_.clear();
        break;
      default: return 0;
    }
    return verdict();
  }

  int text(MD_TEXTTYPE type, std::string_view piece) {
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
};

Adapter& adapter(void* data) { return *static_cast<Adapter*>(data); }

std::string_view align_name(Align align) {
  switch (align) {
    case Align::left: return "left";
    case Align::center: return "center";
    case Align::right: return "right";
    default: return "none";
  }
}

nlohmann::ordered_json inlines_json(const Inlines& runs);

nlohmann::ordered_json inline_json(const Inline& run) {
  nlohmann::ordered_json out;
  switch (run.kind) {
    case Inline::Kind::text: out["kind"] = "text", out["text"] = run.text; break;
    case Inline::Kind::code: out["kind"] = "code", out["text"] = run.text; break;
    case Inline::Kind::html: out["kind"] = "html", out["text"] = run.text; break;
    case Inline::Kind::emph: out["kind"] = "emph", out["children"] = inlines_json(run.children); break;
    case Inline::Kind::strong: out["kind"] = "strong", out["children"] = inlines_json(run.children); break;
    case Inline::Kind::strike: out["kind"] = "strike", out["children"] = inlines_json(run.children); break;
    case Inline::Kind::link:
      out["kind"] = "link", out["href"] = run.text, out["children"] = inlines_json(run.children);
      break;
    case Inline::Kind::image: out["kind"] = "image", out["alt"] = run.text; break;
    case Inline::Kind::lineBreak: out["kind"] = "break"; break;
  }
  return out;
}

nlohmann::ordered_json inlines_json(const Inlines& runs) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& run : runs) out.push_back(inline_json(run));
  return out;
}

nlohmann::ordered_json block_json(const Block& block) {
  nlohmann::ordered_json out;
  switch (block.kind) {
    case Block::Kind::heading:
      out["kind"] = "heading", out["level"] = block.level, out["inlines"] = inlines_json(block.inlines);
      break;
    case Block::Kind::paragraph: out["kind"] = "paragraph", out["inlines"] = inlines_json(block.inlines); break;
    case Block::Kind::list: {
      out["kind"] = "list";
      out["ordered"] = block.ordered;
      out["start"] = block.start ? nlohmann::ordered_json(*block.start) : nlohmann::ordered_json(nullptr);
      auto items = nlohmann::ordered_json::array();
      for (const auto& item : block.items) {
        nlohmann::ordered_json entry;
        entry["checked"] = item.checked ? nlohmann::ordered_json(*item.checked) : nlohmann::ordered_json(nullptr);
        entry["blocks"] = blocks_json(item.blocks);
        items.push_back(std::move(entry));
      }
      out["items"] = std::move(items);
      break;
    }
    case Block::Kind::code:
      out["kind"] = "code";
      out["lang"] = block.lang ? nlohmann::ordered_json(*block.lang) : nlohmann::ordered_json(nullptr);
      out["text"] = block.text;
      break;
    case Block::Kind::quote: out["kind"] = "quote", out["blocks"] = blocks_json(block.blocks); break;
    case Block::Kind::table: {
      out["kind"] = "table";
      auto aligns = nlohmann::ordered_json::array();
      for (const Align a : block.aligns) aligns.push_back(align_name(a));
      out["aligns"] = std::move(aligns);
      auto head = nlohmann::ordered_json::array();
      for (const auto& cell : block.head) head.push_back(inlines_json(cell));
      out["head"] = std::move(head);
      auto rows = nlohmann::ordered_json::array();
      for (const auto& row : block.rows) {
        auto cells = nlohmann::ordered_json::array();
        for (const auto& cell : row) cells.push_back(inlines_json(cell));
        rows.push_back(std::move(cells));
      }
      out["rows"] = std::move(rows);
      break;
    }
    case Block::Kind::rule: out["kind"] = "rule"; break;
    case Block::Kind::html: out["kind"] = "html", out["text"] = block.text; break;
  }
  return out;
}

}  // namespace

std::optional<std::vector<Block>> to_blocks(std::string_view text) {
  Fold fold;
  Adapter events(fold);
  MD_PARSER parser{};
  parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;
  parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* data) { return adapter(data).enter_block(type, detail); };
  parser.leave_block = [](MD_BLOCKTYPE type, void*, void* data) { return adapter(data).leave_block(type); };
  parser.enter_span = [](MD_SPANTYPE type, void* detail, void* data) { return adapter(data).enter_span(type, detail); };
  parser.leave_span = [](MD_SPANTYPE type, void*, void* data) { return adapter(data).leave_span(type); };
  parser.text = [](MD_TEXTTYPE type, const MD_CHAR* piece, MD_SIZE size, void* data) {
    return adapter(data).text(type, std::string_view(piece, size));
  };
  md_parse(text.data(), MD_SIZE(text.size()), &parser, &events);
  if (fold.over_budget()) return std::nullopt;
  return fold.take();
}

nlohmann::ordered_json blocks_json(const std::vector<Block>& blocks) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& block : blocks) out.push_back(block_json(block));
  return out;
}

}  // namespace vorn::media::markdown
