#include "git/store/index_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "base/io.hpp"

namespace vorn::git::index_file {

namespace {

constexpr std::size_t header_size = 12;     // "DIRC", version, entry count
constexpr std::size_t checksum_size = 20;   // SHA-1 of everything before it
constexpr std::size_t stat_and_id = 60;     // ten 32-bit stat fields and the object id
constexpr std::size_t mtime_offset = 8;     // after ctime's seconds and nanoseconds
constexpr std::size_t mode_offset = 24;     // after ctime, mtime, dev and ino
constexpr std::size_t size_offset = 36;     // after mode, uid and gid
constexpr std::size_t id_offset = 40;
constexpr std::size_t id_size = 20;
constexpr std::uint16_t stage_mask = 0x3000;
constexpr std::uint16_t extended_flag = 0x4000;
constexpr std::uint16_t name_mask = 0x0fff;
// skip-worktree and intent-to-add; the other bits of the second flags word are reserved.
constexpr std::uint16_t known_extended = 0x6000;
constexpr std::uint16_t skip_worktree_flag = 0x4000;
constexpr std::uint16_t intent_to_add_flag = 0x2000;

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint16_t be16(const unsigned char* p) { return std::uint16_t(p[0] << 8 | p[1]); }

bool checksum_holds(std::string_view body, const unsigned char* stored) {
  // git 2.40 and later may leave the checksum out (index.skipHash): all zeros then.
  if (std::all_of(stored, stored + checksum_size, [](unsigned char c) { return c == 0; })) return true;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(body.data(), body.size(), digest, &length, EVP_sha1(), nullptr) != 1) return false;
  return length == checksum_size && std::memcmp(digest, stored, checksum_size) == 0;
}

bool starts_folded(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i)
    if ((text[i] | 0x20) != lower[i]) return false;
  return true;
}

