#pragma once
// Corrected commit dates, read straight from the commit-graph files' "GDA2" and
// "GDO2" chunks, and the generation key of a commit-graph position.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include "graph/commit_graph.hpp"

namespace vorn::graph::corrected_dates {

// The key of a commit outside the commit graph: no key known.
inline constexpr std::uint64_t unknown_key = std::numeric_limits<std::uint64_t>::max();

// Exactly `count` bytes at `offset` of an open file whose length is known; nothing
// when the range overflows or runs past the length, or the read comes up short. A
// zero count inside the file gives an empty buffer. Positioned reads: the file's own
// position is left alone.
std::optional<std::vector<unsigned char>> read_range(int fd, std::uint64_t length, std::uint64_t offset,
                                                     std::uint64_t count);
// The same into `count` bytes the caller provides; false where read_range gives nothing.
bool read_range_into(int fd, std::uint64_t length, std::uint64_t offset, std::uint64_t count, unsigned char* out);

// The corrected-date chunks of one commit-graph file, as read.
struct GenerationData {
  std::vector<unsigned char> offsets;   // "GDA2": 4 bytes per commit, big-endian
  std::vector<unsigned char> overflow;  // "GDO2": 8 bytes per entry, big-endian; empty when absent
  std::uint32_t base = 0;               // position of the file's first commit
};
using GenerationList = std::vector<GenerationData>;

// The generation data of every file of the open commit graph, first file first; all
// or nothing: a file without "GDA2", a defect in one, or files that are not the ones
// the graph was opened from (replaced since) give nothing.
std::optional<GenerationList> read_generation_data(const std::filesystem::path& objects_folder,
                                                   const commit_graph::CommitGraph& graph);

// The corrected-date offset of a position; an entry outside its chunk counts as 0.
std::uint64_t offset_at(const GenerationList& data, std::uint32_t position);

// The generation key of a position: its corrected date (commit time plus offset,
// saturating) when generation data are loaded, else its generation number.
std::uint64_t key_of(const commit_graph::CommitRecord& record, const GenerationList* data, std::uint32_t position);

}  // namespace vorn::graph::corrected_dates
