#include "git/store/staged.hpp"

#include <git2.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "git/store/handles.hpp"
#include "git/store/index_file.hpp"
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

std::string_view id_bytes(const git_oid* id) {
  return std::string_view(reinterpret_cast<const char*>(id->id), kIdBytes);
}

enum class Outcome { same, differs, undecided };

// HEAD's trees against the index's entries in one pass, both in git's order (byte
// order of the whole path), reading a tree only where the cache-tree cannot vouch for
// it.
class Comparison {
 public:
  Comparison(git_repository* repo, const index_file::Listing& index) : repo_(repo), entries_(index.entries) {}

  // The folder whose HEAD tree is `id`: passed over on the cache-tree's word when it
  // knows that very tree, so that the tree is never read; otherwise compared entry by
  // entry.
  Outcome folder(const git_oid* id, std::string& prefix, const index_file::CacheTree* known) {
    if (known && known->entries >= 0 && known->id == id_bytes(id) && take_known(prefix, *known)) return Outcome::same;
    TreePtr tree;
    if (git_tree_lookup(out(tree), repo_, id) != 0) return Outcome::undecided;
    const std::size_t count = git_tree_entrycount(tree.get());
    for (std::size_t i = 0; i < count; ++i) {
      const git_tree_entry* entry = git_tree_entry_byindex(tree.get(), i);
      const std::size_t before = prefix.size();
      prefix += git_tree_entry_name(entry);
      const Outcome outcome =
          git_tree_entry_type(entry) == GIT_OBJECT_TREE ? subfolder(entry, prefix, known) : file(entry, prefix);
      prefix.resize(before);
      if (outcome != Outcome::same) return outcome;
    }
    // An index entry under the folder that the tree does not hold is a change too.
    skip_intended();
    if (next_ < entries_.size() && entries_[next_].name.starts_with(prefix)) return Outcome::differs;
    return Outcome::same;
  }

 private:
  // The folder's entries passed over on the cache-tree's word, when its span is
  // exactly the index's entries under the folder.
  bool take_known(const std::string& prefix, const index_file::CacheTree& known) {
    const std::size_t end = next_ + std::size_t(known.entries);
    if (end > entries_.size()) return false;
    const auto under = [&](std::size_t i) { return entries_[i].name.starts_with(prefix); };
    if (end > next_ && (!under(next_) || !under(end - 1))) return false;
    if (end < entries_.size() && under(end)) return false;
    if (end > next_) last_ = entries_[end - 1].name;
    next_ = end;
    return true;
  }

  Outcome subfolder(const git_tree_entry* entry, std::string& path, const index_file::CacheTree* known) {
    const index_file::CacheTree* child = known ? known->child(git_tree_entry_name(entry)) : nullptr;
    path += '/';
    return folder(git_tree_entry_id(entry), path, child);
  }

  Outcome file(const git_tree_entry* entry, const std::string& path) {
    // A tree out of git's order is left to git.
    if (path <= last_) return Outcome::undecided;
    last_ = path;
    skip_intended();
    if (next_ == entries_.size()) return Outcome::differs;
    const index_file::Entry& held = entries_[next_++];
    if (held.name != path) return Outcome::differs;
    if (canonical_mode(held.mode) != canonical_mode(std::uint32_t(git_tree_entry_filemode_raw(entry))))
      return Outcome::differs;
    return held.id == id_bytes(git_tree_entry_id(entry)) ? Outcome::same : Outcome::differs;
  }

  // An entry only intended to be added is no entry to git's cached diff.
  void skip_intended() {
    while (next_ < entries_.size() && entries_[next_].intent_to_add) ++next_;
  }

  git_repository* repo_;
  const std::vector<index_file::Entry>& entries_;
  std::size_t next_ = 0;
  std::string last_;
};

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
  // HEAD's root tree as its commit names it: read only when the cache-tree does not
  // know it already.
  ObjectPtr commit;
  if (git_reference_peel(out(commit), head.get(), GIT_OBJECT_COMMIT) != 0) return std::nullopt;
  const git_oid* root = git_commit_tree_id(reinterpret_cast<const git_commit*>(commit.get()));
  const auto known = index.cache_tree.empty() ? std::nullopt : index_file::parse_cache_tree(index.cache_tree);
  Comparison comparison(repo, index);
  std::string prefix;
  switch (comparison.folder(root, prefix, known ? &*known : nullptr)) {
    case Outcome::same: return true;
    case Outcome::differs: return false;
    case Outcome::undecided: break;
  }
  return std::nullopt;
}

}  // namespace vorn::git::staged
