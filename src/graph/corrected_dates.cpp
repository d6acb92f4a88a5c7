/*
 * Copies the corrected-date chunks of the open graph's files into memory and builds a position's
 * generation key from them. read_generation_data goes through the files in chain order and hands
 * each the running base, the number of commits in the files before it, so the list ends up sorted
 * by base. offset_at relies on that order for its binary search, and key_of adds the offset it
 * finds to the commit time. One refused file drops the whole list, so corrected dates cover the
 * full graph or none of it.
 */
#include "graph/corrected_dates.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/mapped_file.hpp"

namespace vorn::graph::corrected_dates {

using commit_graph::be32;
using commit_graph::be64;
using commit_graph::chunk_id;

// The range check subtracts instead of adding, so huge values cannot wrap: with length 100, offset
// 90 and count 20, 20 > 10 refuses the range.
bool read_range_into(int fd, std::uint64_t length, std::uint64_t offset, std::uint64_t count, unsigned char* out) {
  if (offset > length || count > length - offset) return false;
  std::uint64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, out + done, count - done, off_t(offset + done));
    // A signal can interrupt the read before any byte arrives; that is no failure, so the same
    // range is tried again.
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the file ends before the length the caller gave; without this return the
    // loop would never finish.
    if (n <= 0) return false;
    done += std::uint64_t(n);
  }
  return true;
}

std::optional<std::vector<unsigned char>> read_range(int fd, std::uint64_t length, std::uint64_t offset,
                                                     std::uint64_t count) {
  // Checked here as well as in read_range_into, so that an absurd count is refused before the
  // buffer is allocated.
  if (offset > length || count > length - offset) return std::nullopt;
  std::vector<unsigned char> bytes(count);
  if (!read_range_into(fd, length, offset, count, bytes.data())) return std::nullopt;
  return bytes;
}

namespace {

// One file's chunks, checked against the open graph at its place in the chain. The
// file is mapped: only the pages of the chunks read here are loaded. The graph maps
// its files too, so a file changed in place since the graph opened it (a copy over
// it) would make the graph's ids agree with it: such a file is not the graph's.
std::optional<GenerationData> read_layer_dates(const std::filesystem::path& file, const commit_graph::CommitGraph& graph,
                                               std::uint32_t base, const io::MappedFile::Identity& opened) {
  const auto bytes = io::MappedFile::open(file);
  if (!bytes || !(bytes->identity() == opened)) return std::nullopt;
  auto header_bytes = bytes->range(0, commit_graph::header_size);
  if (!header_bytes) return std::nullopt;
  auto header = commit_graph::parse_header(*header_bytes);
  if (!header) return std::nullopt;
  // The count is widened before the sum and the product; 5 chunks take 6 entries, 72 bytes after
  // the header.
  auto table = bytes->range(commit_graph::header_size,
                            (std::uint64_t(header->chunk_count) + 1) * commit_graph::chunk_entry_size);
  if (!table) return std::nullopt;
  auto chunks = commit_graph::parse_chunk_table(*table, header->chunk_count, bytes->size());
  if (!chunks) return std::nullopt;
  // The table's check keeps every chunk inside the file.
  const auto span_of = [&](const commit_graph::Chunk& chunk) { return *bytes->range(chunk.offset, chunk.size); };

  const auto* fanout = commit_graph::find_chunk(*chunks, chunk_id("OIDF"));
  if (!fanout) return std::nullopt;
  // The fan-out has 256 entries of 4 bytes; the last one, at 255 * 4 = 1020, holds the number of
  // commits in the file.
  auto last = bytes->range(fanout->offset + 1020, 4);
  if (!last) return std::nullopt;
  const std::uint32_t count = be32(last->data());
  // An empty layer is refused since the id check needs a first and a last id. The sum is tested in
  // 64 bits first, so base + count cannot wrap afterwards.
  if (count == 0 || std::uint64_t(base) + count > 0xFFFFFFFFu || graph.size() < base + count) return std::nullopt;

  // The first and last ids prove that this is the file the graph holds at this place.
  const auto* ids = commit_graph::find_chunk(*chunks, chunk_id("OIDL"));
  // The exact size keeps both id comparisons below inside the chunk.
  if (!ids || ids->size != std::uint64_t(count) * commit_graph::id_size) return std::nullopt;
  const auto id_list = span_of(*ids);
  if (std::memcmp(id_list.data(), graph.id_at(base).bytes.data(), commit_graph::id_size) != 0 ||
      std::memcmp(id_list.data() + id_list.size() - commit_graph::id_size, graph.id_at(base + count - 1).bytes.data(),
                  commit_graph::id_size) != 0)
    return std::nullopt;

  const auto* dates = commit_graph::find_chunk(*chunks, chunk_id("GDA2"));
  if (!dates || dates->size != std::uint64_t(count) * 4) return std::nullopt;
  GenerationData data;
  data.base = base;
  const auto offsets = span_of(*dates);
  // Copied out of the mapping, which ends with this function; later changes to the file do not
  // reach the copy.
  data.offsets.assign(offsets.begin(), offsets.end());
  if (const auto* overflow = commit_graph::find_chunk(*chunks, chunk_id("GDO2"))) {
    if (overflow->size % 8 != 0) return std::nullopt;
    const auto values = span_of(*overflow);
    data.overflow.assign(values.begin(), values.end());
  }
  const std::uint64_t overflow_count = data.overflow.size() / 8;
  for (std::size_t i = 0; i < data.offsets.size(); i += 4) {
    const std::uint32_t value = be32(data.offsets.data() + i);
    // With the high bit set, the low 31 bits index the overflow chunk: 0x80000002 needs at least
    // three entries, 24 bytes.
    if ((value & 0x80000000u) && (value & 0x7FFFFFFFu) >= overflow_count) return std::nullopt;
  }
  return data;
}

}  // namespace

