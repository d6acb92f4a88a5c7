/*
 * Reads objects straight from mapped pack files and asks the library for whatever they cannot
 * give. PackSet::open collects the indexes of an objects folder and its listed alternates, and
 * keeps the pairs that pass the checks in load. PackReader::read looks the id up, read_packed
 * follows the delta chain down to a whole object and applies the deltas on the way back, and the
 * result counts only when its hash agrees with the id. The pack set does not change after opening,
 * while the zlib stream and work buffers belong to one reader's State.
 */
#include "git/objects/pack_reader.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <sstream>
#include <system_error>

#include "base/io.hpp"
#include "git/objects/object_hash.hpp"

namespace vorn::git::objects {

namespace {

// Longer chains than git ever writes by default (50) are still read; past this the
// library answers.
constexpr int max_chain = 1000;
// A damaged size field must not make a huge allocation: larger objects go to the library.
constexpr std::uint64_t max_object = std::uint64_t{1} << 30;

// Magic and version, then 256 fan-out counts of 4 bytes each: 1032 bytes.
constexpr std::size_t idx_header = 8 + 256 * 4;
constexpr std::size_t pack_header = 12;
// A SHA-1 checksum. A pack ends with one, an index with two: its pack's, then its own.
constexpr std::size_t trailer = 20;

// Built byte by byte, so neither the host's byte order nor the pointer's alignment matters.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint64_t be64(const unsigned char* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

}  // namespace

// A file mapped read-only for the set's lifetime.
class Mapping {
 public:
  Mapping() = default;
  // A copy would unmap the same pages a second time.
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
  }

  bool map(const std::filesystem::path& file) {
    // The mapping outlives the descriptor, which closes on the way out.
    const io::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    struct stat info {};
    void* data = MAP_FAILED;
    // An empty file is refused here because mmap does not take a length of zero.
    if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
      data = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED) return false;
    data_ = static_cast<const unsigned char*>(data);
    size_ = static_cast<std::size_t>(info.st_size);
    return true;
  }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The raw pointers lead into idx's mapping and mean something only once load has returned true.
struct PackSet::Pack {
  Mapping idx;
  Mapping pack;
  std::uint32_t count = 0;
  const unsigned char* fanout = nullptr;
  const unsigned char* names = nullptr;
  const unsigned char* small = nullptr;  // 4-byte offsets
  const unsigned char* large = nullptr;  // 8-byte offsets
  std::size_t large_count = 0;

  // Checks both files' headers and the index's layout against its size.
  bool load(const std::filesystem::path& idx_file) {
    std::filesystem::path pack_file = idx_file;
    pack_file.replace_extension(".pack");
    if (!idx.map(idx_file) || !pack.map(pack_file)) return false;
    const unsigned char* i = idx.data();
    if (idx.size() < idx_header + 2 * trailer || be32(i) != 0xff744f63 || be32(i + 4) != 2) return false;
    fanout = i + 8;
    // Counts that never fall, the last of them being the object count, keep each range that find
    // searches inside the name table.
    for (int b = 1; b < 256; ++b)
      if (be32(fanout + 4 * b) < be32(fanout + 4 * (b - 1))) return false;
    count = be32(fanout + 4 * 255);
    // Each object takes 28 bytes: a 20-byte name, a 4-byte CRC and a 4-byte offset. Three objects
    // need 1032 + 84 + 40 = 1156 bytes, so an index of 1172 bytes has room for two 8-byte offsets.
    const std::uint64_t fixed = idx_header + std::uint64_t{count} * 28 + 2 * trailer;
    if (fixed > idx.size() || (idx.size() - fixed) % 8 != 0) return false;
    names = fanout + 1024;
    // Steps over the names and the CRC table, which is not read here.
    small = names + std::size_t{count} * 20 + std::size_t{count} * 4;
    large = small + std::size_t{count} * 4;
    large_count = (idx.size() - fixed) / 8;
    const unsigned char* p = pack.data();
    if (pack.size() < pack_header + trailer || std::memcmp(p, "PACK", 4) != 0) return false;
    if (const std::uint32_t version = be32(p + 4); version != 2 && version != 3) return false;
    // The index names the pack's checksum: a truncated or replaced pack differs.
    if (std::memcmp(i + idx.size() - 2 * trailer, p + pack.size() - trailer, trailer) != 0) return false;
    return be32(p + 8) == count;
  }