// The Git library refuses, as it reads an index, a name with a "." or ".." component
// or one that another platform's file system takes for ".git" (".GIT", ".git.",
// "git~1", ...). Every name that might be such is left to it: a component "." or
// "..", one starting with ".git" in any case followed by nothing, '.', ' ' or ':', one
// starting with "git~", and one starting with '.' that holds a byte beyond ASCII (a
// character HFS+ ignores).
bool part_may_be_refused(std::string_view part) {
  if (starts_folded(part, "git~")) return true;
  if (part.empty() || part[0] != '.') return false;
  if (part == "." || part == "..") return true;
  if (starts_folded(part, ".git") && (part.size() == 4 || part[4] == '.' || part[4] == ' ' || part[4] == ':'))
    return true;
  return std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Only a component that starts with '.' or a 'g' can be one: every name of the index
// passes here, so the others are passed over by their first byte.
bool library_may_refuse(std::string_view name) {
  const char* at = name.data();
  const char* const end = at + name.size();
  while (at < end) {
    const auto* slash = static_cast<const char*>(std::memchr(at, '/', std::size_t(end - at)));
    const char* part_end = slash ? slash : end;
    if ((*at == '.' || (*at | 0x20) == 'g') && part_may_be_refused(std::string_view(at, std::size_t(part_end - at))))
      return true;
    if (!slash) break;
    at = slash + 1;
  }
  return false;
}

// The walk over one file's entries and extensions; every step stays inside `end`.
class Walk {
 public:
  // `any_name`: every well-formed name is taken, the ones the library refuses too.
  Walk(const unsigned char* at, const unsigned char* end, std::uint32_t version, bool any_name = false)
      : at_(at), end_(end), version_(version), any_name_(any_name) {}

  // One entry: false when it is malformed or its name one the library may refuse.
  bool entry(Entry& out) {
    const unsigned char* start = at_;
    if (std::size_t(end_ - at_) < stat_and_id + 2) return false;
    const std::uint16_t flags = be16(at_ + stat_and_id);
    out.mode = be32(at_ + mode_offset);
    out.modified_seconds = be32(at_ + mtime_offset);
    out.size = be32(at_ + size_offset);
    out.id = std::string_view(reinterpret_cast<const char*>(at_ + id_offset), id_size);
    at_ += stat_and_id + 2;
    std::uint16_t extended = 0;
    if (flags & extended_flag) {
      if (version_ < 3 || end_ - at_ < 2) return false;
      extended = be16(at_);
      if (extended & ~known_extended) return false;
      at_ += 2;
    }
    out.stage = std::uint8_t((flags & stage_mask) >> 12);
    out.intent_to_add = (extended & intent_to_add_flag) != 0;
    out.skip_worktree = (extended & skip_worktree_flag) != 0;
    const std::size_t recorded = flags & name_mask;
    std::string_view name;
    if (version_ == 4) {
      // The Git library refuses longer names in this version; it reports them.
      if (!prefixed_name() || name_.size() > name_mask) return false;
      name = name_;
    } else {
      const auto* nul = static_cast<const unsigned char*>(std::memchr(at_, 0, std::size_t(end_ - at_)));
      if (!nul) return false;
      name = std::string_view(reinterpret_cast<const char*>(at_), std::size_t(nul - at_));
      // The entry is padded with one to eight NULs to a multiple of eight bytes.
      const std::size_t size = (std::size_t(at_ - start) + name.size() + 8) & ~std::size_t(7);
      if (std::size_t(end_ - start) < size) return false;
      if (!std::all_of(nul, start + size, [](unsigned char c) { return c == 0; })) return false;
      at_ = start + size;
    }
    // The flags hold the name's length, 0xfff for names of that length or more.
    if (name.empty() || (recorded == name_mask ? name.size() < name_mask : name.size() != recorded)) return false;
    out.name = name;
    return any_name_ || !library_may_refuse(name);
  }

  // The extensions up to the checksum, each handed to `seen` with its signature:
  // false for a mandatory one or a cut one.
  template <typename Seen>
  bool optional_extensions(Seen&& seen) {
    while (at_ != end_) {
      if (end_ - at_ < 8) return false;
      // A signature starting with 'A' to 'Z' is optional; any other must be understood.
      if (at_[0] < 'A' || at_[0] > 'Z') return false;
      const std::string_view signature(reinterpret_cast<const char*>(at_), 4);
      const std::uint32_t size = be32(at_ + 4);
      at_ += 8;
      if (std::size_t(end_ - at_) < size) return false;
      seen(signature, std::string_view(reinterpret_cast<const char*>(at_), size));
      at_ += size;
    }
    return true;
  }
  bool optional_extensions() {
    return optional_extensions([](std::string_view, std::string_view) {});
  }

  // Version 4: where the name of the entry just read starts and ends in `name_`.
  const std::string& last_name() const { return name_; }

 private:
  // Version 4 keeps a name as the number of bytes dropped from the end of the previous
  // name, then the bytes that follow, ended by one NUL.
  bool prefixed_name() {
    std::uint64_t dropped = 0;
    if (!varint(dropped) || dropped > name_.size()) return false;
    const auto* nul = static_cast<const unsigned char*>(std::memchr(at_, 0, std::size_t(end_ - at_)));
    if (!nul) return false;
    name_.resize(name_.size() - std::size_t(dropped));
    name_.append(reinterpret_cast<const char*>(at_), std::size_t(nul - at_));
    at_ = nul + 1;
    return true;
  }

  // git's offset encoding: seven bits a byte, high bit set on all but the last, each
  // continuation adding one before the shift.
  bool varint(std::uint64_t& value) {
    if (at_ == end_) return false;
    unsigned char c = *at_++;
    value = c & 0x7f;
    while (c & 0x80) {
      if (at_ == end_ || value >= (std::uint64_t(1) << 56)) return false;
      c = *at_++;
      value = ((value + 1) << 7) | (c & 0x7f);
    }
    return true;
  }

  const unsigned char* at_;
  const unsigned char* end_;
  std::uint32_t version_;
  bool any_name_;
  std::string name_;  // version 4: the name of the last entry read
};

}  // namespace

