// Graph pages and commit locations: the layout extended as far as the rows asked for
// need, and the rows' texts read from their commit objects.

#include <algorithm>
#include <limits>
#include <map>

#include "base/json_text.hpp"
#include "base/text.hpp"
#include "git/store/objects.hpp"
#include "graph/cache.hpp"

namespace vorn::graph::cache {

namespace {

// Caps the limit in graph_page, so one request writes at most 1000 rows however many it asks for.
constexpr std::uint32_t max_page = 1000;
// Rows refer to labels by a 16-bit index, and 65536 labels use exactly the indexes 0 to 65535.
constexpr std::size_t max_page_labels = 65'536;
// Doubles as the author table's size limit: real positions run from 0 to 65534, so this value
// cannot be mistaken for one.
constexpr std::uint16_t no_author = 65'535;
constexpr std::size_t summary_characters = 200;

// The walk as the layout draws on it.
class WalkFeed final : public layout::CommitFeed {
 public:
  // Keeps a reference to the caller's optional, not a copy, so the position reached in the walk
  // stays with the graph state. The feed must not outlive that state; extend builds a new one for
  // each call.
  explicit WalkFeed(std::optional<walk::TopoWalk>& walk) : walk_(walk) {}
  Result<std::optional<git::ObjectId>> next(std::vector<git::ObjectId>& parents) override {
    return walk::next(walk_, parents);
  }

 private:
  std::optional<walk::TopoWalk>& walk_;
};

// Two ways to be finished: the state holds no walk, or the layout refused a row and will add no
// more even though a walk is still there.
bool graph_complete(const GraphState& state) { return !state.walk || state.layout.ended; }

Status check_absolute(std::string_view path) {
  if (!path.starts_with('/')) return std::unexpected(CommandError::not_a_repo(std::string(path)));
  return {};
}

using json_text::append_number;

const char* kind_name(git::refs::RefKind kind) {
  switch (kind) {
    case git::refs::RefKind::currentBranch: return "currentBranch";
    case git::refs::RefKind::local: return "local";
    case git::refs::RefKind::remote: return "remote";
    case git::refs::RefKind::tag: return "tag";
    case git::refs::RefKind::head: return "head";
    case git::refs::RefKind::worktreeHead: return "worktreeHead";
    case git::refs::RefKind::stash: return "stash";
  }
  // Reached only by a value outside the enumerators, since each case above returns. The names go
  // into the JSON without escaping, so a new one must not need any.
  return "local";
}

// The page's authors in order of first appearance, found by name, then address.
struct AuthorTable {
  std::vector<std::pair<std::string, std::string>> authors;
  std::map<std::string, std::map<std::string, std::uint16_t, std::less<>>, std::less<>> index;

  // Known authors are looked up before the size check, so they keep their position even when the
  // table is full; only new ones then get no_author. Name and address together make the key, so
  // one name with two addresses takes two entries.
  std::uint16_t add(std::string name, std::string email) {
    auto by_name = index.find(name);
    if (by_name != index.end()) {
      auto found = by_name->second.find(email);
      if (found != by_name->second.end()) return found->second;
    }
    if (authors.size() >= no_author) return no_author;
    const auto position = static_cast<std::uint16_t>(authors.size());
    // Must come before the emplace_back, which moves both strings out and would leave nothing to
    // index by.
    index[name][email] = position;
    authors.emplace_back(std::move(name), std::move(email));
    return position;
  }
};

struct PageWriter {
  std::vector<git::refs::GraphRef> refs;
  AuthorTable authors;
  std::string rows;

  // Gives the label's index in the page's list, or none once the list is full. The cast cannot
  // overflow, as the last index handed out is 65535. Labels are not merged: each call adds an
  // entry.
  std::optional<std::uint16_t> add_ref(git::refs::GraphRef ref) {
    if (refs.size() >= max_page_labels) return std::nullopt;
    refs.push_back(std::move(ref));
    return static_cast<std::uint16_t>(refs.size() - 1);
  }
};

// Writes each line as a [lane,colour] pair: lane 0 in colour 3 and lane 2 in colour 5 become
// [[0,3],[2,5]].
void append_lines(std::string& out, std::span<const layout::Edge> edges) {
  out += '[';
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (i) out += ',';
    out += '[';
    append_number(out, edges[i].lane);
    out += ',';
    append_number(out, edges[i].colour);
    out += ']';
  }
  out += ']';
}

void append_ids(std::string& out, const std::vector<git::ObjectId>& ids) {
  out += '[';
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    json_text::append_string(out, ids[i].hex());
  }
  out += ']';
}

