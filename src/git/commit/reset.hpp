#pragma once
// Moving the checked-out branch (or a detached HEAD) to a chosen commit with git's
// own "reset" in one of its three modes.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/store/locked.hpp"
#include "git/ops/ops.hpp"

namespace vorn::git::ops {

enum class ResetMode : std::uint8_t { soft, mixed, hard };

struct ResetRequest {
  std::string to;
  ResetMode mode = ResetMode::mixed;
  bool operator==(const ResetRequest&) const = default;
};
// Reads {"to", "mode"} (other keys ignored) or [to, mode]; a missing field, a wrong
// type or a mode other than "soft", "mixed", "hard" throws std::invalid_argument.
void from_json(const nlohmann::json& value, ResetRequest& request);

// The id must be 40 lower-case hexadecimal digits, told before the lock is waited for.
Status check_reset(const ResetRequest& req);
// Under the repository's lock: the repository idle and HEAD born; then
// git reset -q --<mode> <id>. No automatic stash.
Result<OpResult> reset(const LockedRepo& repo, const ResetRequest& req);

}  // namespace vorn::git::ops
