#include "git/objects/staged.hpp"

#include <git2.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/store/handles.hpp"
#include "git/store/index_file.hpp"
#include "git/objects/loose_object.hpp"
#include "git/store/objects.hpp"
#include "git/store/repo.hpp"

namespace vorn::git::staged {

namespace {

constexpr std::size_t kIdBytes = 20;  // the index reader takes SHA-1 indexes only

// git compares modes as its index keeps them: a file is 100644 or 100755 whatever
// bits an old tree recorded.
std::uint32_t canonical_mode(std::uint32_t mode) {
  if ((mode & 0170000) == 0160000) return 0160000;
  if ((mode & 0170000) == 0120000) return 0120000;
  if ((mode & 0170000) == 0100000) return (mode & 0100) ? 0100755 : 0100644;
  return mode;
}

bool is_folder(std::uint32_t mode) { return (mode & 0170000) == 0040000; }

std::string_view id_bytes(const ObjectId& id) {
  return std::string_view(reinterpret_cast<const char*>(id.bytes.data()), kIdBytes);
}

ObjectId id_of(std::string_view bytes) {
  ObjectId id;
  std::memcpy(id.bytes.data(), bytes.data(), kIdBytes);
  return id;
}

// One entry of a tree object, viewing its bytes.
struct TreeEntry {
  std::string_view name;
  std::uint32_t mode = 0;
  std::string_view id;  // 20 bytes
};

// A tree object's entries in their stored order: "<octal mode> <name>\0<20-byte id>"
// each. False for bytes that are not exactly that, or with a name that is empty or
// holds a '/', so that git answers for such a tree.
bool parse_tree(std::string_view bytes, std::vector<TreeEntry>& entries) {
  entries.clear();
  while (!bytes.empty()) {
    TreeEntry entry;
    std::size_t at = 0;
    while (at < bytes.size() && at < 7 && bytes[at] >= '0' && bytes[at] <= '7')
      entry.mode = entry.mode * 8 + std::uint32_t(bytes[at++] - '0');
    if (at == 0 || at >= bytes.size() || bytes[at] != ' ') return false;
    bytes.remove_prefix(at + 1);
    const std::size_t nul = bytes.find('\0');
    if (nul == 0 || nul == std::string_view::npos || bytes.size() - nul - 1 < kIdBytes) return false;
    entry.name = bytes.substr(0, nul);
    if (entry.name.find('/') != std::string_view::npos) return false;
    entry.id = bytes.substr(nul + 1, kIdBytes);
    bytes.remove_prefix(nul + 1 + kIdBytes);
    entries.push_back(entry);
  }
  return true;
}

enum class Outcome { same, differs, undecided };

// HEAD's objects as the comparison reads them: from their loose files where they are
// (a commit and its trees, just written, mostly are), otherwise through the library,
// whose object database is opened only then.
class Objects {
 public:
  explicit Objects(git_repository* repo) : repo_(repo), loose_(objects::folder(*repo)) {}

  bool read(const ObjectId& id, objects::Kind kind, std::string& buffer) {
    if (auto found = loose_.read(id, buffer)) return *found == kind;
    if (!odb_) {
      auto opened = objects::of(*repo_);
      if (!opened) return false;
      odb_ = std::move(*opened);
    }
    auto found = objects::read(*odb_, id, buffer);
    return found && *found == kind;
  }

 private:
  git_repository* repo_;
  objects::LooseReader loose_;
  OdbPtr odb_;
};

// HEAD's trees against the index's entries in one pass, both in git's order (byte
// order of the whole path), reading a tree only where the cache-tree cannot vouch for
// it. The folders being compared stand on a stack of their own, not the thread's: a
// tree nested as deep as a repository may make it never runs the thread out of stack.
class Comparison {
 public:
  Comparison(Objects& objects, const index_file::Listing& index, const index_file::CacheTree* known)
      : objects_(objects), entries_(index.entries), known_(known) {}

  // The folders under the root tree `root`, each passed over on the cache-tree's word
  // when it knows that very tree, so that the tree is never read; otherwise compared
  // entry by entry.
  Outcome whole(const ObjectId& root) {
    std::string path;
    if (auto settled = enter(root, path, known_ ? &known_->root() : nullptr)) return *settled;
    while (!open_.empty()) {
      Folder& folder = open_.back();
      if (folder.next == folder.entries.size()) {
        // An index entry under the folder that the tree does not hold is a change too.
        skip_intended();
        if (next_ < entries_.size() && entries_[next_].name.starts_with(path)) return Outcome::differs;
        open_.pop_back();
        path.resize(open_.empty() ? 0 : open_.back().path_size);
        continue;
      }
      const TreeEntry entry = folder.entries[folder.next++];
      const index_file::CacheTree::Node* child =
          known_ && folder.known && is_folder(entry.mode) ? known_->child(*folder.known, entry.name) : nullptr;
      const std::size_t before = path.size();
      path += entry.name;
      std::optional<Outcome> settled;
      if (is_folder(entry.mode)) {
        path += '/';
        settled = enter(id_of(entry.id), path, child);
        if (!settled) continue;  // its entries come next
      } else {
        settled = file(entry, path);
      }
      path.resize(before);
      if (*settled != Outcome::same) return *settled;
    }
    return Outcome::same;
  }

