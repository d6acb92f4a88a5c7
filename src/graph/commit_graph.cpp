/*
 * Finds, checks and reads git's commit-graph files, either a single file or a chain of layers.
 * list_files names the files, and open loads them from the lowest layer up; load checks each
 * file's structure once, so that later reads can index straight into the mapped bytes. One layer
 * that fails refuses the whole graph. Commits are numbered by position across all layers: find
 * turns an id into a position, while id_at, record and read go from a position to the stored data.
 */
#include "graph/commit_graph.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/io.hpp"
#include "base/text.hpp"

namespace vorn::graph::commit_graph {

namespace {

// Marks an absent parent. Its top bit is clear, so it cannot be mistaken for an edge-list index in
// the second parent field.
constexpr std::uint32_t parent_none = 0x70000000;
constexpr std::uint32_t extra_edges = 0x80000000;  // second parent field: index into EDGE
constexpr std::uint32_t last_edge = 0x80000000;    // EDGE entry: the commit's last parent
constexpr std::size_t fanout_size = 256 * 4;
constexpr std::size_t data_size = id_size + 16;    // root tree, two parents, level and time
constexpr std::size_t checksum_size = 20;

}  // namespace

// The length is checked first because the fixed bytes after it are read directly. Hash version 1
// means SHA-1 ids. The result carries the chunk count and the number of base layers.
std::expected<Header, std::string> parse_header(std::span<const unsigned char> bytes) {
  if (bytes.size() < header_size) return std::unexpected("header too short");
  if (std::memcmp(bytes.data(), "CGPH", 4) != 0) return std::unexpected("not a commit-graph file");
  if (bytes[4] != 1) return std::unexpected("unknown commit-graph version");
  if (bytes[5] != 1) return std::unexpected("unknown commit-graph hash version");
  if (bytes[6] == 0) return std::unexpected("commit-graph has no chunks");
  return Header{bytes[6], bytes[7]};
}

// The table has one entry more than there are chunks: a chunk ends where the next entry starts,
// and the last entry gives only an end. Starts of 1000, 2024 and 2424 make two chunks of 1024 and
// 400 bytes.
std::expected<std::vector<Chunk>, std::string> parse_chunk_table(std::span<const unsigned char> table,
                                                                 unsigned count, std::uint64_t limit) {
  if (table.size() < (std::size_t(count) + 1) * chunk_entry_size) return std::unexpected("chunk table too short");
  std::vector<Chunk> chunks;
  chunks.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    const unsigned char* entry = table.data() + i * chunk_entry_size;
    const std::uint64_t start = be64(entry + 4);
    const std::uint64_t end = be64(entry + chunk_entry_size + 4);
    // Keeps the subtraction below from wrapping; as start is not above end, the limit bounds both.
    if (end < start || end > limit) return std::unexpected("chunk out of place");
    chunks.push_back(Chunk{be32(entry), start, end - start});
  }
  return chunks;
}

// The single file takes precedence over a chain. For a single file the chain stays empty;
// otherwise files and chain names match index by index.
FileList list_files(const std::filesystem::path& objects_folder) {
  const std::filesystem::path info = objects_folder / "info";
  std::error_code ec;
  const std::filesystem::path single = info / "commit-graph";
  if (std::filesystem::exists(single, ec) && !std::filesystem::is_directory(single, ec)) return {{single}, {}};
  const std::filesystem::path folder = info / "commit-graphs";
  auto text = io::read_regular_file((folder / "commit-graph-chain").c_str(), 1 << 20);
  // A chain file with invalid UTF-8 counts as no chain, since the comparison fails once a byte was
  // replaced.
  if (!text || text::utf8_lossy(*text) != *text) return {};
  FileList list;
  std::size_t start = 0;
  // A missing final newline is fine: in "ab\ncd" the second line ends at the text's size, 5, and
  // start becomes 6, which ends the loop. Blank lines are skipped.
  while (start <= text->size()) {
    const std::size_t end = std::min(text->find('\n', start), text->size());
    const std::string_view line = text::trim(std::string_view(*text).substr(start, end - start));
    if (!line.empty()) {
      list.chain.emplace_back(line);
      list.files.push_back(folder / ("graph-" + list.chain.back() + ".graph"));
    }
    start = end + 1;
  }
  return list;
}

// The first match wins if an id is repeated. The pointer goes into the caller's vector and lives
// only as long as that does.
const Chunk* find_chunk(const std::vector<Chunk>& chunks, std::uint32_t id) {
  for (const Chunk& chunk : chunks)
    if (chunk.id == id) return &chunk;
  return nullptr;
}

