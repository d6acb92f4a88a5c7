#pragma once
// Setting chosen files, in the index and the work tree, to their content in a commit
// or in that commit's first parent; a file the source lacks is removed from both.
// Nothing is written or deleted through a link or an unexpected folder.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/store/locked.hpp"
#include "git/status/status.hpp"

namespace vorn::file_menu {

// "commit": the files as the commit has them; "parent": as its first parent has them.
enum class RestoreSource : std::uint8_t { commit, parent };

struct RestoreFilesRequest {
  std::vector<std::string> paths;  // repository-relative, '/' separated
  RestoreSource source = RestoreSource::commit;
  std::string sha;  // 40 lower-case hexadecimal digits, checked by the command
  bool operator==(const RestoreFilesRequest&) const = default;
};

// Reads the request from an object with the keys "paths", "source" and "sha" (others
// ignored) or from an array of the three values in that order. A missing key, a value
// of the wrong type or an unknown source fails with the reader's text.
std::expected<RestoreFilesRequest, std::string> restore_request_from_json(const nlohmann::json& value);
// For the command layer's argument reader: the failure thrown as std::invalid_argument.
void from_json(const nlohmann::json& value, RestoreFilesRequest& request);

// The request checked before the lock is taken: a malformed sha, then the paths as
// the staging commands check them.
Status check_restore_request(const RestoreFilesRequest& req);
// The command's body on the repository opened under its lock; answers the status
// read under the lock.
Result<git::RepoStatus> restore_files(const git::LockedRepo& repo, const RestoreFilesRequest& req);

}  // namespace vorn::file_menu
