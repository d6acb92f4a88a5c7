#pragma once
// The commit source: every commit the graph meets is read from the commit graph when
// it is there (never as an object then), else from the object database, with the
// shallow list cutting history where the repository's own ends.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/store/handles.hpp"
#include "git/store/oid.hpp"
#include "git/objects/pack_reader.hpp"
#include "graph/commit_graph.hpp"
#include "graph/corrected_dates.hpp"

namespace vorn::graph {

// What reading a commit gives: its generation key and its commit time.
struct CommitStamp {
  std::uint64_t key = corrected_dates::unknown_key;
  std::int64_t time = 0;
  bool operator==(const CommitStamp&) const = default;
};

// One parent as the walk carries it; ordered by key, then id, then position (absent
// first).
struct ParentRef {
  std::uint64_t key = corrected_dates::unknown_key;
  git::ObjectId id;
  std::optional<std::uint32_t> position;
  auto operator<=>(const ParentRef&) const = default;
};

struct CommitSource {
  // What the source's copies share, read-only.
  struct Shared {
    std::filesystem::path objects_folder;
    std::optional<commit_graph::CommitGraph> graph;
    std::optional<corrected_dates::GenerationList> generation;
    std::vector<git::ObjectId> shallow;  // ascending
    // The packs mapped once for every copy; commits are read from them without the
    // library's locks and with one inflate state per copy.
    std::shared_ptr<const git::objects::PackSet> packs;
  };
  std::shared_ptr<const Shared> shared;
  git::OdbPtr odb;  // what the packs do not answer
  git::objects::PackReader reader;
  std::string buffer;

  const commit_graph::CommitGraph* graph() const { return shared->graph ? &*shared->graph : nullptr; }
  // A copy for another thread: an object-database handle, a pack reader and a buffer
  // of its own.
  Result<CommitSource> copy() const;
};

// The seconds of an author or committer line: the first field after the last '>', an
// optional sign and digits; 0 when they do not read as a number.
std::int64_t signature_seconds(std::string_view line);

// A source over an objects folder with its own object-database handle. With a commit
// graph its generation data are read too (none when they are unusable); the shallow
// ids are sorted here.
Result<CommitSource> open_source(const std::filesystem::path& objects_folder,
                                 std::optional<commit_graph::CommitGraph> graph, std::vector<git::ObjectId> shallow);

// The repository's commit graph when its configuration lets one be used and a usable
// one is there (core.commitGraph; a refused file is no graph). Without a file of the
// repository's own, the one the program wrote for it in `own_objects` (the objects
// folder of its shadow, see commit_graph::write) when there is one; a refused one is
// removed.
std::optional<commit_graph::CommitGraph> open_commit_graph(git_repository& repo,
                                                           const std::filesystem::path& own_objects = {});

namespace corrected_dates {

// Reads one commit: its key and time, and its parents (in its own order, duplicates
// kept) into `parents`, cleared first. A known position spares the lookup by id.
// `repoRead` when the commit can be read neither from the graph nor as an object.
Result<CommitStamp> compute(CommitSource& source, const git::ObjectId& id, std::optional<std::uint32_t> position,
                            std::vector<ParentRef>& parents);

}  // namespace corrected_dates

}  // namespace vorn::graph