  // The object's offset in the pack, checked to lie inside its object area.
  std::optional<std::uint64_t> find(const unsigned char* id) const {
    // Entry b of the fan-out counts the names whose first byte is at most b. For an id starting
    // with 0x05 the search runs from entry 4 up to, but not including, entry 5.
    const unsigned first = id[0];
    std::uint32_t lo = first == 0 ? 0 : be32(fanout + 4 * (first - 1));
    std::uint32_t hi = be32(fanout + 4 * first);
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      const int order = std::memcmp(names + std::size_t{mid} * 20, id, 20);
      if (order == 0) {
        std::uint64_t offset = be32(small + std::size_t{mid} * 4);
        // The top bit turns the value into an index into the 8-byte table: 0x80000002 means its
        // third entry.
        if (offset & 0x80000000u) {
          const std::size_t at = offset & 0x7fffffffu;
          if (at >= large_count) return std::nullopt;
          offset = be64(large + at * 8);
        }
        // offset_base relies on the lower bound: it subtracts pack_header from an object's offset,
        // which would wrap for a smaller one.
        if (offset < pack_header || offset >= pack.size() - trailer) return std::nullopt;
        return offset;
      }
      if (order < 0) lo = mid + 1;
      else hi = mid;
    }
    return std::nullopt;
  }
};

PackSet::PackSet() = default;
PackSet::~PackSet() = default;

namespace {

// The error_code overloads keep a missing or unreadable pack folder from throwing; it just adds no
// more files.
void add_folder(std::vector<std::filesystem::path>& idx_files, const std::filesystem::path& objects) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(objects / "pack", error), end; !error && it != end;
       it.increment(error)) {
    const std::filesystem::path& file = it->path();
    if (file.extension() == ".idx") idx_files.push_back(file);
  }
}

}  // namespace

std::shared_ptr<const PackSet> PackSet::open(const std::filesystem::path& objects_folder) {
  std::vector<std::filesystem::path> idx_files;
  add_folder(idx_files, objects_folder);
  // A repository's file: read only as a regular file of a sane size, never waited on.
  constexpr std::size_t alternates_cap = 1 << 20;
  const auto listed = io::read_regular_file((objects_folder / "info" / "alternates").c_str(), alternates_cap);
  std::istringstream alternates(listed ? *listed : std::string());
  for (std::string line; std::getline(alternates, line);) {
    if (line.empty() || line.front() == '#') continue;
    std::filesystem::path other(line);
    // Relative entries count from the objects folder, not from the process's working directory.
    if (other.is_relative()) other = objects_folder / other;
    add_folder(idx_files, other);
  }
  // Directory order is unspecified; sorting fixes the order in which read tries the packs.
  std::sort(idx_files.begin(), idx_files.end());
  auto set = std::make_shared<PackSet>();
  for (const auto& file : idx_files) {
    auto pack = std::make_unique<Pack>();
    // A pair that fails its checks is left out, and its objects then come from another pack or the
    // fallback.
    if (pack->load(file)) set->packs_.push_back(std::move(pack));
  }
  return set;
}

// One reader's working memory. The strings and the chain keep their capacity from one read to the
// next, which spares allocations.
struct PackReader::State {
  z_stream zip{};
  bool zip_ready = false;
  ObjectHasher hasher;  // the bytes hash to the id, as the library checks them too
  struct Link {
    std::uint64_t data = 0;  // where the delta's compressed bytes start
    std::uint64_t size = 0;  // the delta's inflated size
  };
  std::vector<Link> chain;
  std::string base, delta, next;

