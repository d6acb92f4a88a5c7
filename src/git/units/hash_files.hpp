#pragma once
// The ids git gives work-tree files, from one `git hash-object --stdin-paths` run: the
// change units fingerprint removed files with it, and a planned commit writes the
// blobs of the whole files it stages.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "git/run/cli.hpp"

namespace vorn::git::units {

enum class WriteBlobs : bool { no, yes };

struct HashedFiles {
  // Each path's id, in the order given, when git hashed every one; none when it stopped
  // short (a file gone or not readable), for the caller to look at the files.
  std::optional<std::vector<std::string>> ids;
  cli::GitOutput run;  // git's run, for the failure of one that hashed them not all
};

// Paths relative to the folder, as git's quoting gives them on standard input.
Result<HashedFiles> hash_files(const std::filesystem::path& folder, const std::vector<std::string>& paths,
                               WriteBlobs write);

}  // namespace vorn::git::units