 private:
  // A folder whose entries are being compared: its tree's bytes, the entries viewing
  // them, the next one to compare, and the length of its path ("d/e/").
  struct Folder {
    std::string bytes;
    std::vector<TreeEntry> entries;
    std::size_t next = 0;
    std::size_t path_size = 0;
    const index_file::CacheTree::Node* known = nullptr;
  };

  // The folder at `path` (ending in '/', or empty at the root): settled at once on the
  // cache-tree's word or when its tree cannot be read; otherwise opened, none answered.
  std::optional<Outcome> enter(const ObjectId& id, const std::string& path, const index_file::CacheTree::Node* known) {
    if (known && known->entries >= 0 && known->id == id_bytes(id) && take_known(path, *known)) return Outcome::same;
    // A deque keeps each folder's bytes where they are while more are opened.
    Folder& folder = open_.emplace_back();
    folder.path_size = path.size();
    folder.known = known;
    if (!objects_.read(id, objects::Kind::tree, folder.bytes) || !parse_tree(folder.bytes, folder.entries))
      return Outcome::undecided;
    return std::nullopt;
  }

  // The folder's entries passed over on the cache-tree's word, when its span is
  // exactly the index's entries under the folder.
  bool take_known(const std::string& prefix, const index_file::CacheTree::Node& known) {
    const std::size_t end = next_ + std::size_t(known.entries);
    if (end > entries_.size()) return false;
    const auto under = [&](std::size_t i) { return entries_[i].name.starts_with(prefix); };
    if (end > next_ && (!under(next_) || !under(end - 1))) return false;
    if (end < entries_.size() && under(end)) return false;
    if (end > next_) last_ = entries_[end - 1].name;
    next_ = end;
    return true;
  }

  Outcome file(const TreeEntry& entry, const std::string& path) {
    // A tree out of git's order is left to git.
    if (path <= last_) return Outcome::undecided;
    last_ = path;
    skip_intended();
    if (next_ == entries_.size()) return Outcome::differs;
    const index_file::Entry& held = entries_[next_++];
    if (held.name != path) return Outcome::differs;
    if (canonical_mode(held.mode) != canonical_mode(entry.mode)) return Outcome::differs;
    return held.id == entry.id ? Outcome::same : Outcome::differs;
  }

  // An entry only intended to be added is no entry to git's cached diff.
  void skip_intended() {
    while (next_ < entries_.size() && entries_[next_].intent_to_add) ++next_;
  }

  Objects& objects_;
  const std::vector<index_file::Entry>& entries_;
  const index_file::CacheTree* known_;
  std::deque<Folder> open_;
  std::size_t next_ = 0;
  std::string last_;
};

// The root tree a commit names, from its first line ("tree <hex>").
std::optional<ObjectId> root_tree(Objects& objects, const ObjectId& commit_id) {
  std::string commit;
  if (!objects.read(commit_id, objects::Kind::commit, commit)) return std::nullopt;
  constexpr std::string_view lead = "tree ";
  if (!commit.starts_with(lead) || commit.size() < lead.size() + 41 || commit[lead.size() + 40] != '\n')
    return std::nullopt;
  auto id = parse_sha(std::string_view(commit).substr(lead.size(), 40));
  if (!id) return std::nullopt;
  return *id;
}

}  // namespace

std::optional<bool> nothing_staged(git_repository* repo) {
  if (std::getenv("GIT_INDEX_FILE")) return std::nullopt;
  if (git_repository_is_bare(repo)) return std::nullopt;
  const auto loaded = index_file::load(repo::git_dir(repo) / "index");
  if (!loaded) return std::nullopt;
  index_file::Listing index;
  if (loaded->exists) {
    auto listed = index_file::list(loaded->bytes);
    if (!listed) return std::nullopt;
    index = std::move(*listed);
  }
  // An entry at a conflict stage is a change, whatever the trees hold.
  for (const index_file::Entry& entry : index.entries)
    if (entry.stage != 0) return false;

  ReferencePtr head;
  const int found = git_repository_head(out(head), repo);
  if (found == GIT_EUNBORNBRANCH) {
    for (const index_file::Entry& entry : index.entries)
      if (!entry.intent_to_add) return false;
    return true;
  }
  if (found != 0) return std::nullopt;
  const git_oid* target = git_reference_target(head.get());
  if (!target) return std::nullopt;
  // HEAD's root tree as its commit names it: read only when the cache-tree does not
  // know it already.
  Objects objects(repo);
  const auto root = root_tree(objects, from_git(*target));
  if (!root) return std::nullopt;
  const auto known = index.cache_tree.empty() ? std::nullopt
                                              : index_file::parse_cache_tree(
                                                    index.cache_tree, index_file::cache_tree_room(index.entries.size()));
  Comparison comparison(objects, index, known ? &*known : nullptr);
  switch (comparison.whole(*root)) {
    case Outcome::same: return true;
    case Outcome::differs: return false;
    case Outcome::undecided: break;
  }
  return std::nullopt;
}

}  // namespace vorn::git::staged
