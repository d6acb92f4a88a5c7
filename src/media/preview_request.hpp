#pragma once
// The diff view's preview request: which diff, which of its sides and what to build,
// and the command body that answers it.

#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "git/diff/request.hpp"
#include "media/preview.hpp"

namespace vorn::media::preview {

struct PreviewRequest {
  git::diff::DiffRequest diff;  // its ignoreWhitespace is not used
  Which which = Which::newSide;
  PreviewKind kind = PreviewKind::image;
};

// From an object with "diff", "which" and "kind" (other keys ignored) or an array of the
// three in that order; a missing field or a name outside the lists fails.
std::expected<PreviewRequest, std::string> preview_request_from_json(const nlohmann::json& value);
// For the command layer's argument reader; the failure is thrown as std::invalid_argument.
void from_json(const nlohmann::json& value, PreviewRequest& request);

// get_preview's check of the request's paths, made before the repository is opened.
Status check_request(const PreviewRequest& request);
// The body of get_preview, on the repository opened after the check.
Result<Preview> get_preview(const git::RepositoryPtr& repo, const PreviewRequest& request);

}  // namespace vorn::media::preview
