#pragma once
// Running AI operations around a change of profiles, includes, rules or groups: a
// snapshot of each AI job with the tool its repository resolved to before the change,
// and a re-check afterwards that cancels the jobs whose repository now resolves to
// another tool, to none, or not at all.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/identity/identity.hpp"
#include "git/run/net_ops.hpp"
#include "profiles/profiles.hpp"

namespace vorn::settings {
class Store;
}

namespace vorn::profiles {

// The tag an AI job is registered with in `net`: true for Copilot CLI, false for
// Claude Code.
bool ai_tag(AiProvider provider);
// The tool a tag stands for.
AiProvider tag_provider(bool tag);

// The AI choice that applies to the repository now (settings, profiles and its
// identity, repairing its group include when it is not busy). `removed` are profiles
// just taken off the list: an include of one is still recognised, so that the repair
// can take it out.
Result<git::identity::AiChoice> repo_resolution(settings::Store& store, RepoLocks& locks, std::string_view path,
                                                const std::vector<Profile>& removed = {});

using AiOpSnapshot = std::vector<std::pair<git::OpKey, git::identity::AiChoice>>;

AiOpSnapshot take_ai_op_snapshot(settings::Store& store, RepoLocks& locks, const git::NetOps& net);
void recheck_ai_ops(settings::Store& store, RepoLocks& locks, git::NetOps& net, const AiOpSnapshot& before,
                    const std::vector<Profile>& removed = {});

// Whether a running AI job is to be cancelled: `now` is the repository's choice (none
// when it could not be resolved), `running` the job's tag, `before` the choice in the
// snapshot taken before the change.
bool ai_op_stale(std::optional<git::identity::AiChoice> now, std::optional<bool> running,
                 std::optional<git::identity::AiChoice> before);

}  // namespace vorn::profiles
