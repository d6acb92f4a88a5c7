/*
 * Reads commits for the graph walk, each from the commit graph when it is listed there and
 * otherwise by parsing the commit object. open_commit_graph chooses the graph file, open_source
 * bundles it with the generation data, the sorted shallow ids and the mapped packs, and compute
 * then reads one commit at a time through that source. The bundle is shared read-only between
 * copies, while the database handle, pack reader and buffer belong to one copy and change with
 * each object read.
 */
#include "graph/commit.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "git/store/objects.hpp"

namespace vorn::graph {

namespace {

CommandError malformed() { return CommandError::repo_read("malformed commit object"); }

}  // namespace

// Searches for the last '>' because a name may hold one too. For "committer A <a@b> 1700000000
// +0100" the field is 1700000000, and the time zone after it is dropped.
std::int64_t signature_seconds(std::string_view line) {
  const std::size_t close = line.rfind('>');
  if (close == std::string_view::npos) return 0;
  std::string_view rest = line.substr(close + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  rest = rest.substr(0, rest.find(' '));
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  std::int64_t seconds = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
  // The whole field must be digits: "12x" gives 0, not 12, and so do an empty field and a number
  // too large for 64 bits.
  if (error != std::errc() || end != rest.data() + rest.size()) return 0;
  return seconds;
}

Result<CommitSource> CommitSource::copy() const {
  auto odb = git::objects::open(shared->objects_folder);
  if (!odb) return std::unexpected(odb.error());
  return CommitSource{shared, std::move(*odb), git::objects::PackReader(shared->packs), {}};
}

Result<CommitSource> open_source(const std::filesystem::path& objects_folder,
                                 std::optional<commit_graph::CommitGraph> graph, std::vector<git::ObjectId> shallow) {
  auto shared = std::make_shared<CommitSource::Shared>();
  shared->objects_folder = objects_folder;
  // The graph's files may lie outside the repository (the program's own file).
  if (graph) shared->generation = corrected_dates::read_generation_data(graph->folder(), *graph);
  // Moved only after the generation data were read, since that step still needs the graph.
  shared->graph = std::move(graph);
  // compute looks ids up by binary search, so this order is required.
  std::sort(shallow.begin(), shallow.end());
  shared->shallow = std::move(shallow);
  shared->packs = git::objects::PackSet::open(objects_folder);
  auto odb = git::objects::open(objects_folder);
  if (!odb) return std::unexpected(odb.error());
  // Takes the packs before `shared` is moved into the result.
  git::objects::PackReader reader(shared->packs);
  return CommitSource{std::move(shared), std::move(*odb), std::move(reader), {}};
}

std::optional<commit_graph::CommitGraph> open_commit_graph(git_repository& repo,
                                                           const std::filesystem::path& own_objects) {
  if (!git::objects::commit_graph_allowed(repo)) return std::nullopt;
  const auto folder = git::objects::folder(repo);
  if (folder.empty()) return std::nullopt;
  // A file in the repository wins even when it is then refused; the program's own one is not tried
  // in that case.
  if (!commit_graph::list_files(folder).files.empty() || own_objects.empty())
    return commit_graph::CommitGraph::open(folder);
  // The program's own file: commits never change, so whatever it lists is right; a
  // commit made since is read as an object, one the repository no longer has is
  // never reached from its refs.
  if (commit_graph::list_files(own_objects).files.empty()) return std::nullopt;
  auto own = commit_graph::CommitGraph::open(own_objects);
  if (!own) {
    // Unreadable: removed, so that the upkeep writes it again.
    std::error_code ignored;
    std::filesystem::remove(own_objects / "info" / "commit-graph", ignored);
  }
  return own;
}

namespace corrected_dates {

// Keys of graph commits come from the graph and its generation data; a commit read as an object
// gets unknown_key. A given position must belong to this source's graph, because it is used
// without comparing the id.
Result<CommitStamp> compute(CommitSource& source, const git::ObjectId& id, std::optional<std::uint32_t> position,
                            std::vector<ParentRef>& parents) {
  parents.clear();
  const commit_graph::CommitGraph* graph = source.graph();
  const GenerationList* generation = source.shared->generation ? &*source.shared->generation : nullptr;
  if (graph && !position) position = graph->find(id);
  if (graph && position) {
    // Reused between calls on this thread, like the parent list.
    thread_local std::vector<std::uint32_t> positions;
    // A damaged record is an error here, with no second attempt through the object.
    auto record = graph->read(*position, positions);
    if (!record) return std::unexpected(CommandError::repo_read(record.error()));
    for (const std::uint32_t q : positions)
      parents.push_back(ParentRef{key_of(graph->record(q), generation, q), graph->id_at(q), q});
    return CommitStamp{key_of(*record, generation, *position), record->time};
  }

  auto kind = source.reader.read(*source.odb, id, source.buffer);
  if (!kind) return std::unexpected(kind.error());
  if (*kind != git::objects::Kind::commit) return std::unexpected(CommandError::repo_read("object is not a commit"));
  // A view into the source's buffer, valid until the next object is read into it.
  std::string_view rest(source.buffer);
  std::int64_t time = 0;
  bool first = true;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) break;
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (first) {
      if (!line.starts_with("tree ") || !git::parse_sha(line.substr(5))) return std::unexpected(malformed());
      first = false;
    } else if (line.starts_with("parent ")) {
      auto parent = git::parse_sha(line.substr(7));
      if (!parent) return std::unexpected(malformed());
      ParentRef ref{unknown_key, *parent, std::nullopt};
      if (graph) {
        // A commit newer than the graph file often has parents the file lists; they get their real
        // key and position.
        if (auto q = graph->find(*parent)) ref = ParentRef{key_of(graph->record(*q), generation, *q), *parent, q};
      }
      parents.push_back(ref);
    } else if (line.starts_with("committer ")) {
      time = signature_seconds(line);
      break;
    } else if (!line.starts_with("author ")) {
      break;  // a later header or the message: no committer line where it belongs
    }
  }
  // Still set when the object holds no complete line at all.
  if (first) return std::unexpected(malformed());
  // A commit on the shallow list reads as a root, although its object names parents; its time is
  // kept.
  if (std::binary_search(source.shared->shallow.begin(), source.shared->shallow.end(), id)) parents.clear();
  return CommitStamp{unknown_key, time};
}

}  // namespace corrected_dates

}  // namespace vorn::graph
