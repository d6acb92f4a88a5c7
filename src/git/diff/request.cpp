#include "git/diff/request.hpp"

#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorn::git::diff {

namespace {

using Failure = std::unexpected<std::string>;

std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string wrong_type(std::string_view key, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "`: expected " + std::string(expected);
}

std::expected<std::string, std::string> string_field(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return Failure(missing(key));
  if (!it->is_string()) return Failure(wrong_type(key, "a string"));
  return it->get<std::string>();
}

// The four values of a request, from whichever form it came in.
struct Fields {
  const nlohmann::json* path = nullptr;
  const nlohmann::json* old_path = nullptr;  // none: the key is absent
  const nlohmann::json* side = nullptr;
  const nlohmann::json* ignore_whitespace = nullptr;
};

std::expected<Fields, std::string> fields_of(const nlohmann::json& value) {
  Fields f;
  if (value.is_array()) {
    if (value.size() != 4) return Failure("invalid length " + std::to_string(value.size()) + ", expected 4 elements");
    f = {&value[0], &value[1], &value[2], &value[3]};
    return f;
  }
  if (!value.is_object()) return Failure(std::string("invalid type: expected a diff request object"));
  const auto field = [&value](std::string_view key) -> const nlohmann::json* {
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  f = {field("path"), field("oldPath"), field("side"), field("ignoreWhitespace")};
  if (!f.path) return Failure(missing("path"));
  if (!f.side) return Failure(missing("side"));
  if (!f.ignore_whitespace) return Failure(missing("ignoreWhitespace"));
  return f;
}

}  // namespace

std::expected<DiffSide, std::string> side_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return Failure(wrong_type("side", "an object tagged by `kind`"));
  auto kind = string_field(value, "kind");
  if (!kind) return Failure(kind.error());
  if (*kind == "unstaged") return UnstagedSide{};
  if (*kind == "staged") return StagedSide{};
  if (*kind == "commit") {
    auto sha = string_field(value, "sha");
    if (!sha) return Failure(sha.error());
    return CommitSide{std::move(*sha)};
  }
  if (*kind == "range") {
    auto from = string_field(value, "from");
    if (!from) return Failure(from.error());
    auto to = string_field(value, "to");
    if (!to) return Failure(to.error());
    return RangeSide{std::move(*from), std::move(*to)};
  }
  return Failure("unknown variant `" + *kind + "`, expected one of `unstaged`, `staged`, `commit`, `range`");
}

std::expected<DiffRequest, std::string> request_from_json(const nlohmann::json& value) {
  auto fields = fields_of(value);
  if (!fields) return Failure(fields.error());
  DiffRequest request;
  if (!fields->path->is_string()) return Failure(wrong_type("path", "a string"));
  request.path = fields->path->get<std::string>();
  if (fields->old_path && !fields->old_path->is_null()) {
    if (!fields->old_path->is_string()) return Failure(wrong_type("oldPath", "a string or null"));
    request.old_path = fields->old_path->get<std::string>();
  }
  auto side = side_from_json(*fields->side);
  if (!side) return Failure(side.error());
  request.side = std::move(*side);
  if (!fields->ignore_whitespace->is_boolean()) return Failure(wrong_type("ignoreWhitespace", "a boolean"));
  request.ignore_whitespace = fields->ignore_whitespace->get<bool>();
  return request;
}

void from_json(const nlohmann::json& value, DiffRequest& request) {
  auto read = request_from_json(value);
  if (!read) throw std::invalid_argument(read.error());
  request = std::move(*read);
}

}  // namespace vorn::git::diff
