#pragma once
// Writing one choice per conflict region back into the file and staging it.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/conflicts/conflict.hpp"
#include "git/status/status.hpp"
#include "git/store/locked.hpp"

namespace vorn::conflict {

struct RegionChoice {
  enum class Kind { ours, theirs, both, text };
  Kind kind = Kind::ours;
  std::string text;  // for `text` only
  bool operator==(const RegionChoice&) const = default;
};

struct ResolveRegionsRequest {
  std::string file;
  std::string fingerprint;
  std::vector<RegionChoice> choices;
  bool operator==(const ResolveRegionsRequest&) const = default;
};

// An object tagged by "kind": "ours", "theirs", "both", or "text" with "text".
std::expected<RegionChoice, std::string> region_choice_from_json(const nlohmann::json& value);
// An object with "file", "fingerprint" and "choices", or an array of the three.
std::expected<ResolveRegionsRequest, std::string> resolve_request_from_json(const nlohmann::json& value);
// For the command layer's argument reader: the failure thrown as std::invalid_argument.
void from_json(const nlohmann::json& value, ResolveRegionsRequest& request);

// The merged file: common text as it stood, each region replaced by its choice. A
// "text" choice takes the file's line-end style and a final line end; the last
// region keeps or drops the file's final line end as the chosen side's blob does.
Result<std::string> compose_merged(const Segments& segments, const std::vector<RegionChoice>& choices, bool crlf,
                                   bool ours_ends_with_newline, bool theirs_ends_with_newline);

// Re-reads the file of the repository opened under its lock, refuses when it is no
// longer what the fingerprint names, writes the merged text and stages it. The
// command checks the file's path (paths::check_relative) before it waits for the lock.
Result<git::RepoStatus> resolve_regions(git::LockedRepo repo, const ResolveRegionsRequest& req);

}  // namespace vorn::conflict
