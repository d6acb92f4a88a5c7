// The snapshot: stamps of the ref files decide whether the refs are listed again, and
// the key over what was listed decides whether the graph starts over.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/fingerprint.hpp"
#include "git/store/repo.hpp"
#include "git/store/worktree.hpp"
#include "graph/cache.hpp"
#include "base/logging.hpp"

namespace vorn::graph::cache {

namespace {

namespace fs = std::filesystem;

// ENOTDIR means that a parent in the path is a plain file, so the file itself cannot exist either.
bool missing(int code) { return code == ENOENT || code == ENOTDIR; }

// One file's stamp. A missing file has none; with `strict`, any other failure ends the
// snapshot, else it is passed over.
Status stamp_file(ref_scan::StampMap& old_stamps, ref_scan::StampMap& new_stamps, const fs::path& file,
                  ref_scan::FileTime now, bool strict) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    // errno is saved at once, before another call can overwrite it.
    const int code = errno;
    // An absent file leaves no entry in the new map, so its creation or removal alone changes the
    // digest.
    if (missing(code) || !strict) return {};
    return std::unexpected(CommandError::from_errno(code));
  }
  auto scanned = ref_scan::scan(old_stamps, new_stamps, file, ref_scan::file_time(info.st_mtim.tv_sec, info.st_mtim.tv_nsec),
                                std::uint64_t(info.st_size), now);
  if (!scanned && strict) return scanned;
  return {};
}

// The admin folders of the linked worktrees: their HEAD and gitdir files (only gitdir
// for the current worktree's own folder, whose HEAD is stamped as git_dir/HEAD).
Status stamp_worktrees(const GraphState& state, ref_scan::StampMap& old_stamps, ref_scan::StampMap& new_stamps,
                       ref_scan::FileTime now) {
  const fs::path folder = state.common_dir / "worktrees";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    const int code = errno;
    // Without this folder the repository has no linked worktrees, which is no error.
    if (missing(code)) return {};
    return std::unexpected(CommandError::from_errno(code));
  }
  // The names are gathered first so that the folder is closed before any file is stamped.
  std::vector<std::string> names;
  while (const dirent* item = ::readdir(dir)) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  // The two folders differ only when the graph was opened from a linked worktree; otherwise no
  // name is special and each admin folder has both files stamped.
  const bool linked = state.git_dir != state.common_dir;
  for (const std::string& name : names) {
    const fs::path admin = folder / name;
    if (!(linked && name == state.git_dir.filename().string()))
      (void)stamp_file(old_stamps, new_stamps, admin / "HEAD", now, false);
    (void)stamp_file(old_stamps, new_stamps, admin / "gitdir", now, false);
  }
  return {};
}

// Digests the stamps of the files that can change the refs, HEAD, shallow list, stashes or
// worktrees. The new map is filled from nothing, so deleted files drop out, and it replaces
// state.stamps only after every scan has succeeded.
Result<std::string> stamp_digest(GraphState& state) {
  const ref_scan::FileTime now = ref_scan::now();
  ref_scan::StampMap& old_stamps = state.stamps;
  ref_scan::StampMap new_stamps;
  new_stamps.reserve(old_stamps.size());
  const fs::path& git = state.git_dir;
  const fs::path& common = state.common_dir;
  std::vector<fs::path> fixed{git / "HEAD", common / "packed-refs", common / "shallow", common / "refs/stash",
                              common / "logs/refs/stash"};
  // From a linked worktree the common folder's HEAD is a second file, which the list above does
  // not hold; otherwise it would be stamped twice.
  if (common != git) fixed.push_back(common / "HEAD");
  for (const fs::path& file : fixed)
    if (auto stamped = stamp_file(old_stamps, new_stamps, file, now, true); !stamped)
      return std::unexpected(stamped.error());
  if (auto stamped = stamp_worktrees(state, old_stamps, new_stamps, now); !stamped)
    return std::unexpected(stamped.error());
  for (const char* folder : {"refs/heads", "refs/remotes", "refs/tags"})
    if (auto scanned = ref_scan::scan_dir(old_stamps, new_stamps, common / folder, now); !scanned)
      return std::unexpected(scanned.error());
  state.stamps = std::move(new_stamps);

  // Sorted by path so that the digest does not depend on the map's order. The pointers stay valid
  // because the map is not changed while they are in use.
  std::vector<std::pair<const fs::path*, std::uint64_t>> ordered;
  ordered.reserve(state.stamps.size());
  for (const auto& [path, stamp] : state.stamps) ordered.emplace_back(&path, stamp.hash);
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
  fingerprint::Hasher hasher;
  for (const auto& [path, hash] : ordered) {
    hasher.update(path->native());
    // A path cannot contain a zero byte, so this marks where it ends and the hash begins.
    const unsigned char zero = 0;
    hasher.update(&zero, 1);
    unsigned char bytes[8];
    // The lowest byte goes first whatever the machine's byte order: 0x0102 is written as 02 01 and
    // six zeros.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(hash >> (8 * i));
    hasher.update(bytes, 8);
  }
  return fingerprint::finish(std::move(hasher));
}