std::optional<GenerationList> read_generation_data(const std::filesystem::path& objects_folder,
                                                   const commit_graph::CommitGraph& graph) {
  GenerationList list;
  std::uint32_t base = 0;
  const auto files = commit_graph::list_files(objects_folder).files;
  const auto opened = graph.file_identities();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i >= opened.size()) return std::nullopt;
    auto data = read_layer_dates(files[i], graph, base, opened[i]);
    if (!data) return std::nullopt;
    base += std::uint32_t(data->offsets.size() / 4);
    list.push_back(std::move(*data));
  }
  // Fewer files than the graph was opened with show up here, as the bases then add up to less than
  // its size.
  if (list.empty() || base != graph.size()) return std::nullopt;
  return list;
}

std::uint64_t offset_at(const GenerationList& data, std::uint32_t position) {
  // Finds the first file that begins after the position and steps back one. With bases 0, 100 and
  // 150, position 120 falls in the file at 100, index 20, bytes 80 to 83.
  auto after = std::upper_bound(data.begin(), data.end(), position,
                                [](std::uint32_t p, const GenerationData& d) { return p < d.base; });
  if (after == data.begin()) return 0;
  const GenerationData& file = *(after - 1);
  const std::uint64_t index = position - file.base;
  if ((index + 1) * 4 > file.offsets.size()) return 0;
  const std::uint32_t value = be32(file.offsets.data() + index * 4);
  if (!(value & 0x80000000u)) return value;
  const std::uint64_t entry = value & 0x7FFFFFFFu;
  if ((entry + 1) * 8 > file.overflow.size()) return 0;
  return be64(file.overflow.data() + entry * 8);
}

std::uint64_t key_of(const commit_graph::CommitRecord& record, const GenerationList* data, std::uint32_t position) {
  // Generation numbers and corrected dates are different scales, so keys compare only when made
  // with the same choice of data.
  if (!data) return record.generation;
  const std::uint64_t time = std::uint64_t(record.time);
  const std::uint64_t offset = offset_at(*data, position);
  // Comparing with the room left above the time avoids a wrapped sum, which would give a small
  // key; time 1000 and offset 5 give 1005.
  return offset > unknown_key - time ? unknown_key : time + offset;
}

}  // namespace vorn::graph::corrected_dates