  State() { zip_ready = inflateInit(&zip) == Z_OK; }
  ~State() {
    if (zip_ready) inflateEnd(&zip);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Inflates the stream at `at` into `out`, which must come to exactly `size` bytes.
  bool inflate_at(const PackSet::Pack& pack, std::uint64_t at, std::uint64_t size, std::string& out) {
    const std::uint64_t end = pack.pack.size() - trailer;
    // inflateReset also sets total_out back to zero, which the size check below depends on.
    if (!zip_ready || at >= end || size > max_object || inflateReset(&zip) != Z_OK) return false;
    // One spare byte shows a stream longer than its header says.
    out.resize(size + 1);
    zip.next_in = const_cast<Bytef*>(pack.pack.data() + at);
    // The compressed length is not stored, so inflate is offered all that follows and stops at the
    // stream's own end. zlib's counter is 32 bits wide, hence the cap for large packs.
    zip.avail_in = static_cast<uInt>(std::min<std::uint64_t>(end - at, UINT_MAX));
    zip.next_out = reinterpret_cast<Bytef*>(out.data());
    zip.avail_out = static_cast<uInt>(size + 1);
    const int code = ::inflate(&zip, Z_FINISH);
    if (code != Z_STREAM_END || zip.total_out != size) return false;
    out.resize(size);
    return true;
  }

};

namespace {

// The varint of a delta's header (7 bits a byte, lowest first).
bool delta_size(std::string_view delta, std::size_t& at, std::uint64_t& size) {
  // The bytes 0x90 0x02 give 16 + (2 << 7) = 272. At most ten bytes are read, and a field that
  // still continues after them is refused.
  size = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (at >= delta.size()) return false;
    const auto c = static_cast<unsigned char>(delta[at++]);
    size |= std::uint64_t{c & 0x7fu} << shift;
    if (!(c & 0x80)) return true;
  }
  return false;
}

// git's delta: the source and target sizes, then copies from the source and inserts.
bool apply_delta(std::string_view source, std::string_view delta, std::string& target) {
  std::size_t at = 0;
  std::uint64_t source_size = 0, target_size = 0;
  if (!delta_size(delta, at, source_size) || !delta_size(delta, at, target_size)) return false;
  // A delta fits only a source of the exact length it was made for, so a wrong base usually stops
  // here.
  if (source_size != source.size() || target_size > max_object) return false;
  target.resize(target_size);
  std::size_t out = 0;
  while (at < delta.size()) {
    const auto command = static_cast<unsigned char>(delta[at++]);
    if (command & 0x80) {
      std::uint64_t offset = 0, size = 0;
      // Bits 0 to 3 say which offset bytes follow and bits 4 to 6 which size bytes; those left out
      // are zero. The bytes 0x91 0x0a 0x05 copy 5 bytes from offset 10.
      for (int bit = 0; bit < 7; ++bit) {
        if (!(command & (1u << bit))) continue;
        if (at >= delta.size()) return false;
        const std::uint64_t byte = static_cast<unsigned char>(delta[at++]);
        if (bit < 4) offset |= byte << (8 * bit);
        else size |= byte << (8 * (bit - 4));
      }
      // git's format writes a copy of 65536 bytes as size zero.
      if (size == 0) size = 0x10000;
      // The offset is tested first so that the subtraction after it cannot wrap; out never passes
      // target_size, so the last one cannot either.
      if (offset > source.size() || size > source.size() - offset || size > target_size - out) return false;
      std::memcpy(target.data() + out, source.data() + offset, size);
      out += size;
    } else if (command != 0) {
      // An insert command is itself the number of literal bytes that follow, 1 to 127.
      if (command > delta.size() - at || command > target_size - out) return false;
      std::memcpy(target.data() + out, delta.data() + at, command);
      at += command;
      out += command;
    } else {
      return false;
    }
  }
  // Refuses a delta that ends early, which would leave the target's tail unwritten.
  return out == target_size;
}

// Types 1 to 4 are whole objects; 6 is a delta whose base is given by distance, 7 one whose base
// is given by id. For a delta, size is that of the inflated delta, not of the object it makes.
struct Header {
  int type = 0;
  std::uint64_t size = 0;
  std::uint64_t data = 0;  // the first byte after the header
};

// The type-and-size header at `at`, bounded by the object area.
std::optional<Header> read_header(const PackSet::Pack& pack, std::uint64_t at) {
  const std::uint64_t end = pack.pack.size() - trailer;
  const unsigned char* p = pack.pack.data();
  if (at >= end) return std::nullopt;
  unsigned char c = p[at++];
  // The first byte holds the type in bits 4 to 6 and the low four bits of the size. The bytes 0x95
  // 0x0a mean type 1 and size 5 + (10 << 4) = 165.
  Header h{(c >> 4) & 7, c & 15u, 0};
  for (int shift = 4; c & 0x80; shift += 7) {
    // The bound on shift keeps all seven bits of each byte inside the 64-bit size.
    if (at >= end || shift > 57) return std::nullopt;
    c = p[at++];
    h.size |= std::uint64_t{c & 0x7fu} << shift;
  }
  h.data = at;
  return h;
}

// The base of an OFS_DELTA at `object` whose offset field starts at `at`.
std::optional<std::uint64_t> offset_base(const PackSet::Pack& pack, std::uint64_t object, std::uint64_t& at) {
  const std::uint64_t end = pack.pack.size() - trailer;
  const unsigned char* p = pack.pack.data();
  if (at >= end) return std::nullopt;
  unsigned char c = p[at++];
  std::uint64_t distance = c & 0x7fu;
  while (c & 0x80) {
    if (at >= end || distance >= (std::uint64_t{1} << 56)) return std::nullopt;
    c = p[at++];
    // Adding one before the shift gives each distance a single encoding: one byte reaches 127, and
    // 0x80 0x00 is 128.
    distance = ((distance + 1) << 7) | (c & 0x7fu);
  }
  // A base must lie before its delta and after the pack's header. Zero would name the object
  // itself.
  if (distance == 0 || distance > object - pack_header) return std::nullopt;
  return object - distance;
}

// Called only for types 1 to 4, so the default is type 4.
Kind kind_of(int type) {
  switch (type) {
    case 1: return Kind::commit;
    case 2: return Kind::tree;
    case 3: return Kind::blob;
    default: return Kind::tag;
  }
}

}  // namespace

