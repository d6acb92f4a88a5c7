#pragma once
// Ignore rules for files the user picked, added to the repository's top ".gitignore".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/store/locked.hpp"
#include "git/status/status.hpp"

namespace vorn::git::ignore {

enum class RuleKind : std::uint8_t { file, extension, folder };

struct IgnoreRule {
  RuleKind kind = RuleKind::file;
  std::string value;  // the path of a file or folder, or the extension
  bool operator==(const IgnoreRule&) const = default;
};

struct IgnoreRequest {
  std::vector<IgnoreRule> rules;
  bool untrack = false;  // tracked files the rules match leave the index instead of refusing
  bool operator==(const IgnoreRequest&) const = default;
};

// An object {"rules", "untrack"} (other keys ignored) or an array of the two; a rule is
// an object tagged by "kind": "file" and "folder" with "path", "extension" with "ext".
std::expected<IgnoreRequest, std::string> request_from_json(const nlohmann::json& value);
void from_json(const nlohmann::json& value, IgnoreRequest& request);

// No line break, and split at '/' no empty and no "." component.
bool is_valid_path(std::string_view path);
// '\' before each of *?[]\ and before a leading '!' or '#'.
std::string escape_pattern(std::string_view text);
// "/path", "*.ext" or "/path/", escaped, with trailing blanks kept as "\ "; refused
// `invalidIgnoreRule` for a path or extension that is not valid.
Result<std::string> rule_line(const IgnoreRule& rule);

// The rules checked before the lock is taken, as ignore_files reads them.
Status check_request(const IgnoreRequest& request);
// On the repository opened under its lock: refuses while an operation is paused or
// tracked files would be matched without consent, adds the lines that ".gitignore"
// lacks through ".gitignore.vorn-tmp", untracks the matched files and answers the
// status read under the lock.
Result<RepoStatus> ignore_files(const LockedRepo& repo, const IgnoreRequest& request);

}  // namespace vorn::git::ignore
