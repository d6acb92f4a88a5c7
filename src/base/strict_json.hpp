#pragma once
// The one strict JSON reader: a document in which a key given twice in any object, a
// byte-order mark, trailing text or nesting past a limit is a failure, not a choice
// of the parser.

#include <cstddef>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorn::strict_json {

inline constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

// One JSON value and nothing but white space after it. Arrays and objects may nest
// `max_depth` levels at most. The failure text names the fault.
std::expected<nlohmann::json, std::string> parse(std::string_view text, std::size_t max_depth = unlimited);

}  // namespace vorn::strict_json
