/*
 * Turns JSON text into a document and reads typed members from it, giving errors as plain text.
 * The readers share one pattern: find the member, check its type, and assign the output only once
 * the value is accepted, so a failed read leaves the caller's variable unchanged. The wording of
 * the errors comes from the shared field helpers.
 */
#include "library/strict_json.hpp"

#include <limits>

#include "base/fields.hpp"
#include "base/json_strict.hpp"

namespace vorn::library {
namespace {

using nlohmann::json;

std::unexpected<std::string> missing(std::string_view key) { return std::unexpected(fields::missing(key)); }

}  // namespace

std::expected<json, std::string> parse_strict(std::string_view text) {
  auto parsed = json_strict::parse(text, json_strict::Rules{});
  // A parser error without text still gives the caller a message that is not empty.
  if (!parsed) return std::unexpected(parsed.error().text.empty() ? std::string("parse error") : parsed.error().text);
  return std::move(*parsed);
}

std::string type_error(std::string_view key, std::string_view expected) {
  return fields::wrong_type(key, expected, fields::Punct::comma);
}

const json* member(const json& object, std::string_view key) { return fields::member(object, key); }

Read read_u32(const json& v, std::string_view key, std::uint32_t& out) {
  std::uint64_t n = 0;
  // A number may be stored as signed or unsigned, so both are accepted if not negative. A fraction
  // form such as 1.0 is a float and is refused.
  if (v.is_number_unsigned()) {
    n = v.get<std::uint64_t>();
  } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    n = std::uint64_t(v.get<std::int64_t>());
  } else {
    return std::unexpected(type_error(key, "u32"));
  }
  // Checked before narrowing: 4294967295 passes, while 4294967296 would wrap to 0.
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
