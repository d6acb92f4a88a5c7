#pragma once
// The numstat of a diff between revisions, counted by several git processes at once
// when the diff changes many files: git diffs one file after another, and the count
// needs every file's diff, so a large range is counted in shares of its files.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/run/cli.hpp"
#include "git/units/records.hpp"

namespace vorn::git::units {

// One changed file of a raw listing: its status letter and its path on the new side
// (the old side's path for a deletion), with the old path of a rename or a copy, as
// the bytes git wrote.
struct RawEntry {
  char status = 0;
  std::string path;
  std::string old_path;
};

// The entries of `git diff --raw -z` output, in its order; none when it is not such output.
std::optional<std::vector<RawEntry>> parse_raw(std::string_view output);

// How a range's files are shared between the counting runs.
struct NumstatShares {
  // Each share's paths, in the listing's order; one share that names no path means a
  // single run over the whole diff.
  std::vector<std::vector<std::string>> shares;
};

// Deletions, additions, renames and copies stay in one share when the diff has both
// deleted and added files, so that rename detection sees the same candidates as a run
// over the whole diff; the other files are dealt out to at most `runs` shares of at
// least `least` files each.
NumstatShares share_files(const std::vector<RawEntry>& entries, unsigned runs, std::size_t least);

// `diff_args` is a `git diff` command line with its revisions and options, without an
// output format. `listed` is called, on this thread, with each changed file's path (as
// the numstat will name it, in its order) once they are known and before the counts
// are, so that work which needs only the paths can run beside the counting; it is not
// called when nothing changed or when the listing could not be read. The answer is
// the numstat a single `git diff --numstat -z` run gives, and its errors.
Result<std::vector<FileStat>> range_numstat(const std::filesystem::path& folder, const cli::Args& diff_args,
                                            const std::function<void(const std::vector<std::string>&)>& listed);

}  // namespace vorn::git::units
