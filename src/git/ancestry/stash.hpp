#pragma once
// The stashes of a repository, read from refs/stash and its reflog.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "git/store/oid.hpp"

struct git_repository;

namespace vorn::git::stash {

struct StashRecord {
  std::string message;                // the reflog message
  std::string summary;                // the part of the message the user wrote
  std::optional<std::string> branch;  // the branch the stash was made on; none on a detached HEAD
  std::int64_t time = 0;              // the stash commit's committer time, seconds since 1970
  ObjectId id;                        // the stash commit
  ObjectId base;                      // its first parent: the commit the stash was made on
  std::uint32_t index = 0;            // git's stash number, 0 for the newest
  bool operator==(const StashRecord&) const = default;
};

// One line of the stash reflog: the stash commit and the reflog message.
struct ReflogEntry {
  ObjectId id;
  std::string message;
};

// The stash reflog's entries, newest first, without reading any object. No refs/stash,
// or no reflog for it, gives none; an unreadable reflog fails with `io`, an unparsable
// line with `repoRead`.
Result<std::vector<ReflogEntry>> read_reflog(git_repository* repo);

// The stashes, newest first. No refs/stash, or no reflog for it, is no stash. An
// unreadable reflog fails with `io`; an unparsable reflog line or stash commit with
// `repoRead`.
Result<std::vector<StashRecord>> list(git_repository* repo);

}  // namespace vorn::git::stash
