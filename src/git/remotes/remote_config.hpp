#pragma once
// Remotes as the repository's configuration holds them, read in-process with one plain
// walk of its entries (git/store/config_walk.hpp): the names of every remote section,
// the remotes the library lists, the raw values of one key of one remote, a remote's
// fetch URL and a branch's upstream; and the runner of git commands that name remotes
// and their URLs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

struct git_config;
struct git_repository;

namespace vorn::git::remotes {

// Every value of `key` in every section [remote "<name>"], sections in configuration
// order, values in order of appearance, as raw bytes. Section and key match without
// regard to ASCII case, the remote name exactly. Empty when there is none.
std::vector<std::string> read_remotes(git_config* config, std::string_view name, std::string_view key);

// The subsection names of every remote section, each once, in order of first
// appearance, as raw bytes; also sections without a url (only "fetch", say). A
// configuration that cannot be iterated is `repoRead`.
Result<std::vector<std::string>> section_names(git_config* config);

// The remotes the library lists (git_remote_list): the subsection of every remote
// section with a "url" or "pushurl" line, each once, in byte order, as raw bytes. A
// configuration that cannot be iterated is `repoRead`.
Result<std::vector<std::string>> listed_names(git_config* config);
// The same from the repository's configuration as it stands.
Result<std::vector<std::string>> listed_names(git_repository* repo);

// The URL git fetches the remote from, as the library loads it (git_remote_lookup,
// git_remote_url): the remote's last non-empty "url" with git's "url.<base>.insteadOf"
// rewrite (the longest matching prefix, the first of equal ones, replaced by <base>).
// None when there is no such URL or the library would not load the remote (a name that
// makes no valid ref, a fetch or push line that is no refspec, a prune setting that is
// no boolean).
std::optional<std::string> fetch_url(git_config* config, std::string_view name);

// The remote-tracking ref of a local branch ("refs/heads/<name>") in the fetch
// direction, as the library derives it (git_branch_upstream_name): the branch's last
// "merge" through the first fetch refspec of its "remote" whose source matches it, or
// the "merge" itself for the remote ".". None without both entries, or when the remote
// would not load or no refspec matches.
std::optional<std::string> upstream_ref(git_config* config, std::string_view branch_ref);

// git -C folder args... with empty input. A failed exit is `remoteExists` when the
// command adds a remote ("remote add ...") that git says already exists, else git's
// failure: `repoBusy` for a held lock file, or `git` whose message shows "<url>" for
// every occurrence of each non-empty text of `hidden`.
Status run_remote_command(const std::filesystem::path& folder, const std::vector<std::string>& args,
                          const std::vector<std::string>& hidden);

}  // namespace vorn::git::remotes
