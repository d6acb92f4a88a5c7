#pragma once
// The per-repository tool commands: which tool a repository uses and why
// (`repo_ai`), the override that picks it (`set_ai_override`, which cancels AI jobs
// that would now use another tool) and each tool's permission to read the repository
// (`set_ai_allowed`, which also clears what that tool left in the explanation cache).

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/identity/identity.hpp"
#include "git/run/net_ops.hpp"
#include "settings/repo_ai.hpp"

namespace vorn::settings {
class Store;
}

namespace vorn::ai {

class ExplainCache;

// The "choice" argument: "claude", "copilot" or "none".
struct ChoiceArg {
  git::identity::AiChoice value = git::identity::AiChoice::claude;
};
void from_json(const nlohmann::json& json, ChoiceArg& choice);

// The "provider" argument: "claude" or "copilot", or an object with one of them as its
// only key and null as its value.
struct ProviderArg {
  AiProvider value = AiProvider::claude;
};
void from_json(const nlohmann::json& json, ProviderArg& provider);

// {"choice", "source", "login", "profile", "unknown"}.
nlohmann::ordered_json repo_ai_json(const settings::RepoAiEntry& entry);

// The body of `repo_ai`.
Result<settings::RepoAiEntry> repo_ai(settings::Store& store, RepoLocks& locks, std::string_view path);
// The body of `set_ai_override`; none removes the override.
Status set_ai_override(settings::Store& store, RepoLocks& locks, git::NetOps& net, std::string_view path,
                       std::optional<git::identity::AiChoice> choice);
// The body of `set_ai_allowed`.
Status set_ai_allowed(settings::Store& store, ExplainCache& cache, git::NetOps& net, std::string_view path,
                      AiProvider provider, bool allowed);

}  // namespace vorn::ai