// The refs peel through the commit graph of the last graph start when there is one.
class GraphCommits final : public git::refs::KnownCommits {
 public:
  // Holds only a reference, so the graph must outlive this object; snapshot() declares it after
  // the graph it may have opened.
  explicit GraphCommits(const commit_graph::CommitGraph& graph) : graph_(graph) {}
  bool contains(const git::ObjectId& id) const override { return graph_.find(id).has_value(); }

 private:
  const commit_graph::CommitGraph& graph_;
};

// Only the index and id of a stash enter the key; a difference in its other fields does not start
// the graph over.
std::vector<std::pair<std::uint32_t, git::ObjectId>> stash_pairs(const std::vector<git::stash::StashRecord>& list) {
  std::vector<std::pair<std::uint32_t, git::ObjectId>> pairs;
  pairs.reserve(list.size());
  for (const auto& stash : list) pairs.emplace_back(stash.index, stash.id);
  return pairs;
}

// Writes the lowest `bytes` bytes, least first; `bytes` must not exceed 8, the size of the buffer.
// The value 258 in 4 bytes gives 02 01 00 00.
void update_le(fingerprint::Hasher& hasher, std::uint64_t value, int bytes) {
  unsigned char out[8];
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
  hasher.update(out, std::size_t(bytes));
}

void fill_labels(GraphState& state) {
  // Positions are sorted instead of the refs, so state.refs keeps its listing order, which the
  // graph start relies on for its start commits.
  std::vector<std::uint32_t> positions(state.refs.size());
  for (std::uint32_t i = 0; i < positions.size(); ++i) positions[i] = i;
  sort_labels(positions, state.refs);
  state.labels.clear();
  state.labels_by_commit.clear();
  for (const std::uint32_t position : positions) {
    const git::refs::PeeledRef& ref = state.refs[position];
    // The size before the push is the index that the label is about to get, so this line must stay
    // ahead of it.
    state.labels_by_commit[ref.id].push_back(std::uint32_t(state.labels.size()));
    state.labels.push_back(git::refs::GraphRef{ref.name, ref.worktree, ref.kind});
  }
}

}  // namespace

void sort_labels(std::vector<std::uint32_t>& positions, const std::vector<git::refs::PeeledRef>& refs) {
  // Display rank decides first, then the byte-wise name; refs equal in both keep the order they
  // came in.
  std::stable_sort(positions.begin(), positions.end(), [&](std::uint32_t a, std::uint32_t b) {
    const auto rank_a = git::refs::display_rank(refs[a].kind);
    const auto rank_b = git::refs::display_rank(refs[b].kind);
    if (rank_a != rank_b) return rank_a < rank_b;
    return refs[a].name < refs[b].name;
  });
}

// An unreadable stash list is logged and treated as empty, so the snapshot goes on and its key
// equals that of a repository without stashes.
std::vector<git::stash::StashRecord> stash_list_fallback(const CommandError& error) {
  logging::warn(logging::modules::graph_cache, "stash list unreadable", {logging::LogField::kind(error)});
  return {};
}

