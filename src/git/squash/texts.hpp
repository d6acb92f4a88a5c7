#pragma once
// The texts of commits stored in another encoding, read through git in UTF-8, and the
// git version gate of the in-memory merges.

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "git/store/oid.hpp"
#include "git/squash/commit_record.hpp"

namespace vorn::git::squash {

struct CommitText {
  std::string name;     // author name as %an prints it
  std::string email;    // author e-mail as %ae prints it
  std::string message;  // %B, untrimmed
  bool operator==(const CommitText&) const = default;
};

struct ObjectIdHash {
  std::size_t operator()(const ObjectId& id) const noexcept;
};
using CommitTexts = std::unordered_map<ObjectId, CommitText, ObjectIdHash>;

// An encoding header other than "utf8" or "utf-8" (ASCII case ignored).
bool is_foreign_encoded(const CommitRecord& record);

// One "log --stdin --no-walk=unsorted" run for all ids, in UTF-8; no git run for none.
// Text that is no UTF-8, an id not asked or printed twice, or one missing refuses with
// `unconvertibleEncoding`.
Result<CommitTexts> read_commit_texts(const std::filesystem::path& dir, const std::vector<ObjectId>& ids);
// The reading of git's output, for tests.
Result<CommitTexts> parse_commit_texts(std::string_view output, const std::vector<ObjectId>& ids);

// git 2.40 or later; `gitMissing` when git gives no version.
Result<bool> git_is_new_enough();

// The canonical form of an absolute path; none for a relative one or a failure.
std::optional<std::filesystem::path> canonical_repo_path(std::string_view path);

}  // namespace vorn::git::squash