template <class Range>
void append_numbers(std::string& out, const Range& numbers) {
  out += '[';
  bool first = true;
  for (const auto number : numbers) {
    if (!first) out += ',';
    first = false;
    // Widened so that the 16-bit label indexes and the 32-bit stash indexes go through the same
    // call.
    append_number(out, std::int64_t(number));
  }
  out += ']';
}

// What a row shows besides its lanes. The defaults stand for "nothing known" and are what the
// work-in-progress row is written with: author 65535, time 0, no summary.
struct RowFields {
  std::string sha;
  std::vector<git::ObjectId> parents;
  std::string summary;
  std::uint16_t author = no_author;
  std::int64_t time = 0;
  std::vector<std::uint16_t> refs;
  std::optional<std::uint32_t> stash;
  // Borrowed from the layout's stash_map, so the row must be written before that map changes.
  const std::vector<std::uint32_t>* stashed = nullptr;
};

void append_row(std::string& out, const RowFields& fields, const layout::RowView& view) {
  // The separator depends on the rows written so far, so `out` must hold rows only; page_json adds
  // the brackets around them.
  if (!out.empty()) out += ',';
  out += "{\"sha\":";
  json_text::append_string(out, fields.sha);
  out += ",\"parents\":";
  append_ids(out, fields.parents);
  out += ",\"summary\":";
  json_text::append_string(out, fields.summary);
  out += ",\"author\":";
  append_number(out, fields.author);
  out += ",\"time\":";
  append_number(out, fields.time);
  out += ",\"lane\":";
  append_number(out, view.lane);
  out += ",\"color\":";
  append_number(out, view.colour);
  out += ",\"refs\":";
  append_numbers(out, fields.refs);
  out += ",\"pass\":";
  append_lines(out, view.pass);
  out += ",\"up\":";
  append_lines(out, view.up);
  out += ",\"down\":";
  append_lines(out, view.down);
  out += ",\"stash\":";
  if (fields.stash) append_number(out, *fields.stash);
  else out += "null";
  out += ",\"stashed\":";
  if (fields.stashed) append_numbers(out, *fields.stashed);
  else out += "[]";
  out += '}';
}

// Each call reads into the same state.buffer, so write_row finishes with one commit's text before
// another is read. A tag, tree or blob under the id is an error, not an empty row.
Result<CommitText> read_commit(GraphState& state, const git::ObjectId& id) {
  auto kind = git::objects::read(*state.objects, id, state.buffer);
  if (!kind) return std::unexpected(kind.error());
  if (*kind != git::objects::Kind::commit) return std::unexpected(CommandError::repo_read("object is not a commit"));
  return parse_commit(state.buffer);
}

