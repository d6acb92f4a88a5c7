/*
 * Builds a JSON document from the library's parse events, so that repeated keys and deep nesting
 * can be refused while reading. A container is put in its parent and pushed on stack_, later
 * values go into the top of that stack, and the end event pops it. A handler that returns false
 * stops the parse, and parse hands on the text in failure as the error.
 */
#include "base/strict_json.hpp"

#include <set>
#include <vector>

namespace vorn::strict_json {
namespace {

using nlohmann::json;

// Builds the document while refusing a key given twice in any object.
class StrictDom {
 public:
  explicit StrictDom(std::size_t max_depth) : max_depth_(max_depth) {}
  json root;
  std::string failure;

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
  bool string(json::string_t& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    // keys_ runs level with stack_, so the set at the back belongs to the innermost open
    // container; the same key in two different objects is fine.
    if (!keys_.back().insert(k).second) {
      failure = "duplicate field `" + k + "`";
      return false;
    }
    slot_ = &(*stack_.back())[k];
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception& e) {
    failure = e.what();
    return false;
  }

 private:
  json* place(json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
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
  bool open(json&& v) {
    // With a limit of 2, [[1]] passes and [[[1]]] fails at the third bracket; a limit of 0 still
    // lets a lone scalar through.
    if (stack_.size() >= max_depth_) {
      failure = "nested too deeply";
      return false;
    }
    stack_.push_back(place(std::move(v)));
    keys_.emplace_back();
    return true;
  }
  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }

  // The path from the root to the innermost open container. The pointers stay good because a
  // parent array gets its next element only after the child in it has closed, so no growth moves
  // an open container.
  std::vector<json*> stack_;
  std::vector<std::set<std::string>> keys_;
  json* slot_ = nullptr;
  std::size_t max_depth_;
};

}  // namespace

std::expected<json, std::string> parse(std::string_view text, std::size_t max_depth) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark");
  StrictDom dom(max_depth);
  bool ok = false;
  try {
    ok = json::sax_parse(text, &dom, json::input_format_t::json, true);
  } catch (const json::exception& e) {
    return std::unexpected(e.what());
  }
  if (!ok) return std::unexpected(dom.failure.empty() ? std::string("parse error") : dom.failure);
  return std::move(dom.root);
}

}  // namespace vorn::strict_json
