#pragma once
// AI suggestions for the regions of one conflicted file: the file read and cut into
// regions, the asked regions rendered for the tool with their labels and context, the
// tool run as the repository's AI job, and its answer checked strictly (every asked
// region once, no stray marker line) before any suggestion is handed back.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai/regions.hpp"
#include "ai/runner.hpp"
#include "ai/tools.hpp"
#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/run/net_ops.hpp"
#include "git/store/repo.hpp"

namespace vorn::ai::resolve {

struct AiResolveRequest {
  std::string file;
  std::optional<std::vector<std::uint32_t>> regions;  // none: every region
};
// {"file", "regions"}; "regions" may be absent or null. Throws std::invalid_argument
// (std::out_of_range for a number outside 32 bits) when it does not fit.
void from_json(const nlohmann::json& value, AiResolveRequest& request);

struct RegionSuggestion {
  std::uint32_t index = 0;
  std::string text;
  std::string explanation;
  bool operator==(const RegionSuggestion&) const = default;
};
void to_json(nlohmann::ordered_json& j, const RegionSuggestion& suggestion);

struct AiResolveResult {
  std::string file;
  std::string fingerprint;
  std::vector<RegionSuggestion> suggestions;
};
// {"file", "fingerprint", "suggestions"}
void to_json(nlohmann::ordered_json& j, const AiResolveResult& result);

// The tool's reply.
struct Resolution {
  std::uint32_t index = 0;
  std::string text;
  std::string explanation;
};
struct Answer {
  std::vector<Resolution> resolutions;
};
// {"resolutions": [{"index", "text", "explanation"}, ...]} (or the array forms);
// throws when it does not fit.
void from_json(const nlohmann::json& value, Answer& answer);

extern const AiTask RESOLVE_TASK;

inline constexpr std::size_t max_regions = 50;
inline constexpr std::size_t max_side_bytes = 40'000;
inline constexpr std::size_t max_payload_bytes = 300'000;

// The asked regions in ascending order (repeats collapse); `regionChoicesMismatch`
// when none is asked or one is not a region of the file.
Result<std::vector<regions::RegionContext>> select_regions(const std::vector<regions::RegionContext>& all,
                                                           const std::optional<std::vector<std::uint32_t>>& asked);

// The answer against the selected regions: each asked index exactly once and no text
// with a marker line that none of its region's sides holds (else `aiFailed`).
Result<std::vector<RegionSuggestion>> check_answer(const Answer& answer,
                                                   std::span<const regions::RegionContext> selected,
                                                   AiProvider tool);

// The command's body; `open` hands over the repository once the regions are chosen.
Result<AiResolveResult> ai_resolve(settings::Store& store, RepoLocks& locks, git::NetOps& net, Bins& bins,
                                   std::string_view path, const AiResolveRequest& request,
                                   const git::repo::OpenLater& open);

}  // namespace vorn::ai::resolve
