#pragma once
// The repository's remotes as its configuration names them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

struct git_repository;

namespace vorn::git::remotes {

// The subsection names of the configuration's "remote" sections, each once, in byte
// order; a remote without a URL counts too. An unreadable configuration is `repoRead`.
Result<std::vector<std::string>> configured_names(git_repository* repo);

// `noRemote` when the repository has no remote at all (also when no name is given);
// `unknownRemote` when a given name is not byte for byte one of them.
Status check_remote(git_repository* repo, const std::optional<std::string>& name);

}  // namespace vorn::git::remotes
