#pragma once
// Which diff of one file the user interface asks for, and the reader of that request
// that get_diff, the hunk commands and the preview share.

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace vorn::git::diff {

struct UnstagedSide {
  bool operator==(const UnstagedSide&) const = default;
};
struct StagedSide {
  bool operator==(const StagedSide&) const = default;
};
struct CommitSide {
  std::string sha;
  bool operator==(const CommitSide&) const = default;
};
struct RangeSide {
  std::string from;
  std::string to;
  bool operator==(const RangeSide&) const = default;
};
// The work tree against the index, the index against HEAD, what one commit changed
// against its first parent, or the tree of `to` against the tree of `from`.
using DiffSide = std::variant<UnstagedSide, StagedSide, CommitSide, RangeSide>;

struct DiffRequest {
  std::string path;                    // relative to the work tree's top folder, '/' separated
  std::optional<std::string> old_path;  // a renamed or copied file's earlier path
  DiffSide side;
  bool ignore_whitespace = false;
  bool operator==(const DiffRequest&) const = default;
};

// Reads a request from an object (keys not listed are ignored) or from an array of
// the four values in field order. A missing key, a value of the wrong type or an
// unknown side kind fails with the reader's text.
std::expected<DiffRequest, std::string> request_from_json(const nlohmann::json& value);
std::expected<DiffSide, std::string> side_from_json(const nlohmann::json& value);

// For the command layer's argument reader: request_from_json(), its failure thrown as
// std::invalid_argument.
void from_json(const nlohmann::json& value, DiffRequest& request);

}  // namespace vorn::git::diff