// `index` is the number of layers below this one and `base` the sum of their commit counts, so
// layers must be loaded from the lowest up. Each size is checked before the bytes it covers are
// read.
std::expected<CommitGraph::Layer, std::string> CommitGraph::load(const std::filesystem::path& file,
                                                                 unsigned index,
                                                                 std::span<const std::string> chain,
                                                                 std::uint32_t base, io::MappedFile::Mode mode) {
  auto bytes = io::MappedFile::open(file, mode);
  if (!bytes) return std::unexpected("cannot read " + file.string());
  const std::uint64_t length = bytes->size();
  // The least a file can hold: header, one chunk entry, the closing entry and the checksum. This
  // also keeps the subtraction for `limit` from wrapping.
  if (length < header_size + 2 * chunk_entry_size + checksum_size) return std::unexpected("file too short");

  auto header = parse_header(*bytes->range(0, header_size));
  if (!header) return std::unexpected(header.error());
  if (header->base_count != index) return std::unexpected("wrong number of base layers");
  // The trailing checksum is not a chunk; the table must end before it.
  const std::uint64_t limit = length - checksum_size;
  const std::uint64_t table_size = (std::uint64_t(header->chunk_count) + 1) * chunk_entry_size;
  if (header_size + table_size > limit) return std::unexpected("chunk table too long");
  auto chunks = parse_chunk_table(*bytes->range(header_size, table_size), header->chunk_count, limit);
  if (!chunks) return std::unexpected(chunks.error());
  // Every chunk lies inside the file: the table's check bounds it by `limit`.
  const auto span_of = [&](const Chunk& chunk) { return *bytes->range(chunk.offset, chunk.size); };

  const Chunk* fanout = find_chunk(*chunks, chunk_id("OIDF"));
  const Chunk* ids = find_chunk(*chunks, chunk_id("OIDL"));
  const Chunk* data = find_chunk(*chunks, chunk_id("CDAT"));
  const Chunk* edges = find_chunk(*chunks, chunk_id("EDGE"));
  const Chunk* bases = find_chunk(*chunks, chunk_id("BASE"));
  if (!fanout || fanout->size != fanout_size) return std::unexpected("missing or mis-sized fan-out");
  Layer layer;
  layer.base = base;
  layer.fanout = span_of(*fanout);
  std::uint32_t previous = 0;
  // Entry i counts the ids whose first byte is at most i, so the values may not fall and the last
  // one is the number of commits.
  for (std::size_t i = 0; i < 256; ++i) {
    const std::uint32_t value = be32(layer.fanout.data() + 4 * i);
    if (value < previous) return std::unexpected("fan-out out of order");
    previous = value;
  }
  layer.count = previous;
  if (layer.count == 0) return std::unexpected("commit-graph file without commits");
  // Positions are 32 bits wide, so the sum is formed in 64 bits before it is compared.
  if (std::uint64_t(base) + layer.count > 0xFFFFFFFFu) return std::unexpected("too many commits");
  // The exact sizes here and below let id_at and record index by position without checks of their
  // own.
  if (!ids || ids->size != std::uint64_t(layer.count) * id_size)
    return std::unexpected("missing or mis-sized id list");
  if (!data || data->size != std::uint64_t(layer.count) * data_size)
    return std::unexpected("missing or mis-sized commit data");
  // An edge index has only 31 bits, as the top bit of the parent field marks it as one.
  if (edges && (edges->size % 4 != 0 || edges->size / 4 > 0x7FFFFFFFu)) return std::unexpected("mis-sized edge list");

  // A layer names the files below it; a chain whose files do not agree is not used.
  if (index > 0) {
    if (!bases || bases->size != std::uint64_t(index) * id_size) return std::unexpected("missing base layers");
    const auto named = span_of(*bases);
    for (unsigned i = 0; i < index; ++i) {
      auto expected = git::parse_sha(chain[i]);
      if (!expected || std::memcmp(named.data() + i * id_size, expected->bytes.data(), id_size) != 0)
        return std::unexpected("base layers do not match the chain");
    }
  } else if (bases && bases->size != 0) {
    return std::unexpected("unexpected base layers");
  }

  layer.ids = span_of(*ids);
  layer.data = span_of(*data);
  if (edges) layer.edges = span_of(*edges);
  // The layer's spans point into this mapping, so the layer has to own the file for as long as
  // they are read.
  layer.file = std::move(bytes);
  return layer;
}

std::optional<CommitGraph> CommitGraph::open(const std::filesystem::path& objects_folder, io::MappedFile::Mode mode) {
  const FileList list = list_files(objects_folder);
  if (list.files.empty()) return std::nullopt;
  // Names must be full ids, checked before a file is opened; load compares them with the ids in
  // the base list. A single file has no names and passes.
  for (const std::string& name : list.chain)
    if (!git::parse_sha(name)) return std::nullopt;
  CommitGraph graph;
  graph.folder_ = objects_folder;
  for (unsigned i = 0; i < list.files.size(); ++i) {
    // The size so far becomes the new layer's base: layers of 100 and 20 commits get bases 0 and
    // 100, and the size ends at 120.
    auto layer = load(list.files[i], i, list.chain, graph.size_, mode);
    if (!layer) return std::nullopt;
    graph.size_ += layer->count;
    graph.layers_.push_back(std::move(*layer));
  }
  return graph;
}