namespace {

// The header's version when the bytes start as an index file of a version this
// reader knows and are long enough for a header and a checksum.
std::optional<std::uint32_t> known_version(std::string_view bytes) {
  if (bytes.size() < header_size + checksum_size || bytes.substr(0, 4) != "DIRC") return std::nullopt;
  const std::uint32_t version = be32(reinterpret_cast<const unsigned char*>(bytes.data()) + 4);
  if (version < 2 || version > 4) return std::nullopt;
  return version;
}

}  // namespace

bool walk(std::string_view bytes, const EntryVisitor& visit) {
  const auto version = known_version(bytes);
  if (!version) return false;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::string_view body = bytes.substr(0, bytes.size() - checksum_size);
  // Every entry is walked even after the visitor has seen enough: the extensions after
  // them decide whether the entries are the whole index. The checksum comes last, so
  // that a file damaged early (a long run of zeros) is refused at its first fault
  // without a pass over all of it.
  Walk entries(data + header_size, data + body.size(), *version);
  for (std::uint32_t n = be32(data + 8); n > 0; --n) {
    Entry entry;
    if (!entries.entry(entry)) return false;
    if (visit) visit(entry);
  }
  return entries.optional_extensions() && checksum_holds(body, data + body.size());
}

namespace {

// git's order of entries: by name, then by stage.
bool in_order(const Entry& before, const Entry& entry) {
  const int names = before.name.compare(entry.name);
  return names < 0 || (names == 0 && before.stage < entry.stage);
}

}  // namespace

std::optional<Listing> list(std::string_view bytes) {
  const auto version = known_version(bytes);
  if (!version) return std::nullopt;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  Walk walk(data + header_size, data + bytes.size() - checksum_size, *version);
  const std::uint32_t count = be32(data + 8);
  Listing out;
  // Each entry takes at least its fixed part: a count beyond that is a damaged file.
  if (count > (bytes.size() - header_size) / (stat_and_id + 2)) return std::nullopt;
  out.entries.reserve(count);
  // Version 4's names are written out one after another; their views are made once
  // the buffer has stopped growing.
  std::vector<std::size_t> name_ends;
  if (*version == 4) name_ends.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    Entry& entry = out.entries.emplace_back();
    if (!walk.entry(entry)) return std::nullopt;
    if (*version == 4) {
      out.names.insert(out.names.end(), walk.last_name().begin(), walk.last_name().end());
      name_ends.push_back(out.names.size());
    }
    // git keeps its entries sorted by name, then stage; a file that is not is no index
    // git would read alike.
    if (i > 0 && *version != 4 && !in_order(out.entries[i - 1], entry)) return std::nullopt;
  }
  if (*version == 4) {
    std::size_t start = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      out.entries[i].name = std::string_view(out.names.data() + start, name_ends[i] - start);
      start = name_ends[i];
      if (i > 0 && !in_order(out.entries[i - 1], out.entries[i])) return std::nullopt;
    }
  }
  const bool whole = walk.optional_extensions([&](std::string_view signature, std::string_view data) {
    if (signature == "TREE") out.cache_tree = data;
  });
  if (!whole) return std::nullopt;
  return out;
}

