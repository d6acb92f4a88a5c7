#pragma once
// One hunk of a file's diff staged, unstaged or discarded: the diff is run again,
// checked against the fingerprint the user interface was shown, and the hunk cut out
// of the fresh text is applied by git.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/store/locked.hpp"
#include "git/diff/parse.hpp"
#include "git/diff/request.hpp"
#include "git/status/status.hpp"

namespace vorn::git::stage {

struct HunkRequest {
  diff::DiffRequest diff;
  std::string fingerprint;  // the FileDiff's fingerprint the user interface saw
  std::uint32_t hunk = 0;   // index into that FileDiff's hunks
  bool operator==(const HunkRequest&) const = default;
};

// An object with "diff", "fingerprint" and "hunk" (other keys ignored) or an array of
// the three; a missing key, a wrong type or a hunk outside 0..4294967295 fails.
std::expected<HunkRequest, std::string> hunk_request_from_json(const nlohmann::json& value);
// For the command layer's argument reader; a failure is thrown as std::invalid_argument.
void from_json(const nlohmann::json& value, HunkRequest& request);

enum class HunkAction : std::uint8_t { stage, unstage, discard };

// The request checked before the lock is taken: a diff read without whitespace is
// `whitespaceBlindDiff`, a side the action does not work on `wrongDiffSide`.
Status check_hunk(const HunkRequest& request, HunkAction action);
// On the repository opened under its lock: re-runs the diff, refuses `staleDiff` when
// its text no longer has the request's fingerprint, and applies the hunk (a whole new
// file for staging or discarding an untracked or intent-to-add file). Answers the
// status read under the lock.
Result<RepoStatus> apply_hunk(const LockedRepo& repo, const HunkRequest& request, HunkAction action);

// The file section's header of the hunk and the hunk's own bytes, as one patch that
// changes only the file's content under its new name; `repoRead` "malformed diff
// header" for a rename without a usable "+++ " name.
Result<std::string> hunk_patch(std::string_view text, const diff::ParsedHunk& hunk);

// The header without its "old mode " and "new mode " lines.
std::string header_without_modes(std::string_view header);

}  // namespace vorn::git::stage
