#pragma once
// The one strict JSON reader of owned files (settings, the library): exactly one
// value and white space around it, no byte-order mark, and the repeats and the depth
// its caller refuses. Each caller words the byte-order mark its own way.

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorn::json_strict {

// One open object or array on the way down to a value.
struct Frame {
  bool object = false;
  std::size_t count = 0;  // an array's elements so far
  std::string key;        // an object's current key
};

struct Rules {
  // The deepest nesting allowed; 0 allows any.
  std::size_t max_depth = 0;
  // Whether an object opened below these frames refuses a key given twice; none
  // refuses it in every object.
  std::function<bool(std::span<const Frame> above)> refuse_repeats;
};

enum class Fault { byte_order_mark, syntax, repeated_key, too_deep };

struct Failure {
  Fault fault;
  std::string text;  // the parser's text, "duplicate field `k`" or "recursion limit exceeded"
};

std::expected<nlohmann::json, Failure> parse(std::string_view text, const Rules& rules);

}  // namespace vorn::json_strict