namespace {

// One number of a cache-tree node, ended by `end`; false for anything else.
bool cache_tree_number(std::string_view& bytes, std::int64_t& value, char end) {
  const char* first = bytes.data();
  const char* last = bytes.data() + bytes.size();
  const bool negative = first != last && *first == '-';
  if (negative) ++first;
  if (first == last || *first < '0' || *first > '9') return false;
  std::uint64_t magnitude = 0;
  while (first != last && *first >= '0' && *first <= '9') {
    if (magnitude > (std::uint64_t(1) << 40)) return false;
    magnitude = magnitude * 10 + std::uint64_t(*first++ - '0');
  }
  if (first == last || *first != end) return false;
  value = negative ? -std::int64_t(magnitude) : std::int64_t(magnitude);
  bytes.remove_prefix(std::size_t(first + 1 - bytes.data()));
  return true;
}

// One node's own bytes: its name, its entry count, its subtree count and, when the
// entries are known, its tree's id.
bool cache_tree_node(std::string_view& bytes, CacheTree::Node& node, std::uint64_t& subtrees) {
  const std::size_t nul = bytes.find('\0');
  if (nul == std::string_view::npos) return false;
  node.name = bytes.substr(0, nul);
  bytes.remove_prefix(nul + 1);
  std::int64_t claimed = 0;
  if (!cache_tree_number(bytes, node.entries, ' ') || !cache_tree_number(bytes, claimed, '\n') || claimed < 0)
    return false;
  if (node.entries >= 0) {
    if (bytes.size() < id_size) return false;
    node.id = bytes.substr(0, id_size);
    bytes.remove_prefix(id_size);
  }
  // Every subtree takes at least a name's end and two numbers.
  if (std::uint64_t(claimed) > bytes.size() / 4) return false;
  subtrees = std::uint64_t(claimed);
  return true;
}

}  // namespace

std::optional<CacheTree> parse_cache_tree(std::string_view bytes, std::size_t most_folders) {
  CacheTree tree;
  std::vector<std::uint32_t> parents;  // of each node but the root
  // The nodes whose subtrees are still being read, outermost first, each with how many
  // of them are left: the file holds a node, then its subtrees depth first.
  struct Open {
    std::uint32_t node;
    std::uint64_t left;
  };
  std::vector<Open> open;
  const auto read = [&](std::optional<std::uint32_t> parent) {
    if (tree.nodes_.size() >= most_folders || tree.nodes_.size() >= std::numeric_limits<std::uint32_t>::max())
      return false;
    CacheTree::Node node;
    std::uint64_t subtrees = 0;
    if (!cache_tree_node(bytes, node, subtrees)) return false;
    // git takes the extension only when it starts at the root.
    if (!parent && !node.name.empty()) return false;
    node.count = std::uint32_t(std::min<std::uint64_t>(subtrees, std::numeric_limits<std::uint32_t>::max()));
    const auto index = std::uint32_t(tree.nodes_.size());
    tree.nodes_.push_back(node);
    if (parent) parents.push_back(*parent);
    if (subtrees > 0) open.push_back({index, subtrees});
    return true;
  };
  if (!read(std::nullopt)) return std::nullopt;
  while (!open.empty()) {
    if (open.back().left == 0) {
      open.pop_back();
      continue;
    }
    --open.back().left;
    if (!read(open.back().node)) return std::nullopt;
  }
  // git takes the extension only when it holds nothing more.
  if (!bytes.empty()) return std::nullopt;

  // Each node's subtrees side by side, in name order for the lookups.
  std::uint32_t next = 0;
  for (CacheTree::Node& node : tree.nodes_) {
    node.first = next;
    next += node.count;
  }
  tree.children_.resize(next);
  std::vector<std::uint32_t> filled(tree.nodes_.size(), 0);
  for (std::size_t i = 1; i < tree.nodes_.size(); ++i) {
    const std::uint32_t parent = parents[i - 1];
    tree.children_[tree.nodes_[parent].first + filled[parent]++] = std::uint32_t(i);
  }
  for (const CacheTree::Node& node : tree.nodes_)
    std::sort(tree.children_.begin() + node.first, tree.children_.begin() + node.first + node.count,
              [&](std::uint32_t a, std::uint32_t b) { return tree.nodes_[a].name < tree.nodes_[b].name; });
  return tree;
}

std::size_t cache_tree_room(std::size_t entries) { return 2 * entries + 1024; }

namespace {

// How deep the cache-tree's folders nest, read node by node without keeping them;
// none for bytes that do not hold one whole.
std::optional<std::size_t> cache_tree_depth(std::string_view bytes) {
  std::vector<std::uint64_t> left;  // the subtrees still to read of each open node
  std::size_t deepest = 0;
  do {
    if (!left.empty()) {
      if (left.back() == 0) {
        left.pop_back();
        continue;
      }
      --left.back();
    }
    CacheTree::Node node;
    std::uint64_t subtrees = 0;
    if (!cache_tree_node(bytes, node, subtrees)) return std::nullopt;
    deepest = std::max(deepest, left.size());
    if (subtrees > 0) left.push_back(subtrees);
  } while (!left.empty());
  return deepest;
}

}  // namespace