// Appends row r in one of three forms: work in progress, stash or plain commit. Authors and labels
// are added to the page as rows are written, so their indexes follow row order. On failure no row
// text is appended.
Status write_row(GraphState& state, PageWriter& page, std::size_t r) {
  const layout::RowView view = layout::row(state.layout, r);
  RowFields fields;
  // Has to be tested first: this row's id is all zero and names no object that could be read.
  if (state.wip && r == 0) {
    fields.sha = "wip";
    if (state.head) fields.parents.push_back(*state.head);
    append_row(page.rows, fields, view);
    return {};
  }
  fields.sha = view.id.hex();
  // The colour alone tells a stash row from a commit row, which works because 254 is kept out of
  // the colours handed out to lines.
  if (view.colour == layout::stash_colour) {
    // The map gives the stash's own index, not its position in stash_list, so the record is then
    // searched for by its index field.
    auto index = state.layout.row_stash_map.find(std::uint32_t(r));
    const git::stash::StashRecord* stash = nullptr;
    if (index != state.layout.row_stash_map.end())
      for (const auto& record : state.stash_list)
        if (record.index == index->second) stash = &record;
    if (!stash) return std::unexpected(CommandError::repo_read("stash row without a stash"));
    auto commit = read_commit(state, view.id);
    if (!commit) return std::unexpected(commit.error());
    fields.author = page.authors.add(text::utf8_lossy(commit->author_name), text::utf8_lossy(commit->author_email));
    fields.time = commit->time;
    // Only the commit the stash was made on is shown as a parent, whatever other parents the stash
    // commit itself lists.
    fields.parents.push_back(stash->base);
    fields.summary = stash->summary;
    fields.stash = stash->index;
    if (auto label = page.add_ref({"stash@{" + std::to_string(stash->index) + "}", std::nullopt,
                                   git::refs::RefKind::stash}))
      fields.refs.push_back(*label);
    append_row(page.rows, fields, view);
    return {};
  }
  auto commit = read_commit(state, view.id);
  if (!commit) return std::unexpected(commit.error());
  // A commit at the edge of a shallow clone still names parents that the clone does not hold, so
  // its list is left empty. The binary search needs state.shallow to be sorted.
  if (!std::binary_search(state.shallow.begin(), state.shallow.end(), view.id)) fields.parents = std::move(commit->parents);
  fields.author = page.authors.add(text::utf8_lossy(commit->author_name), text::utf8_lossy(commit->author_email));
  fields.time = commit->time;
  fields.summary = summary(commit->message);
  if (auto labels = state.labels_by_commit.find(view.id); labels != state.labels_by_commit.end()) {
    for (const std::uint32_t label : labels->second) {
      auto index = page.add_ref(state.labels[label]);
      // The page's label list is full. The row is still written, with the labels it got so far.
      if (!index) break;
      fields.refs.push_back(*index);
    }
  }
  // With stash rows switched off, the commit carries the indexes of its stashes instead, so they
  // still show up somewhere on the page.
  if (!state.stashes)
    if (auto stashed = state.layout.stash_map.find(view.id); stashed != state.layout.stash_map.end())
      fields.stashed = &stashed->second;
  append_row(page.rows, fields, view);
  return {};
}

// Puts the page together after its rows are written, because the refs and authors they point to by
// index are complete only then.
std::string page_json(const GraphState& state, const PageWriter& page, std::uint32_t offset, std::uint32_t total,
                      bool complete) {
  std::string out;
  out.reserve(page.rows.size() + 512);
  out += "{\"snapshot\":";
  json_text::append_string(out, state.key);
  out += ",\"offset\":";
  append_number(out, offset);
  out += ",\"total\":";
  append_number(out, total);
  out += complete ? ",\"complete\":true" : ",\"complete\":false";
  out += state.wip ? ",\"wip\":true" : ",\"wip\":false";
  out += state.stashes ? ",\"stashes\":true" : ",\"stashes\":false";
  out += ",\"refs\":[";
  for (std::size_t i = 0; i < page.refs.size(); ++i) {
    if (i) out += ',';
    append_ref(out, page.refs[i]);
  }
  out += "],\"authors\":[";
  for (std::size_t i = 0; i < page.authors.authors.size(); ++i) {
    if (i) out += ',';
    out += "{\"name\":";
    json_text::append_string(out, page.authors.authors[i].first);
    out += ",\"email\":";
    json_text::append_string(out, page.authors.authors[i].second);
    out += '}';
  }
  out += "],\"rows\":[";
  out += page.rows;
  out += "]}";
  return out;
}

// Starts the commit-graph upkeep the first time a repository is paged in this run.
void start_upkeep(const std::shared_ptr<GraphCache>& cache, std::string_view path,
                  const std::filesystem::path& common_dir) {
  if (!cache->first_upkeep(path)) return;
  auto thread = commit_graph::ensure(std::string(path), common_dir, cache);
  if (!thread) return;
  // A running thread needs an owner: the callback takes it over when one is set, otherwise it is
  // detached and runs on alone.
  if (cache->upkeep_started) cache->upkeep_started(std::move(*thread));
  else thread->detach();
}

}  // namespace

