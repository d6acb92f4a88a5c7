#pragma once
// The answer of commands that bring a branch up to date with a remote branch: the
// operation's result and what happened.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/ops/ops.hpp"

namespace vorn::git::ops {

enum class PullOutcomeKind : std::uint8_t { upToDate, fastForwarded, merged, rebased, reset, stopped, needsChoice };
// "upToDate", "fastForwarded", ...
std::string_view pull_outcome_name(PullOutcomeKind kind);

struct PullOutcome {
  PullOutcomeKind kind = PullOutcomeKind::upToDate;
  // needsChoice only: whether the remote branch was rewritten, and the commits only
  // the local branch and only the remote branch have.
  bool rewritten = false;
  std::uint32_t local = 0;
  std::uint32_t remote = 0;

  static PullOutcome of(PullOutcomeKind kind) { return {kind}; }
  static PullOutcome needs_choice(bool rewritten, std::uint32_t local, std::uint32_t remote) {
    return {PullOutcomeKind::needsChoice, rewritten, local, remote};
  }
  bool operator==(const PullOutcome&) const = default;
};

struct PullResult {
  OpResult result;
  PullOutcome outcome;
};

// {"status", "head", "keptStash", "outcome": {"kind", ["rewritten", "local", "remote"]}}.
std::string to_json_text(PullResult result);

// op_result() of the folder with the kept stash, and the outcome.
Result<PullResult> pull_result(const std::filesystem::path& folder, std::optional<std::string> kept,
                               PullOutcome outcome);

}  // namespace vorn::git::ops
