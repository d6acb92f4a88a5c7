#pragma once
// Reading "settings.json" text strictly (one value, no byte-order mark, nesting
// depth at most 128, no repeated key inside a group record) and the shared
// enumeration rule. Included only by the settings sources.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorn::settings {

inline constexpr std::size_t max_json_depth = 128;

// Parses the text as exactly one JSON value, white space around it allowed. With
// `refuse_group_duplicates`, a key given twice in a group record (an object in the
// "groups" array of the document, or in the first element of a document written
// as an array) fails; elsewhere the last value of a repeated key wins.
std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text,
                                                           bool refuse_group_duplicates = true);

// The generic enumeration rule: a string that is a variant's name, or an object
// with exactly one key whose value is null. Answers the candidate name; the
// caller matches it against its variants.
std::optional<std::string> enum_variant(const nlohmann::json& value);

}  // namespace vorn::settings