// Headers line by line up to the blank line; the message is the rest.
Result<CommitText> parse_commit(std::string_view bytes) {
  CommitText commit;
  bool first = true;
  while (true) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      // Running out of lines is an error only before the tree line. After it, the commit is
      // accepted with an empty message, and a last line without a newline is ignored.
      if (first) return std::unexpected(CommandError::repo_read("malformed commit object"));
      break;
    }
    const std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    if (line.empty()) {
      commit.message = bytes;
      break;
    }
    if (first) {
      // The tree id is checked as proof that this is a commit, but not kept.
      if (!line.starts_with("tree ") || !git::parse_sha(line.substr(5)))
        return std::unexpected(CommandError::repo_read("malformed commit object"));
      first = false;
    } else if (line.starts_with("parent ")) {
      auto parent = git::parse_sha(line.substr(7));
      if (!parent) return std::unexpected(CommandError::repo_read("malformed commit object"));
      commit.parents.push_back(*parent);
    } else if (line.starts_with("author ")) {
      const std::string_view signature = line.substr(7);
      const std::size_t open = signature.find('<');
      // Searching from the '<' keeps a '>' inside the name from being taken as the end of the
      // address. "Ann <ann@host> 1700000000 +0000" gives the name "Ann" and the address
      // "ann@host".
      const std::size_t close = signature.find('>', open == std::string_view::npos ? 0 : open);
      if (open == std::string_view::npos || close == std::string_view::npos) {
        // Without both brackets the whole signature serves as the name, and address and time are
        // left as they were.
        commit.author_name = text::trim(signature);
        continue;
      }
      commit.author_name = text::trim_end(signature.substr(0, open));
      commit.author_email = signature.substr(open + 1, close - open - 1);
      commit.time = signature_seconds(line);
    }
  }
  return commit;
}

void append_ref(std::string& out, const git::refs::GraphRef& ref) {
  out += "{\"name\":";
  json_text::append_string(out, ref.name);
  out += ",\"kind\":\"";
  out += kind_name(ref.kind);
  out += "\",\"worktree\":";
  if (ref.worktree) json_text::append_string(out, *ref.worktree);
  else out += "null";
  out += '}';
}

// Gives the first line that is not blank, trimmed and made valid UTF-8, or an empty string when
// there is none.
std::string summary(std::string_view message) {
  while (!message.empty()) {
    const std::size_t end = message.find('\n');
    std::string_view line = message.substr(0, end);
    message = end == std::string_view::npos ? std::string_view() : message.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line);
    if (line.empty()) continue;
    std::string decoded = text::utf8_lossy(line);
    // Cut after 200 characters: count the bytes that begin one.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      if ((static_cast<unsigned char>(decoded[i]) & 0xC0) == 0x80) continue;
      // Reached at the first byte of character 201, so the cut falls between characters. With 201
      // two-byte characters it comes at byte 400 of 402.
      if (characters == summary_characters) {
        decoded.resize(i);
        break;
      }
      ++characters;
    }
    return decoded;
  }
  return {};
}

// Answers true when the layout grew, perhaps by several rows when stashes sit above the commit,
// and false when there is nothing more to add.
Result<bool> extend(GraphState& state) {
  WalkFeed feed(state.walk);
  auto added = layout::extend(state.layout, feed, state.stash_list, state.stashes);
  if (!added) return std::unexpected(added.error());
  // Laid out to its end: searches read the layout's rows, not a search's order.
  if (!added->has_value()) state.order.reset();
  return added->has_value();
}