std::vector<std::uint32_t> CommitGraph::file_counts() const {
  std::vector<std::uint32_t> counts;
  for (const Layer& layer : layers_) counts.push_back(layer.count);
  return counts;
}

// Lowest layer first, in the same order as file_counts.
std::vector<io::MappedFile::Identity> CommitGraph::file_identities() const {
  std::vector<io::MappedFile::Identity> identities;
  for (const Layer& layer : layers_) identities.push_back(layer.file->identity());
  return identities;
}

// The fan-out narrows the binary search to ids sharing the first byte. With entries 5 for byte 1
// and 9 for byte 2, an id starting with byte 2 is sought in rows 5 to 8.
std::optional<std::uint32_t> CommitGraph::find(const git::ObjectId& id) const {
  const unsigned first = id.bytes[0];
  // Newest layer first, as git looks.
  for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
    // The fan-out was in order when the file was opened; a file changed in place
    // since must still not move the search outside the id list.
    std::uint32_t high = std::min(be32(layer->fanout.data() + 4 * first), layer->count);
    // Byte 0 has no entry before it, so its range starts at row 0.
    std::uint32_t low = std::min(first == 0 ? 0 : be32(layer->fanout.data() + 4 * (first - 1)), high);
    while (low < high) {
      const std::uint32_t middle = low + (high - low) / 2;
      const int order = std::memcmp(layer->ids.data() + std::size_t(middle) * id_size, id.bytes.data(), id_size);
      if (order == 0) return layer->base + middle;
      if (order < 0) low = middle + 1;
      else high = middle;
    }
  }
  return std::nullopt;
}

// The position must be below the graph's size. open returns no graph without layers, so the index
// below does not wrap.
const CommitGraph::Layer& CommitGraph::layer_of(std::uint32_t position) const {
  // Few layers: the last one whose base is not above the position.
  std::size_t i = layers_.size() - 1;
  while (i > 0 && layers_[i].base > position) --i;
  return layers_[i];
}

git::ObjectId CommitGraph::id_at(std::uint32_t position) const {
  const Layer& layer = layer_of(position);
  git::ObjectId id;
  std::memcpy(id.bytes.data(), layer.ids.data() + std::size_t(position - layer.base) * id_size, id_size);
  return id;
}

// The time has 34 bits: the low two bits of the first word stand above the second word, and the
// remaining 30 are the level. Words 13 and 5 give level 3 and time 4294967301.
CommitRecord CommitGraph::record(std::uint32_t position) const {
  const Layer& layer = layer_of(position);
  const unsigned char* data = layer.data.data() + std::size_t(position - layer.base) * data_size;
  const std::uint32_t high = be32(data + id_size + 8);
  const std::uint32_t low = be32(data + id_size + 12);
  return CommitRecord{std::int64_t(std::uint64_t(high & 3) << 32 | low), high >> 2};
}

// Parents come out in the commit's own order. After an error the list may hold those added before
// it, so it must not be used.
std::expected<CommitRecord, std::string> CommitGraph::read(std::uint32_t position,
                                                           std::vector<std::uint32_t>& parents) const {
  parents.clear();
  const Layer& layer = layer_of(position);
  const unsigned char* data = layer.data.data() + std::size_t(position - layer.base) * data_size;
  // A layer's parents lie in it or in the layers below it.
  const std::uint32_t end = layer.base + layer.count;
  const auto add = [&](std::uint32_t parent) -> bool {
    if (parent >= end) return false;
    parents.push_back(parent);
    return true;
  };
  const std::uint32_t first = be32(data + id_size);
  const std::uint32_t second = be32(data + id_size + 4);
  // Without a first parent the commit is a root, and the second field is not looked at.
  if (first != parent_none) {
    if (!add(first)) return std::unexpected("commit-graph parent out of range");
    // With more than two parents, the second field points into the edge list. A field of
    // 0x80000003 starts at entry 3; entries 7 and 0x80000009 there add parents 7 and 9, and the
    // top bit of the latter ends the list.
    if (second & extra_edges) {
      std::uint32_t edge = second & ~extra_edges;
      for (;;) {
        // Checked at each step, so a list without an end mark stops with an error at the chunk's
        // end. A file without an edge chunk has size 0 and fails at once.
        if (std::size_t(edge) >= layer.edges.size() / 4) return std::unexpected("commit-graph edge list out of range");
        const std::uint32_t value = be32(layer.edges.data() + std::size_t(edge) * 4);
        if (!add(value & ~last_edge)) return std::unexpected("commit-graph parent out of range");
        if (value & last_edge) break;
        ++edge;
      }
    } else if (second != parent_none) {
      if (!add(second)) return std::unexpected("commit-graph parent out of range");
    }
  }
  return record(position);
}

}  // namespace vorn::graph::commit_graph
