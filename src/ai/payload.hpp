#pragma once
// What an AI tool reads about changes: the changed files between two revisions, each
// with its diff text or a stat line that says why the text is missing, the size gate
// that keeps a payload within 400,000 bytes, and the three whole layouts (a commit
// range, one commit, a squash) with the two commit-id steps they need.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/units/records.hpp"

namespace vorn::ai::payload {

// One changed file in git's diff order: after diff() and every fit() it holds either
// a text and no note, or a note and no text.
using PayloadFile = git::units::FileStat;

// A payload and the path of every changed file, those the size gate left out included.
struct ChangePayload {
  std::string text;
  std::vector<std::string> paths;
};

inline constexpr std::size_t kFileTextLimit = 100'000;
inline constexpr std::size_t kPayloadLimit = 400'000;
inline constexpr std::size_t kRemovalReserve = 64;
inline constexpr std::size_t kStreamBudget = 1'000'000;
inline constexpr std::size_t kStreamLineCap = 100'001;
inline constexpr std::size_t kRangeCommits = 50;
inline constexpr std::size_t kLineChars = 200;
inline constexpr std::size_t kMessageBytes = 2000;
inline constexpr std::size_t kSquashMessageBudget = 100'000;

// The files that differ between the revisions (git's own words, such as two commit
// ids or "--cached" and a base), classified, each with its section of the -U3 diff.
// A streamed read holds at most about a million bytes of text and stops git there;
// the files it did not reach are "large".
Result<std::vector<PayloadFile>> diff(const std::filesystem::path& repo, const std::vector<std::string>& revisions,
                                      bool streamed);

// The file's diff text, or its "stat:" line when the text was left out.
void write_file_stat(const PayloadFile& file, std::string& out);

// Drops texts, longest first, and then whole files from the end until the payload of
// `before` bytes and the files fits; answers how many files were removed.
std::size_t fit(std::vector<PayloadFile>& files, std::size_t before);

// "Changes:\n", the files that fit and a count of the removed ones.
void write_changes(std::string& out, std::vector<PayloadFile>& files);

// A branch's commits (label, up to 50 subjects) and its changes from base to tip;
// `nothingToReview` when the range changes no file.
Result<ChangePayload> branch(const std::filesystem::path& repo, std::string_view label, std::string_view base,
                             std::string_view tip);

// The repository context, the commit's message and its changes against its parent.
Result<ChangePayload> commit(const std::filesystem::path& repo, std::string_view sha);

// The repository context, the squashed commits' messages (oldest first, within a
// budget) and the squash result's changes.
Result<std::string> squash(const std::filesystem::path& repo, const std::vector<std::string>& shas,
                           std::string_view squashed);

// The commit's first parent, or the empty tree for a root commit.
Result<std::string> parent_or_empty_tree(const std::filesystem::path& repo, std::string_view sha);

// The full id of a commit sent as 40 or 64 hexadecimal digits; `malformedSha` for
// another shape, `noSuchCommit` when git cannot name such a commit.
Result<std::string> resolve_commit(const std::filesystem::path& repo, std::string_view sha);

// Cuts streamed output into lines at "\n" (the newline dropped), keeping at most
// `cap` bytes of each; a last line without a newline comes from finish().
class LineSplitter {
 public:
  using Sink = std::function<bool(std::string_view line)>;
  explicit LineSplitter(std::size_t cap) : cap_(cap) {}
  // False once the sink asked to stop.
  bool feed(std::string_view chunk, const Sink& sink);
  bool finish(const Sink& sink);

 private:
  std::size_t cap_;
  std::string line_;
  bool pending_ = false;
};

}  // namespace vorn::ai::payload
