#pragma once
// The checks and steps that keep a repository's remotes: whether a name may be a
// remote's, the remotes configured, clearing a remote's push URLs, and holding the
// repository and its work trees against network runs while a remote changes.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/run/net_ops.hpp"

struct git_repository;

namespace vorn::git::remotes {

// `invalidRemoteName` for an empty name, one that begins with "-", holds a control
// character (C0, DEL or C1), or does not make a valid ref name under "refs/remotes/".
Status check_remote_name(std::string_view name);

// The configured remotes' names, each once, in byte order, as UTF-8 text (invalid
// bytes replaced); a remote with only a "fetch" line counts too.
Result<std::vector<std::string>> remote_names(git_repository* repo);

// How many values `key` has for the remote in the repository's configuration as it
// was loaded when the repository was opened (read_remotes()).
Result<std::size_t> count_values(git_repository* repo, std::string_view name, std::string_view key);

// git config --unset-all remote.<name>.pushurl; a remote without push URLs is no error.
Status unset_push_url(const std::filesystem::path& folder, const std::string& name);

// The network registrations of a repository and every work tree of it; dropping the
// claim ends them all.
using NetworkClaim = std::vector<NetRegistration>;

// Registers the network key of the repository's canonical folder, then of each work
// tree's (missing, relative, unresolvable and repeated folders left out). `notARepo`
// for a folder that is not absolute or cannot be made canonical; the first refused
// registration (`repoBusy`, `cancelled`) ends those already made.
Result<NetworkClaim> claim_network(NetOps& net, const std::string& folder, git_repository* repo);

}  // namespace vorn::git::remotes
