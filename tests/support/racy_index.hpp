#pragma once
// What a status after a command pays for: the tracked files that git cannot trust its
// index about, because the index file is not from a later second than the file times
// it recorded for them (git's "racily clean" entries, hashed again on every status).

#include <filesystem>
#include <string>
#include <vector>

namespace vorn::test {

// Those paths of the work tree, as `git ls-files --debug` lists the recorded times and
// the index file's own time says; empty when every entry can be trusted.
std::vector<std::string> racy_paths(const std::filesystem::path& work_tree);

// How many files the work tree tracks.
std::size_t tracked_count(const std::filesystem::path& work_tree);

}  // namespace vorn::test
