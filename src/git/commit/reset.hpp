#pragma once
// Moving the checked-out branch (or a detached HEAD) to a chosen commit with git's
// own "reset" in one of its three modes.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/read/ops.hpp"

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

// Under the repository's lock: the id must be 40 lower-case hexadecimal digits, the
// repository idle and HEAD born; then git reset -q --<mode> <id>. No automatic stash.
Result<OpResult> reset(RepoLocks& locks, const std::string& path, const ResetRequest& req);

}  // namespace vorn::git::ops
