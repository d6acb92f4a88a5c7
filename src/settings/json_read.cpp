#include "settings/json_read.hpp"

#include <span>

#include "base/json_strict.hpp"

namespace vorn::settings {
namespace {

using nlohmann::json;

// A group record: an object in the "groups" array of the document, or in the first
// element of a document written as an array.
bool is_group_record(std::span<const json_strict::Frame> above) {
  if (above.size() != 2 || above[1].object) return false;
  const json_strict::Frame& doc = above[0];
  return doc.object ? doc.key == "groups" : doc.count == 1;
}

}  // namespace

std::expected<json, std::string> parse_json_text(std::string_view text, bool refuse_group_duplicates) {
  json_strict::Rules rules;
  rules.max_depth = max_json_depth;
  rules.refuse_repeats = [refuse_group_duplicates](std::span<const json_strict::Frame> above) {
    return refuse_group_duplicates && is_group_record(above);
  };
  auto parsed = json_strict::parse(text, rules);
  if (parsed) return std::move(*parsed);
  // The file format does not allow a byte-order mark; it reads as no value at all.
  if (parsed.error().fault == json_strict::Fault::byte_order_mark)
    return std::unexpected("expected value at line 1 column 1");
  return std::unexpected(parsed.error().text.empty() ? std::string("invalid JSON") : parsed.error().text);
}

std::optional<std::string> enum_variant(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) return value.begin().key();
  return std::nullopt;
}

}  // namespace vorn::settings