// The refs are sorted, so their listing order does not matter; the shallow ids and stashes are
// hashed in the order given.
std::string key(const std::vector<git::refs::PeeledRef>& refs, const std::optional<git::ObjectId>& head,
                const std::vector<git::ObjectId>& shallow, bool wip, bool stashes,
                const std::vector<std::pair<std::uint32_t, git::ObjectId>>& stash_pairs) {
  std::vector<const git::refs::PeeledRef*> ordered;
  ordered.reserve(refs.size());
  for (const auto& ref : refs) ordered.push_back(&ref);
  std::sort(ordered.begin(), ordered.end(), [](const git::refs::PeeledRef* a, const git::refs::PeeledRef* b) {
    if (a->name != b->name) return a->name < b->name;
    if (a->kind != b->kind) return a->kind < b->kind;
    if (a->id != b->id) return a->id < b->id;
    return a->worktree < b->worktree;  // absent first, then byte-wise
  });
  fingerprint::Hasher hasher;
  for (const git::refs::PeeledRef* ref : ordered) {
    hasher.update(ref->name);
    const unsigned char kind[3] = {0x20, static_cast<unsigned char>(ref->kind), 0x20};
    hasher.update(kind, 3);
    hasher.update(ref->id.bytes.data(), ref->id.bytes.size());
    // A ref without a worktree gives a single 0; one with an empty name gives 1 and a length of
    // zero, so the two differ. The length marks where the name ends.
    if (!ref->worktree) {
      update_le(hasher, 0, 1);
    } else {
      update_le(hasher, 1, 1);
      update_le(hasher, ref->worktree->size(), 8);
      hasher.update(*ref->worktree);
    }
    hasher.update("\n");
  }
  hasher.update("HEAD ");
  if (head) hasher.update(head->bytes.data(), head->bytes.size());
  hasher.update("\nshallow ");
  for (const auto& id : shallow) hasher.update(id.bytes.data(), id.bytes.size());
  // Both options are part of the key, so switching either one gives another key even when no ref
  // has moved.
  hasher.update(wip ? "\nwip 1" : "\nwip 0");
  hasher.update(stashes ? "\nstashes 1" : "\nstashes 0");
  for (const auto& [index, id] : stash_pairs) {
    hasher.update("\nstash ");
    update_le(hasher, index, 4);
    hasher.update(id.bytes.data(), id.bytes.size());
  }
  return fingerprint::finish(std::move(hasher));
}

// Brings the state up to date in two stages: an unchanged stamp digest avoids listing the refs,
// and an unchanged key avoids starting the graph over. state.reload overrides both.
Status snapshot(GraphState& state, bool wip, bool stashes) {
  auto digest = stamp_digest(state);
  if (!digest) return std::unexpected(digest.error());

  if (*digest == state.stamp_digest && !state.reload) {
    if (wip == state.wip && stashes == state.stashes) return {};
    // Only the options differ, so the new key is made from the lists already held and nothing is
    // listed again.
    const std::string new_key =
        key(state.refs, state.head, state.shallow, wip, stashes, stash_pairs(state.stash_list));
    return corrected_dates::load_commit_graph(state, new_key, wip, stashes);
  }

  // An empty digest marks the first snapshot, which uses the repository as it was opened; later
  // listings reopen it first.
  if (!state.stamp_digest.empty()) {
    auto reopened = state.opener(state.path);
    if (!reopened) return std::unexpected(reopened.error());
    state.repo = std::move(*reopened);
  }
  ++state.listings;
  auto worktrees = git::worktree::list(state.repo.get());
  if (!worktrees) return std::unexpected(worktrees.error());
  // The commit graph of the last graph start, or else the repository's (its own file,
  // or the program's for it), opened here: most refs are then recognised as commits
  // without reading an object.
  std::optional<commit_graph::CommitGraph> opened;
  const commit_graph::CommitGraph* graph = nullptr;
  // On a reload the graph of the last start is passed over and one is opened afresh.
  if (state.source && state.source->graph && !state.reload) {
    graph = &*state.source->graph;
  } else if ((opened = open_commit_graph(*state.repo, state.own_graph))) {
    graph = &*opened;
  }
  std::optional<GraphCommits> known;
  if (graph) known.emplace(*graph);
  auto refs = git::refs::list_peeled(state.repo.get(), *worktrees, known ? &*known : nullptr);
  if (!refs) return std::unexpected(refs.error());
  std::optional<git::ObjectId> head = git::repo::head_commit(*state.repo);
  auto shallow = git::repo::shallow_list(*state.repo);
  if (!shallow) return std::unexpected(shallow.error());
  auto stash_list = git::stash::list(state.repo.get());
  std::vector<git::stash::StashRecord> stash_records =
      stash_list ? std::move(*stash_list) : stash_list_fallback(stash_list.error());
  // Everything so far sits in locals, so a failed listing leaves the refs, labels and key of the
  // last graph in place.
  const std::string new_key = key(*refs, head, *shallow, wip, stashes, stash_pairs(stash_records));
  // Stored only once the listing has succeeded; after a failure the old digest still differs and
  // the next call lists again. It was taken before the listing, so a file changed meanwhile shows
  // up next time.
  state.stamp_digest = std::move(*digest);
  // Files can change while their content means the same: packing loose refs alters the stamps, but
  // names and ids stay, so the graph is kept.
  if (new_key == state.key && !state.reload) return {};

  state.refs = std::move(*refs);
  // Must come before load_commit_graph, which adds temporary nameless records to state.refs; they
  // would otherwise become labels.
  fill_labels(state);
  state.head = head;
  state.shallow = std::move(*shallow);
  state.stash_list = std::move(stash_records);
  // The state's key, options and cleared reload flag are set there, at the end of a successful
  // start.
  return corrected_dates::load_commit_graph(state, new_key, wip, stashes);
}

}  // namespace vorn::graph::cache
