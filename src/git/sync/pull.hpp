#pragma once
// Bringing the checked-out branch up to date with its upstream without contacting the
// remote: fast-forward when possible, else merge, rebase or reset as the request
// allows, or change nothing and ask.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/store/locked.hpp"
#include "git/run/cli.hpp"
#include "git/branch/pull_result.hpp"

namespace vorn::git::ops {

// What to do when the branch and its upstream have diverged.
enum class PullMode : std::uint8_t { fastForward, merge, rebase };

struct PullRequest {
  PullMode mode = PullMode::fastForward;
  bool stash = false;
  bool allow_rewritten = false;  // merge also when the upstream's history was rewritten
  bool operator==(const PullRequest&) const = default;
};
// Reads {"mode", "stash", "allowRewritten"} (all required, other keys ignored) or the
// three in that order; failures throw std::invalid_argument.
void from_json(const nlohmann::json& value, PullRequest& request);

// Under the repository's lock. The caller refreshes the library's tracking figures
// after success.
Result<PullResult> pull(const LockedRepo& locked, const PullRequest& request);

// The changing steps of a pull, each inside the automatic stash labelled "pull";
// each answers the stash left in the list, if any.
Result<std::optional<std::string>> ff_merge(const std::filesystem::path& folder, bool stash, const std::string& upstream_hex);
Result<std::optional<std::string>> reset_keep(const std::filesystem::path& folder, bool stash,
                                              const std::string& upstream_hex);
Result<std::optional<std::string>> merge_commit(const std::filesystem::path& folder, bool stash,
                                                const std::filesystem::path& git_folder, const cli::Args& args);

}  // namespace vorn::git::ops
