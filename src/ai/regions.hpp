#pragma once
// What the AI tool reads about a stopped operation's conflicts: the labels of the
// operation and its two sides, the header that names them and the file, and one block
// per conflict region with a few lines around it. The check of what the tool writes
// back for stray marker lines is `conflict::has_markers`.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "git/conflicts/conflict.hpp"
#include "git/status/paused.hpp"

struct git_repository;

namespace vorn::ai::regions {

struct ConflictLabels {
  std::string ours;
  std::string theirs;
  std::optional<std::string> stopped;  // the stopped commit's summary
  std::string operation;               // "merge", "rebase", "cherry-pick", "revert" or "none"
};

// One region prepared for the payload; its texts borrow from the parsed file.
struct RegionContext {
  std::string_view before;  // the plain segment right before, else empty
  std::string_view ours;
  std::string_view theirs;
  std::string_view after;  // the plain segment right after, else empty
  std::optional<std::string_view> base;
  std::uint32_t index = 0;
  std::uint32_t line = 0;
};

// Lines of context kept on each side of a region.
inline constexpr std::size_t context_lines = 20;

// The operation in progress and its sides; with none in progress the conflicts came
// from a stash. Never fails: what cannot be read falls back.
ConflictLabels conflict_labels(git_repository* repo);
// A branch by its name, a commit by its first 7 characters, "the patch", "the revert".
std::string side_label(const git::PausedSide& side);
// "Operation: ", "Ours: ", "Theirs: ", "File: " and, with a stopped commit,
// "Stopped commit: " lines.
std::string conflict_context(std::string_view file, const ConflictLabels& labels);
// One record per region of the parsed file, in file order.
std::vector<RegionContext> region_contexts(const conflict::Segments& segments);
// The header, then one block per region in the given order.
std::string render(std::string_view file, const ConflictLabels& labels, std::span<const RegionContext> regions);

}  // namespace vorn::ai::regions
