/*
 * Pairs the settled state of a repository with what happened to the branch, and writes both as one
 * JSON object by extending the text of the OpResult.
 */
#include "git/branch/pull_result.hpp"

#include <array>

#include "base/json_text.hpp"

namespace vorn::git::ops {

std::string_view pull_outcome_name(PullOutcomeKind kind) {
  // Indexed by the enumerator's value, so a new kind needs its name at the same position.
  static constexpr std::array<std::string_view, 7> names = {"upToDate", "fastForwarded", "merged",     "rebased",
                                                            "reset",    "stopped",       "needsChoice"};
  return names[static_cast<std::size_t>(kind)];
}

std::string to_json_text(PullResult result) {
  std::string out = to_json_text(std::move(result.result));
  // Needs the inner text to end in its brace and hold at least one member, since a comma follows.
  out.pop_back();  // the closing brace of the OpResult's object
  out.append(",\"outcome\":{\"kind\":");
  json_text::append_string(out, pull_outcome_name(result.outcome.kind));
  if (result.outcome.kind == PullOutcomeKind::needsChoice) {
    out.append(result.outcome.rewritten ? ",\"rewritten\":true" : ",\"rewritten\":false");
    out.append(",\"local\":");
    json_text::append_number(out, result.outcome.local);
    out.append(",\"remote\":");
    json_text::append_number(out, result.outcome.remote);
  }
  // Closes the outcome and then the whole object, as in `"outcome":{"kind":"merged"}}`.
  out.append("}}");
  return out;
}

Result<PullResult> pull_result(const std::filesystem::path& folder, std::optional<std::string> kept,
                               PullOutcome outcome) {
  auto result = op_result_settled(folder, std::move(kept));
  if (!result) return std::unexpected(std::move(result.error()));
  return PullResult{std::move(*result), outcome};
}

}  // namespace vorn::git::ops
