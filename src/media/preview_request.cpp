/*
 * Reads a preview request from JSON and answers it with the preview builder. Parsing takes the
 * diff, then the side, then the kind, and stops at the first that fails with a message in place of
 * the request. check_request must pass before get_preview runs, because get_preview checks no
 * paths itself.
 */
#include "media/preview_request.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"

namespace vorn::media::preview {
namespace {

using Failure = std::unexpected<std::string>;

// std::visit needs an overload for every alternative of the diff side. The braces fill Side by
// position as kind, sha, from and to, so its fields must keep that order.
Side side_of(const git::diff::DiffSide& side) {
  struct Visit {
    Side operator()(const git::diff::UnstagedSide&) const { return {Side::Kind::unstaged, {}, {}, {}}; }
    Side operator()(const git::diff::StagedSide&) const { return {Side::Kind::staged, {}, {}, {}}; }
    Side operator()(const git::diff::CommitSide& c) const { return {Side::Kind::commit, c.sha, {}, {}}; }
    Side operator()(const git::diff::RangeSide& r) const { return {Side::Kind::range, {}, r.from, r.to}; }
  };
  return std::visit(Visit{}, side);
}

}  // namespace

std::expected<PreviewRequest, std::string> preview_request_from_json(const nlohmann::json& value) {
  auto f = fields::Record::read(value, {"diff", "which", "kind"}, "a preview request object");
  if (!f) return Failure(std::move(f.error()));
  // The index follows the order of the names given to read: 0 is the diff, 1 the side, 2 the kind.
  const nlohmann::json* which = f->find(1);
  const nlohmann::json* kind = f->find(2);
  PreviewRequest request;
  auto read = git::diff::request_from_json(f->at(0));
  if (!read) return Failure(read.error());
  request.diff = std::move(*read);
  // The type is tested first because get throws on a value that is not a string; such a value gets
  // the same message as an unknown name.
  auto which_value = which->is_string() ? which_from_name(which->get<std::string>()) : std::nullopt;
  if (!which_value) return Failure("unknown variant for `which`, expected one of `old`, `new`");
  request.which = *which_value;
  auto kind_value = kind->is_string() ? kind_from_name(kind->get<std::string>()) : std::nullopt;
  if (!kind_value) return Failure("unknown variant for `kind`, expected one of `image`, `svg`, `markdown`");
  request.kind = *kind_value;
  return request;
}

void from_json(const nlohmann::json& value, PreviewRequest& request) {
  request = fields::or_throw(preview_request_from_json(value));
}

Status check_request(const PreviewRequest& request) {
  return check_paths(request.diff.path, request.diff.old_path);
}

Result<Preview> get_preview(const git::RepositoryPtr& repo, const PreviewRequest& request) {
  return build(repo, side_of(request.diff.side), request.which, request.diff.path, request.diff.old_path,
               request.kind);
}

}  // namespace vorn::media::preview