std::optional<std::string> library_refusal(std::string_view bytes) {
  // The library reads a file whole before it looks at it: a large one that does not
  // hold an index whole is refused here instead, as the library would refuse it.
  const std::optional<std::string> damaged =
      bytes.size() > largest_unchecked ? std::optional<std::string>("the index file is damaged") : std::nullopt;
  const auto version = known_version(bytes);
  if (!version) return damaged;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  Walk walk(data + header_size, data + bytes.size() - checksum_size, *version, true);
  for (std::uint32_t n = be32(data + 8); n > 0; --n) {
    Entry entry;
    if (!walk.entry(entry)) return damaged;
  }
  std::optional<std::string> refused;
  const bool whole = walk.optional_extensions([&](std::string_view signature, std::string_view extension) {
    if (signature != "TREE" || refused) return;
    const auto depth = cache_tree_depth(extension);
    if (depth && *depth > deepest_cache_tree) refused = "the index's cache-tree nests too deep";
  });
  return refused ? refused : whole ? std::nullopt : damaged;
}

const CacheTree::Node* CacheTree::child(const Node& node, std::string_view component) const {
  const auto first = children_.begin() + node.first;
  const auto last = first + node.count;
  const auto at = std::lower_bound(first, last, component,
                                   [&](std::uint32_t index, std::string_view key) { return nodes_[index].name < key; });
  return at != last && nodes_[*at].name == component ? &nodes_[*at] : nullptr;
}

std::vector<const CacheTree::Node*> CacheTree::children(const Node& node) const {
  std::vector<const Node*> out;
  for (std::uint32_t i = 0; i < node.count; ++i) out.push_back(&nodes_[children_[node.first + i]]);
  return out;
}

Stages scan(std::string_view bytes) {
  bool conflicts = false;
  if (!walk(bytes, [&](const Entry& entry) { conflicts = conflicts || entry.stage != 0; })) return Stages::undecided;
  return conflicts ? Stages::conflicts : Stages::none;
}

namespace {

Identity identity_of(const struct stat& st) {
  const auto ns = [](const struct timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size), ns(st.st_mtim),
          ns(st.st_ctim)};
}

}  // namespace

std::optional<Identity> identity(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return identity_of(st);
}

std::optional<std::string> refusal(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // A folder fails its reader at once, which says so; anything else but a file would
  // hold or feed it for ever.
  if (S_ISDIR(st.st_mode)) return std::nullopt;
  if (!S_ISREG(st.st_mode)) return path.string() + ": not a regular file";
  if (std::uintmax_t(st.st_size) > largest_index) return path.string() + ": index file too large";
  return std::nullopt;
}

std::optional<Loaded> load(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? std::optional<Loaded>(Loaded{}) : std::nullopt;
  if (!S_ISREG(st.st_mode) || std::uintmax_t(st.st_size) > largest_index) return std::nullopt;
  auto file = io::MappedFile::open(path);
  // A file replaced by a larger one since the look is left to the library.
  if (!file || file->size() > largest_index) return std::nullopt;
  const auto& id = file->identity();
  Loaded loaded{true, file, std::string_view(reinterpret_cast<const char*>(file->bytes().data()), file->size()),
                {id.device, id.inode, id.size, id.modified_s * 1'000'000'000 + id.modified_ns,
                 id.changed_s * 1'000'000'000 + id.changed_ns}};
  return loaded;
}

Stages read(const std::filesystem::path& path) {
  const auto loaded = load(path);
  if (!loaded) return Stages::undecided;
  if (!loaded->exists) return Stages::none;
  return scan(loaded->bytes);
}

}  // namespace vorn::git::index_file
