#pragma once
// Creating and deleting local tags under the repository's lock, and pushing one to a
// remote. Names, conflicts and the target are checked in-process; git writes.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/net/context.hpp"
#include "git/ops/ops.hpp"
#include "git/store/locked.hpp"

struct git_repository;

namespace vorn::git::tags {

struct CreateTagRequest {
  std::string name;                    // without "refs/tags/"
  std::string at;                      // a full ref name or a commit id
  std::optional<std::string> message;  // blank or none: a lightweight tag
  bool operator==(const CreateTagRequest&) const = default;
};
void from_json(const nlohmann::json& value, CreateTagRequest& request);

// `tagExists` when "refs/tags/<name>" exists, a tag stands at a leading part of the
// name ("a" for "a/b"), or tags exist below it ("a/b" for "a"); `repoRead` when a
// lookup fails.
Status check_tag_free(git_repository* repo, const std::string& name);

// A malformed target is refused before the lock is waited for.
Status check_create_tag(const CreateTagRequest& request);
Result<ops::OpResult> create_tag(const LockedRepo& repo, const CreateTagRequest& request);
Result<ops::OpResult> delete_tag(const LockedRepo& repo, const std::string& name);

// Pushes refs/tags/<name> under the same name to the configured remote, registered as
// the repository's network operation. Refused before git runs: an unknown remote, a
// name beginning with '-' (`unusableTagName`), one that makes no valid ref
// (`malformedRevision`) and a tag missing here (`noSuchTag`). The remote holding
// another tag of that name is `tagExists`.
// Given the repository opened, which stays open until the push ends.
Status push_tag(const net::NetContext& context, const std::string& path, RepositoryPtr repo, const std::string& remote,
                const std::string& name);

}  // namespace vorn::git::tags
