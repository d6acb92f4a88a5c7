#pragma once
// Remotes as the repository's configuration holds them, read in-process (the names of
// every remote section, the raw values of one key of one remote), and the runner of
// git commands that name remotes and their URLs.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

struct git_config;

namespace vorn::git::remotes {

// Every value of `key` in every section [remote "<name>"], sections in configuration
// order, values in order of appearance, as raw bytes. Section and key match without
// regard to ASCII case, the remote name exactly. Empty when there is none.
std::vector<std::string> read_remotes(git_config* config, std::string_view name, std::string_view key);

// The subsection names of every remote section, each once, in order of first
// appearance, as raw bytes; also sections without a url (only "fetch", say). A
// configuration that cannot be iterated is `repoRead`.
Result<std::vector<std::string>> section_names(git_config* config);

// git -C folder args... with empty input. A failed exit is `remoteExists` when the
// command adds a remote ("remote add ...") that git says already exists, else git's
// failure: `repoBusy` for a held lock file, or `git` whose message shows "<url>" for
// every occurrence of each non-empty text of `hidden`.
Status run_remote_command(const std::filesystem::path& folder, const std::vector<std::string>& args,
                          const std::vector<std::string>& hidden);

}  // namespace vorn::git::remotes
