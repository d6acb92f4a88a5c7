/*
 * Builds a JSON document by driving the library's SAX parser with a handler that makes the tree
 * itself and can stop at the first broken rule. Two stacks move in step: levels_ knows where each
 * open container sits in the tree, and frames_ is the view of the same nesting shown to the
 * caller's refuse_repeats. A callback answering false ends the parse, and failure then says why.
 */
#include "base/json_strict.hpp"

#include <set>
#include <vector>

namespace vorn::json_strict {
namespace {

using nlohmann::json;

// Builds the document while holding it to the rules.
class StrictDom {
 public:
  explicit StrictDom(const Rules& rules) : rules_(rules) {}

  json root;
  std::optional<Failure> failure;

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
  bool string(json::string_t& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(json::object(), true); }
  bool start_array(std::size_t) { return open(json::array(), false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    Level& level = levels_.back();
    if (level.strict && !level.keys.insert(k).second) {
      failure = Failure{Fault::repeated_key, "duplicate field `" + k + "`"};
      return false;
    }
    frames_.back().key = k;
    // A key given twice in an object that allows it finds its earlier member, so the later value
    // wins: {"a":1,"a":2} ends with 2.
    slot_ = &(*level.value)[k];
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception& e) {
    failure = Failure{Fault::syntax, e.what()};
    return false;
  }

 private:
  struct Level {
    // Points into the tree. It stays valid because only the innermost container gains members, so
    // an array never reallocates while one of its elements is open.
    json* value = nullptr;
    bool strict = false;
    std::set<std::string> keys;
  };

  json* place(json&& v) {
    if (levels_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& top = *levels_.back().value;
    if (top.is_array()) {
      ++frames_.back().count;
      top.push_back(std::move(v));
      return &top.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(json&& v, bool object) {
    json* at = place(std::move(v));
    // Only containers count: with max_depth 2, [[1]] passes, while a third bracket makes 2 + 1 > 2
    // and is refused.
    if (rules_.max_depth != 0 && levels_.size() + 1 > rules_.max_depth) {
      failure = Failure{Fault::too_deep, "recursion limit exceeded"};
      return false;
    }
    // Asked before the new frame is pushed, so the caller sees only the containers above. place()
    // has already counted this object: the first element of an array sees count 1.
    const bool strict = object && (!rules_.refuse_repeats || rules_.refuse_repeats(frames_));
    levels_.push_back(Level{at, strict, {}});
    frames_.push_back(Frame{object, 0, {}});
    return true;
  }
  bool close() {
    levels_.pop_back();
    frames_.pop_back();
    return true;
  }

  const Rules& rules_;
  std::vector<Level> levels_;
  std::vector<Frame> frames_;
  json* slot_ = nullptr;
};

}  // namespace

std::expected<json, Failure> parse(std::string_view text, const Rules& rules) {
  // Checked before parsing because the parser itself would skip the mark silently.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(Failure{Fault::byte_order_mark, "byte-order mark"});
  StrictDom dom(rules);
  bool ok = false;
  try {
    ok = json::sax_parse(text, &dom, json::input_format_t::json, true);
  } catch (const json::exception& e) {
    return std::unexpected(Failure{Fault::syntax, e.what()});
  }
  if (!ok) return std::unexpected(dom.failure ? std::move(*dom.failure) : Failure{Fault::syntax, {}});
  return std::move(dom.root);
}

}  // namespace vorn::json_strict
