#pragma once
// The files git and the Git library read refs from, looked at before either opens them:
// both open a ref file without asking what it is, and a FIFO in its place holds the
// reader, and with it the command, for ever.

#include <filesystem>
#include <optional>
#include <string>

namespace vorn::git::ref_files {

// The first ref file of the repository that is neither a regular file, a folder nor a
// link to one of them or to nothing (a FIFO, a socket, a device), as "<path>: not a
// regular file"; none when all of them are. Looked at: the git folder's pseudo-refs
// (HEAD, ORIG_HEAD, MERGE_HEAD, ...: its names in capitals), its "refs" and "logs"
// trees and the state folders of a rebase or a cherry-pick in progress, and the common
// folder's "packed-refs" and its "refs" and "logs" trees. The trees are walked on a
// stack of their own with one folder open at a time, however deep they nest.
std::optional<std::string> refusal(const std::filesystem::path& git_dir, const std::filesystem::path& common_dir);

}  // namespace vorn::git::ref_files
