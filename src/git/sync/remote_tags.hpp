#pragma once
// The tags a remote has, as opposed to the repository's own: listing them with git's
// ls-remote, and deleting one on the remote by pushing an empty source to it.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/net/context.hpp"
#include "git/store/handles.hpp"

namespace vorn::git::remotes {

// The user interface keeps a bounded, stable list per remote.
inline constexpr std::size_t remote_tag_limit = 1000;

struct TagNames {
  std::vector<std::string> tags;  // ascending byte order, at most remote_tag_limit
  bool truncated = false;         // the remote has more
  bool operator==(const TagNames&) const = default;
};

struct RemoteTags {
  std::string remote;  // as the request named it
  TagNames names;
};
// {"remote", "tags", "truncated"}.
void to_json(nlohmann::ordered_json& j, const RemoteTags& tags);

// The names after "refs/tags/" of ls-remote's lines ("<id>\t<ref>"), sorted by bytes
// (equal names keep their order), the first remote_tag_limit of them. Lines without a
// tab or naming another ref are skipped; a carriage return before a line feed goes.
TagNames parse_tag_lines(std::string_view text);

// Lists the remote's tags without any prompt, registered under the repository's
// remote-tags key for that remote, so it runs beside a fetch or push but not beside
// another listing of the same remote.
// Given the repository opened, which is released once the remote is found in it.
Result<RemoteTags> list_remote_tags(const net::NetContext& context, const std::string& path, RepositoryPtr repo,
                                    const std::string& remote);

// Deletes refs/tags/<name> on the remote with the tag push runner (the repository's
// network key): `unusableTagName` for a name that begins with "-", `malformedRevision`
// for one that makes no valid ref name.
Status delete_remote_tag(const net::NetContext& context, const std::string& path, RepositoryPtr repo,
                         const std::string& remote, const std::string& name);

}  // namespace vorn::git::remotes
