/*
 * Turns a prompt's target into the JSON the user interface reads: an object with the single key
 * "clone" or "repo", or null when there is neither.
 */
#include "askpass/target.hpp"

#include <nlohmann/json.hpp>

namespace vorn::askpass {

std::string_view repo_op_name(RepoOp op) {
  switch (op) {
    case RepoOp::fetch: return "fetch";
    case RepoOp::push: return "push";
    case RepoOp::pushTag: return "pushTag";
    case RepoOp::deleteRemoteBranch: return "deleteRemoteBranch";
    case RepoOp::deleteRemoteTag: return "deleteRemoteTag";
    case RepoOp::clone: return "clone";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new operation lacks a name.
  return "fetch";
}

// A clone target has no repository folder yet, so it gives nothing, like an empty target.
std::optional<std::string> PromptTarget::repo_folder() const {
  if (const auto* repo = std::get_if<RepoTarget>(&value)) return repo->path;
  return std::nullopt;
}

void to_json(nlohmann::ordered_json& j, const PromptTarget& target) {
  if (const auto* clone = std::get_if<CloneTarget>(&target.value)) {
    nlohmann::ordered_json inner;
    inner["id"] = clone->id;
    inner["name"] = clone->name;
    j = nlohmann::ordered_json::object();
    j["clone"] = std::move(inner);
  } else if (const auto* repo = std::get_if<RepoTarget>(&target.value)) {
    nlohmann::ordered_json inner;
    inner["path"] = repo->path;
    inner["op"] = repo_op_name(repo->op);
    j = nlohmann::ordered_json::object();
    j["repo"] = std::move(inner);
  } else {
    j = nullptr;
  }
}

}  // namespace vorn::askpass
