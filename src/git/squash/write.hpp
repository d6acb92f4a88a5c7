#pragma once
// Writing the new commits of a squash, rewrite or rebase: unsigned straight into the
// object database with the committer git would use, or signed through git's
// "commit-tree -S" with the user's own signing set-up; and the guarded move of a branch.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/store/oid.hpp"
#include "git/squash/commit_record.hpp"

struct git_repository;

namespace vorn::git::squash {

struct CommitterIdent {
  std::string name;
  std::string email;
  std::int64_t time = 0;
  std::int32_t offset = 0;  // seconds east of UTC
};

// "commit.gpgsign" as git reads a boolean: only "true" signs; unset does not; a value
// that is no boolean is git's failure.
Result<bool> signing_wanted(const std::filesystem::path& dir);

// git var GIT_COMMITTER_IDENT, read once per operation; `repoRead` "unexpected
// committer identity" when it does not parse.
Result<CommitterIdent> committer_ident(const std::filesystem::path& dir);
// The parser, for tests.
std::optional<CommitterIdent> parse_committer_ident(std::string_view output);

// Sets the committer, drops the old signatures and writes the record signed or not.
Result<ObjectId> write_commit(git_repository* repo, const std::filesystem::path& dir, CommitRecord& record,
                              const CommitterIdent& committer, bool sign);

// git commit-tree -S with the author in the environment and the message on standard
// input; git's committer at the record's committer time, no encoding and no other headers.
Result<ObjectId> commit_tree_signed(const std::filesystem::path& dir, const CommitRecord& record);

// git update-ref -m message ref new old: moves the ref only while it still points at
// old; `branchMoved` when it no longer does or is gone.
Status move_ref(const std::filesystem::path& dir, std::string_view ref, std::string_view new_id,
                std::string_view old_id, std::string_view message);

}  // namespace vorn::git::squash