Result<std::string> graph_page(const std::shared_ptr<GraphCache>& cache, std::string_view path, std::uint32_t offset,
                               std::uint32_t limit, GraphOptions options) {
  if (auto absolute = check_absolute(path); !absolute) return std::unexpected(absolute.error());
  limit = std::min(limit, max_page);
  std::string json;
  bool shallow = false;
  std::filesystem::path common_dir;
  auto built = with_entry(*cache, path, [&](GraphState& state) -> Status {
    if (auto snapped = snapshot(state, options.wip, options.stashes); !snapped) return snapped;
    // Summed in 64 bits, since an offset near the 32-bit maximum plus the limit would wrap round.
    const std::uint64_t wanted = std::uint64_t(offset) + limit;
    // Goes one row past the page to learn whether the graph ends there. For offset 0 and limit
    // 100, a graph of exactly 100 rows is extended once more, finds nothing and stops.
    while (state.layout.rows.size() <= wanted) {
      auto grew = extend(state);
      if (!grew) return std::unexpected(grew.error());
      if (!*grew) break;
    }
    const std::uint64_t n = state.layout.rows.size();
    const bool complete = graph_complete(state);
    // Exact for a complete graph, otherwise an estimate. With 101 rows laid out, 5000 commits
    // counted, 3 stash rows and a work-in-progress row it is 5004; with no count and a limit of
    // 100 it is 201.
    std::uint64_t total = n;
    if (!complete) {
      if (state.graph_commit_count)
        total = std::max<std::uint64_t>(n, std::uint64_t(*state.graph_commit_count) + state.stash_row_count +
                                               (state.wip ? 1 : 0));
      else
        total = n + limit;
    }
    total = std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max());
    PageWriter page;
    // Both ends are held to the rows that exist, so an offset past the end gives an empty page,
    // not an error.
    const std::uint64_t first = std::min<std::uint64_t>(offset, n);
    const std::uint64_t end = std::min<std::uint64_t>(wanted, n);
    for (std::uint64_t r = first; r < end; ++r)
      if (auto written = write_row(state, page, std::size_t(r)); !written) return written;
    json = page_json(state, page, offset, std::uint32_t(total), complete);
    shallow = !state.shallow.empty();
    common_dir = state.common_dir;
    return {};
  });
  if (!built) return std::unexpected(built.error());
  if (!shallow) start_upkeep(cache, path, common_dir);
  return json;
}

// Finds the row of a commit, laying out more of the graph as needed. Text that is not a commit id,
// or an id not met, gives none; only failures to read are errors.
Result<std::optional<std::uint32_t>> locate(GraphCache& cache, std::string_view path, std::string_view sha,
                                            std::optional<std::uint32_t> within, GraphOptions options) {
  if (auto absolute = check_absolute(path); !absolute) return std::unexpected(absolute.error());
  std::optional<std::uint32_t> found;
  auto searched = with_entry(cache, path, [&](GraphState& state) -> Status {
    if (auto snapped = snapshot(state, options.wip, options.stashes); !snapped) return snapped;
    auto id = git::parse_sha(sha);
    if (!id) return {};
    // Skips the work-in-progress row, whose all-zero id belongs to no commit.
    const std::size_t from = state.wip ? 1 : 0;
    // A reference, so its size and contents follow the layout as extend adds rows in the loop
    // below.
    const auto& ids = state.layout.row_ids;
    for (std::size_t r = from; r < ids.size(); ++r)
      if (ids[r] == *id) {
        found = std::uint32_t(r);
        return {};
      }
    // Limits only further growth: rows already laid out were searched above, even those past
    // `within`.
    const std::uint64_t bound = within ? *within : std::numeric_limits<std::uint64_t>::max();
    if (ids.size() >= bound) return {};
    for (;;) {
      const std::size_t before = ids.size();
      auto grew = extend(state);
      if (!grew) return std::unexpected(grew.error());
      if (!*grew) return {};
      // A commit may bring stash rows above it; every new row takes part.
      for (std::size_t r = std::max(before, from); r < ids.size(); ++r)
        if (ids[r] == *id) {
          found = std::uint32_t(r);
          return {};
        }
      // Tested after the new rows are searched, so a match may lie past the bound. With `within`
      // 50 and 49 rows, a step adding three can still answer row 51.
      if (ids.size() >= bound) return {};
    }
  });
  if (!searched) return std::unexpected(searched.error());
  return found;
}

}  // namespace vorn::graph::cache
