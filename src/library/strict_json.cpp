#include "library/strict_json.hpp"

#include <limits>
#include <set>
#include <vector>

namespace vorn::library {
namespace {

using nlohmann::json;

// Builds the document while refusing a key given twice in any object.
class StrictDom {
 public:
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
    stack_.push_back(place(std::move(v)));
    keys_.emplace_back();
    return true;
  }
  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }

  std::vector<json*> stack_;
  std::vector<std::set<std::string>> keys_;
  json* slot_ = nullptr;
};

std::unexpected<std::string> missing(std::string_view key) {
  return std::unexpected("missing field `" + std::string(key) + "`");
}

}  // namespace

std::expected<json, std::string> parse_strict(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark");
  StrictDom dom;
  bool ok = false;
  try {
    ok = json::sax_parse(text, &dom, json::input_format_t::json, true);
  } catch (const json::exception& e) {
    return std::unexpected(e.what());
  }
  if (!ok) return std::unexpected(dom.failure.empty() ? std::string("parse error") : dom.failure);
  return std::move(dom.root);
}

std::string type_error(std::string_view key, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "`, expected " + std::string(expected);
}

const json* member(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Read read_u32(const json& v, std::string_view key, std::uint32_t& out) {
  std::uint64_t n = 0;
  if (v.is_number_unsigned()) {
    n = v.get<std::uint64_t>();
  } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    n = std::uint64_t(v.get<std::int64_t>());
  } else {
    return std::unexpected(type_error(key, "u32"));
  }
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(type_error(key, "u32"));
  out = std::uint32_t(n);
  return {};
}

Read read_string(const json& object, std::string_view key, std::string& out) {
  const json* v = member(object, key);
  if (!v) return missing(key);
  if (!v->is_string()) return std::unexpected(type_error(key, "a string"));
  out = v->get<std::string>();
  return {};
}

Read read_opt_string(const json& object, std::string_view key, std::optional<std::string>& out) {
  const json* v = member(object, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return std::unexpected(type_error(key, "a string or null"));
  out = v->get<std::string>();
  return {};
}

Read read_required_u32(const json& object, std::string_view key, std::uint32_t& out) {
  const json* v = member(object, key);
  if (!v) return missing(key);
  return read_u32(*v, key, out);
}

Read read_required_bool(const json& object, std::string_view key, bool& out) {
  const json* v = member(object, key);
  if (!v) return missing(key);
  if (!v->is_boolean()) return std::unexpected(type_error(key, "a boolean"));
  out = v->get<bool>();
  return {};
}

}  // namespace vorn::library
