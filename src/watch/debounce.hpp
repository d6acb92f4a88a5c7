#pragma once
// The debounce thread of a watched repository: it classifies the changed paths the
// file-system watcher reports (references, index, work tree, or nothing), passes
// over what Git ignores unless Git tracks it, and emits one "repo-changed" per
// burst once the activity settles.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/store/handles.hpp"
#include "watch/channel.hpp"

namespace vorn::watch {

inline constexpr std::chrono::milliseconds quiet_time{250};
inline constexpr std::chrono::milliseconds longest_burst{1000};
inline constexpr std::uint32_t path_limit = 128;

enum class PathClass : std::uint8_t { nothing, refs, index, worktree };

struct Classified {
  PathClass path_class = PathClass::nothing;
  bool rebuild = false;
  bool operator==(const Classified&) const = default;
};

// A path relative to the repository's own git folder, and one relative to the git
// folder or to the common folder.
PathClass classify_git_dir_path(const std::filesystem::path& relative);
PathClass classify_git_path(const std::filesystem::path& relative);

// The relative part of `path` below `folder`, compared component by component;
// none when it does not lie there (the folder itself gives an empty path).
std::optional<std::filesystem::path> relative_under(const std::filesystem::path& path,
                                                    const std::filesystem::path& folder);

// What is ignored and what is tracked, as the thread last read it.
class IgnoreMatcher {
 public:
  // Answers whether a path relative to the work tree is excluded (as a folder or as
  // a file); none when the question fails. An empty query means no exclude rules.
  using Query = std::function<std::optional<bool>(std::string_view relative, bool as_folder)>;
  IgnoreMatcher(std::vector<std::string> index_paths, Query query);

 private:
  friend bool is_ignored(IgnoreMatcher& matcher, const std::filesystem::path& relative, bool as_folder);
  friend bool is_tracked(const IgnoreMatcher& matcher, const std::filesystem::path& relative, bool as_folder);
  std::vector<std::string> index_;  // sorted
  Query query_;
  std::filesystem::path last_ignored_;
  std::filesystem::path last_not_ignored_;
};

bool is_ignored(IgnoreMatcher& matcher, const std::filesystem::path& relative, bool as_folder);
bool is_tracked(const IgnoreMatcher& matcher, const std::filesystem::path& relative, bool as_folder);

// The matcher of the repository as it is now. The repository must outlive it.
IgnoreMatcher ignore_rules(const git::RepositoryPtr& repository);

// Classifies one changed path of a report of the given kind.
Classified classify(const WatchContext& context, IgnoreMatcher& matcher, const std::filesystem::path& path,
                    platform::FsReport::Item hint);

// The pending burst.
struct Burst {
  std::optional<Instant> first;
  Instant last{};
  bool refs = false;
  bool index = false;
  bool worktree = false;
  std::uint32_t counter = 0;
  bool rebuild = false;

  bool pending() const { return first.has_value(); }
  Instant deadline() const;
  // A relevant path of the class (not nothing) seen at `now`.
  void add(Classified classified, Instant now);
  // An error or lost reports: everything may have changed.
  void add_everything(Instant now);
};

// The thread's body; returns on Stop or when every sender is gone.
void run(WatchContext context);

}  // namespace vorn::watch
