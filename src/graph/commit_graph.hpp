#pragma once
// Our reader of git's commit-graph files (the Git library offers no lookup into
// them): a single file objects/info/commit-graph, or a split chain listed in
// objects/info/commit-graphs/commit-graph-chain. It maps the files (a start touches
// only the pages its first rows need) and answers a commit's position, the id at a
// position, and a position's commit time, topological level and parents.
//
// The files are outside input: every check is made when a file is opened, and every
// lookup after that stays inside the chunks that were checked, whatever the bytes say
// by then: a file cut short or rewritten in place on disk later (a copy over it)
// changes what the mapping reads (io::MappedFile), never where. A file that fails a
// check means no commit graph at all, never an error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/mapped_file.hpp"
#include "git/store/oid.hpp"

namespace vorn::graph::commit_graph {

// Big-endian numbers as the files store them.
inline std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}
inline std::uint64_t be64(const unsigned char* p) { return std::uint64_t(be32(p)) << 32 | be32(p + 4); }

// A chunk id as the chunk table holds it: four letters read big-endian.
constexpr std::uint32_t chunk_id(const char (&name)[5]) {
  return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
         std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}

inline constexpr std::size_t header_size = 8;
inline constexpr std::size_t chunk_entry_size = 12;
inline constexpr std::size_t id_size = 20;

struct Header {
  unsigned chunk_count = 0;  // at least 1
  unsigned base_count = 0;   // layers below this one in a chain
};
// The 8 header bytes: "CGPH", version 1, hash version 1 (SHA-1), the chunk count and
// the number of base layers.
std::expected<Header, std::string> parse_header(std::span<const unsigned char> bytes);

struct Chunk {
  std::uint32_t id = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};
// The chunk table: count + 1 entries of 12 bytes (id, big-endian offset); a chunk
// ends where the next entry's offset begins. A chunk that ends before it starts, or
// beyond `limit`, fails the table.
std::expected<std::vector<Chunk>, std::string> parse_chunk_table(std::span<const unsigned char> table,
                                                                 unsigned count, std::uint64_t limit);
// The first of the chunks with the id, or none.
const Chunk* find_chunk(const std::vector<Chunk>& chunks, std::uint32_t id);

// The commit-graph files of an objects folder in the order the graph numbers their
// commits: "info/commit-graph" alone when it exists and is not a folder, else the
// layers that "info/commit-graphs/commit-graph-chain" names (UTF-8 text; trimmed lines, empty
// ones left out), whose names stand in `chain`. No files when neither can be read.
struct FileList {
  std::vector<std::filesystem::path> files;
  std::vector<std::string> chain;
};
FileList list_files(const std::filesystem::path& objects_folder);

// What the commit-data record of a position holds besides its parents.
struct CommitRecord {
  std::int64_t time = 0;          // the 34-bit commit time
  std::uint32_t generation = 0;   // git's topological level (or older generation number)
};

class CommitGraph {
 public:
  // The commit graph of an objects folder: the file "info/commit-graph" when it exists
  // and is not a folder, else the layers that "info/commit-graphs/commit-graph-chain"
  // names, first line first. Nothing when there is none or when any file is refused.
  // The files are mapped, or with Mode::read read into memory.
  static std::optional<CommitGraph> open(const std::filesystem::path& objects_folder,
                                         io::MappedFile::Mode mode = io::MappedFile::Mode::map);

  // The objects folder the graph was opened from.
  const std::filesystem::path& folder() const { return folder_; }
  // All commits of all files. Positions run through the files in chain order.
  std::uint32_t size() const { return size_; }
  // The commit count of each file, in chain order.
  std::vector<std::uint32_t> file_counts() const;
  // The files as they were opened, in chain order.
  std::vector<io::MappedFile::Identity> file_identities() const;
  std::optional<std::uint32_t> find(const git::ObjectId& id) const;
  // The id at a position below size().
  git::ObjectId id_at(std::uint32_t position) const;
  // Time and generation of a position below size().
  CommitRecord record(std::uint32_t position) const;
  // The same with the parents' positions in the commit's order (the list is cleared
  // first); a parent outside the commit's layers or a broken edge list is a failure.
  std::expected<CommitRecord, std::string> read(std::uint32_t position, std::vector<std::uint32_t>& parents) const;

 private:
  // The chunks of one file that the graph reads, inside its mapping.
  struct Layer {
    std::shared_ptr<const io::MappedFile> file;
    std::uint32_t base = 0;
    std::uint32_t count = 0;
    std::span<const unsigned char> fanout;
    std::span<const unsigned char> ids;
    std::span<const unsigned char> data;
    std::span<const unsigned char> edges;
  };
  static std::expected<Layer, std::string> load(const std::filesystem::path& file, unsigned index,
                                                std::span<const std::string> chain, std::uint32_t base,
                                                io::MappedFile::Mode mode);
  const Layer& layer_of(std::uint32_t position) const;

  std::filesystem::path folder_;
  std::vector<Layer> layers_;
  std::uint32_t size_ = 0;
};

}  // namespace vorn::graph::commit_graph
