/*
 * Decodes a diff request from JSON, stopping at the first field that fails and returning its
 * message. side_from_json picks the variant's alternative by the `kind` tag, request_from_json
 * fills in the other fields around it, and from_json turns a failure into an exception.
 */
#include "git/diff/request.hpp"

#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"

namespace vorn::git::diff {

namespace {

using Failure = std::unexpected<std::string>;

}  // namespace

std::expected<DiffSide, std::string> side_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return Failure(fields::wrong_type("side", "an object tagged by `kind`"));
  auto kind = fields::string(value, "kind");
  if (!kind) return Failure(kind.error());
  if (*kind == "unstaged") return UnstagedSide{};
  if (*kind == "staged") return StagedSide{};
  if (*kind == "commit") {
    // The id is accepted as any string here; its form is checked when the diff is run.
    auto sha = fields::string(value, "sha");
    if (!sha) return Failure(sha.error());
    return CommitSide{std::move(*sha)};
  }
  if (*kind == "range") {
    auto from = fields::string(value, "from");
    if (!from) return Failure(from.error());
    auto to = fields::string(value, "to");
    if (!to) return Failure(to.error());
    return RangeSide{std::move(*from), std::move(*to)};
  }
  return Failure(fields::unknown_variant(*kind, "one of `unstaged`, `staged`, `commit`, `range`"));
}

std::expected<DiffRequest, std::string> request_from_json(const nlohmann::json& value) {
  // The positions 0 to 3 used below follow the order of this list.
  auto f = fields::Record::read(value, {"path", {"oldPath", false}, "side", "ignoreWhitespace"},
                                "a diff request object");
  if (!f) return Failure(std::move(f.error()));
  DiffRequest request;
  auto path = f->string(0);
  if (!path) return Failure(std::move(path.error()));
  request.path = std::move(*path);
  auto old_path = f->optional_string(1);
  if (!old_path) return Failure(std::move(old_path.error()));
  // Two layers are involved: the outer one tells whether reading failed, the inner optional
  // whether there is an old path at all.
  request.old_path = std::move(*old_path);
  auto side = side_from_json(f->at(2));
  if (!side) return Failure(side.error());
  request.side = std::move(*side);
  auto ignore_whitespace = f->boolean(3);
  if (!ignore_whitespace) return Failure(std::move(ignore_whitespace.error()));
  request.ignore_whitespace = *ignore_whitespace;
  return request;
}

void from_json(const nlohmann::json& value, DiffRequest& request) {
  request = fields::or_throw(request_from_json(value));
}

}  // namespace vorn::git::diff
