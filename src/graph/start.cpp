// The graph start: a commit source over the repository's objects (and its commit
// graph when one may be used), the start commits from the refs, HEAD and stashes,
// the walk seeded with them and the layout emptied.

#include <unordered_set>

#include "git/store/objects.hpp"
#include "git/store/repo.hpp"
#include "graph/cache.hpp"

namespace vorn::graph::corrected_dates {

namespace {

bool names_commit(const std::vector<git::refs::PeeledRef>& refs, const git::ObjectId& id) {
  for (const auto& ref : refs)
    if (ref.id == id) return true;
  return false;
}

// The temporary records a start adds to the ref list, gone again whatever the outcome.
class TemporaryRefs {
 public:
  explicit TemporaryRefs(std::vector<git::refs::PeeledRef>& refs) : refs_(refs), size_(refs.size()) {}
  ~TemporaryRefs() { refs_.resize(size_); }
  TemporaryRefs(const TemporaryRefs&) = delete;
  TemporaryRefs& operator=(const TemporaryRefs&) = delete;

 private:
  std::vector<git::refs::PeeledRef>& refs_;
  std::size_t size_;
};

}  // namespace

Status load_commit_graph(GraphState& state, const std::string& key, bool wip, bool stashes) {
  const std::filesystem::path objects_folder = git::objects::folder(*state.repo);
  auto objects = git::objects::open(objects_folder);
  if (!objects) return std::unexpected(objects.error());

  TemporaryRefs temporary(state.refs);
  if (wip && state.head && !names_commit(state.refs, *state.head))
    state.refs.push_back(git::refs::PeeledRef{"", std::nullopt, *state.head, git::refs::RefKind::head});
  std::uint64_t stash_rows = 0;
  if (stashes) {
    for (const auto& stash : state.stash_list) {
      if (!git::objects::exists(**objects, stash.base)) continue;
      ++stash_rows;
      if (!names_commit(state.refs, stash.base))
        state.refs.push_back(git::refs::PeeledRef{"", std::nullopt, stash.base, git::refs::RefKind::stash});
    }
  }

  auto shallow = git::repo::shallow_list(*state.repo);
  if (!shallow) return std::unexpected(shallow.error());
  std::optional<commit_graph::CommitGraph> graph;
  if (shallow->empty()) graph = open_commit_graph(*state.repo, state.own_graph);
  std::optional<std::uint32_t> graph_count;
  if (graph) {
    std::uint32_t sum = 0;
    for (const std::uint32_t count : graph->file_counts()) sum += count;  // wraps as the count's type does
    graph_count = sum;
  }
  auto source = open_source(objects_folder, std::move(graph), std::move(*shallow));
  if (!source) return std::unexpected(source.error());

  // HEAD's commit first, then every ref in listing order, each commit once.
  std::vector<const git::refs::PeeledRef*> candidates;
  for (const auto& ref : state.refs)
    if (ref.kind == git::refs::RefKind::currentBranch || ref.kind == git::refs::RefKind::head) {
      candidates.push_back(&ref);
      break;
    }
  for (const auto& ref : state.refs) candidates.push_back(&ref);
  std::unordered_set<git::ObjectId, walk::IdHash> taken;
  std::vector<walk::StartRecord> starts;
  std::vector<ParentRef> parents;
  for (const git::refs::PeeledRef* ref : candidates) {
    if (!taken.insert(ref->id).second) continue;
    auto stamp = compute(*source, ref->id, std::nullopt, parents);
    if (!stamp) return std::unexpected(stamp.error());
    starts.push_back({stamp->time, stamp->key, ref->id});
  }

  state.source = source->shared;
  state.walk = walk::start(std::move(*source), starts);
  state.starts = std::move(starts);
  state.order.reset();
  state.objects = std::move(*objects);
  state.graph_commit_count = graph_count;
  state.stash_row_count = stashes ? stash_rows : 0;
  layout::start(state.layout, wip, state.head, state.stash_list);
  state.wip = wip;
  state.stashes = stashes;
  state.key = key;
  state.reload = false;
  return {};
}

}  // namespace vorn::graph::corrected_dates