PackReader::PackReader(std::shared_ptr<const PackSet> packs)
    : packs_(std::move(packs)), state_(std::make_unique<State>()) {}
PackReader::~PackReader() = default;
// The zlib stream sits behind state_, so moving a reader hands over the pointer and leaves the
// stream at the address where it was initialised.
PackReader::PackReader(PackReader&&) noexcept = default;
PackReader& PackReader::operator=(PackReader&&) noexcept = default;

namespace {

// The object at `object` in the pack with its delta chain resolved into `buffer`;
// its type (1 to 4), or 0 when the pack cannot give it.
int read_packed(PackReader::State& s, const PackSet::Pack& pack, std::uint64_t object, std::string& buffer,
                PackCounts& met) {
  s.chain.clear();
  std::optional<Header> base;
  // Counted apart and added to met at the end, so a chain that fails midway adds nothing.
  PackCounts found;
  // Allows 1000 deltas and the whole object under them. The limit also ends a loop of deltas that
  // name each other by id, which offset deltas cannot form.
  for (int depth = 0; depth <= max_chain; ++depth) {
    auto header = read_header(pack, object);
    if (!header) return 0;
    if (header->type >= 1 && header->type <= 4) {
      base = header;
      break;
    }
    std::uint64_t at = header->data;
    std::optional<std::uint64_t> next;
    if (header->type == 6) {
      next = offset_base(pack, object, at);
      ++found.ofs_deltas;
    } else if (header->type == 7) {
      if (at + 20 > pack.pack.size() - trailer) return 0;
      // The base is looked for in this pack alone; one stored elsewhere sends the object to the
      // fallback.
      next = pack.find(pack.pack.data() + at);
      at += 20;
      ++found.ref_deltas;
    }
    // Types other than 1 to 4, 6 and 7 set no next offset and end here too.
    if (!next) return 0;
    s.chain.push_back({at, header->size});
    object = *next;
  }
  if (!base) return 0;
  // An object that is not a delta is inflated straight into the caller's buffer, without a copy.
  std::string& first = s.chain.empty() ? buffer : s.base;
  if (!s.inflate_at(pack, base->data, base->size, first)) return 0;
  // The chain was gathered from the wanted object towards its base, so it is applied from the
  // back. With two links, i = 1 builds s.next from s.base and swaps them, then i = 0 writes the
  // caller's buffer.
  for (std::size_t i = s.chain.size(); i-- > 0;) {
    if (!s.inflate_at(pack, s.chain[i].data, s.chain[i].size, s.delta)) return 0;
    // The target is never s.base, which apply_delta is still reading.
    std::string& target = i == 0 ? buffer : s.next;
    if (!apply_delta(s.base, s.delta, target)) return 0;
    if (i != 0) std::swap(s.base, s.next);
  }
  met.ofs_deltas += found.ofs_deltas;
  met.ref_deltas += found.ref_deltas;
  return base->type;
}

}  // namespace

Result<Kind> PackReader::read(git_odb& fallback, const ObjectId& id, std::string& buffer) {
  if (packs_) {
    for (std::size_t i = 0; i < packs_->size(); ++i) {
      const PackSet::Pack& pack = packs_->pack(i);
      const auto offset = pack.find(id.bytes.data());
      if (!offset) continue;
      const int type = read_packed(*state_, pack, *offset, buffer, counts_);
      if (type != 0 && state_->hasher.matches(id, kind_of(type), buffer)) {
        ++counts_.from_pack;
        return kind_of(type);
      }
      // The first index that lists the id decides: when its pack fails, no other pack is tried.
      break;
    }
  }
  // Reached when no pack lists the id and when one lists it but could not give it. In the second
  // case the buffer may hold leftovers of the attempt.
  ++counts_.fallback;
  return objects::read(fallback, id, buffer);
}

}  // namespace vorn::git::objects
