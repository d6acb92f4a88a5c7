#pragma once
// git's index file read directly for the questions asked on every busy check, commit
// and diff: does any entry sit at a conflict stage, which entries are there, how is
// one path tracked? The Git library answers them too, but it builds every entry of the
// index to do so, which is most of a command's own time in a large work tree. This reader only walks the entries and takes a file only when it is whole;
// whatever it does not take, the caller asks the library, so both answer alike.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mapped_file.hpp"

namespace vorn::git::index_file {

enum class Stages : std::uint8_t {
  none,       // every entry at stage 0 (or no index file at all)
  conflicts,  // some entry at stage 1, 2 or 3
  undecided,  // not a file this reader takes whole: ask the Git library
};

// One entry as the file holds it; the views live only as long as the visit.
struct Entry {
  std::string_view name;
  std::string_view id;  // 20 bytes
  std::uint32_t mode = 0;
  std::uint8_t stage = 0;
  bool intent_to_add = false;
  bool skip_worktree = false;
  // The work-tree file's last-write second and size when git last looked at it.
  std::uint32_t modified_seconds = 0;
  std::uint32_t size = 0;
};
using EntryVisitor = std::function<void(const Entry&)>;

// Hands every entry, in the file's order, to `visit`; false (after any number of
// visits) when the bytes are not a file this reader takes whole, as scan() decides.
bool walk(std::string_view bytes, const EntryVisitor& visit);

// Every entry of an index file, in the file's order, and its cache-tree extension, read
// as git reads an index: without checking the trailing checksum, which git does not
// check either. None for what walk() refuses besides the checksum, and for entries out
// of git's order (by name, then stage).
struct Listing {
  std::vector<Entry> entries;  // names view the bytes read, or `names`
  std::vector<char> names;     // version 4: the names written out
  std::string_view cache_tree; // the "TREE" extension's bytes; empty without one
};
std::optional<Listing> list(std::string_view bytes);

// The cache-tree extension: for each folder, how many index entries it covers and the
// tree they would be written as, when git still knows it. The folders stand in one
// flat list, so that neither reading nor dropping them goes deeper on the stack for a
// deeper folder.
class CacheTree {
 public:
  struct Node {
    std::string_view name;      // the path component; empty at the root
    std::int64_t entries = -1;  // negative: git no longer knows this folder's tree
    std::string_view id;        // 20 bytes when `entries` is not negative
    std::uint32_t first = 0, count = 0;  // its subtrees in `children_`
  };
  const Node& root() const { return nodes_.front(); }
  // The subtree of that name, none without one.
  const Node* child(const Node& node, std::string_view component) const;
  // The subtrees, sorted by name.
  std::vector<const Node*> children(const Node& node) const;
  std::size_t size() const { return nodes_.size(); }

 private:
  friend std::optional<CacheTree> parse_cache_tree(std::string_view bytes, std::size_t most_folders);
  std::vector<Node> nodes_;  // the root first, then depth first as the file holds them
  std::vector<std::uint32_t> children_;  // each node's subtrees, sorted by name
};
// The extension's bytes as a tree of folders from the root; none when they do not hold
// one whole or hold more than `most_folders` folders, so that the caller goes without
// it. Nothing is sized from the counts the bytes claim: a folder takes room only once
// its bytes are read.
std::optional<CacheTree> parse_cache_tree(std::string_view bytes, std::size_t most_folders);
// The deepest cache-tree handed to the Git library, which reads it one call deeper on
// the thread's stack for each level: far beyond any real work tree's folders.
constexpr std::size_t deepest_cache_tree = 4096;
// The largest index file handed to the Git library without knowing that it holds an
// index whole: the library reads all of a file before it looks at it.
constexpr std::size_t largest_unchecked = std::size_t{64} << 20;
// Why the index file's bytes must not be handed to the Git library: a cache-tree that
// nests deeper than deepest_cache_tree, which would run the library out of stack, or
// a file larger than largest_unchecked that does not hold an index whole (entries and
// extensions up to the checksum), which the library would read all of only to refuse.
// Nothing for any other file, smaller damaged ones included, whose faults the library
// reports in its own words.
std::optional<std::string> library_refusal(std::string_view bytes);

// How many folders a cache-tree over that many index entries may hold: one per folder
// that holds an entry, with room for folders git has not yet dropped.
std::size_t cache_tree_room(std::size_t entries);

// The bytes of an index file of version 2, 3 or 4. `undecided` for a short, cut or
// damaged file, a trailing checksum that does not match (an all-zero one is git's
// "checksum not written" and is taken), an unknown version, extended flags before
// version 3 or with reserved bits, an entry whose name and recorded length disagree,
// a name the library refuses to read (a "." or ".." component, a look-alike of
// ".git") or might refuse, and a mandatory extension (such as a split index's "link"
// or a sparse index's "sdir"), whose entries live elsewhere.
Stages scan(std::string_view bytes);

// What tells one state of an index file from another: git replaces the file on every
// write, so a new inode, size or time means new contents.
struct Identity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  bool operator==(const Identity&) const = default;
};
// The identity of the file at the path; nothing when there is none or it cannot be read.
std::optional<Identity> identity(const std::filesystem::path& path);

struct Loaded {
  bool exists = false;  // false: no file at the path
  std::shared_ptr<const io::MappedFile> file;
  std::string_view bytes;  // the file's, mapped: only the pages a reader touches come in
  Identity identity;  // of the file the bytes came from
};
// The largest index file read: far beyond any real work tree's, and a damaged or
// hostile file is never taken whole.
constexpr std::uintmax_t largest_index = std::uintmax_t{1} << 30;
// The file at the path, mapped; nothing when it cannot be read, is no regular file or
// is larger than largest_index.
std::optional<Loaded> load(const std::filesystem::path& path);
// Why the file at the path is handed to no reader, the Git library's included: it is
// neither a regular file nor a folder (a FIFO would hold the reader for ever), or it
// is larger than largest_index. Nothing when nothing is there or it may be read.
std::optional<std::string> refusal(const std::filesystem::path& path);

// The index file at the path: `none` when nothing is there; `undecided` when it
// cannot be read or is no regular file, so the library reports what is wrong.
Stages read(const std::filesystem::path& path);

}  // namespace vorn::git::index_file
