/*
 * Turns requested terms into a stream of matches and a summary. run() calls search(), which checks
 * and prepares the terms, copies or opens what it needs while it holds the cache entry, and then
 * loops over windows of rows. Worker threads match slices of the current window while one more
 * thread fetches the next, and the calling thread alone emits the matches, slice by slice. begin()
 * and cancel() move a generation counter on; a search whose own value no longer equals it ends
 * with an incomplete summary, not with an error.
 */
#include "graph/search_run.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "base/json_text.hpp"
#include "base/paths.hpp"
#include "git/store/objects.hpp"
#include "git/objects/pack_reader.hpp"

namespace vorn::graph::search {

namespace {

constexpr std::size_t max_terms = 8;
constexpr std::size_t max_texts = 8;
constexpr std::size_t max_characters = 200;
constexpr unsigned max_workers = 6;
// The short first window lets matches go out before a full 4096 rows have been read.
constexpr std::uint64_t first_window = 512;
constexpr std::uint64_t later_window = 4096;

// Names are compared exactly, case included. Field::any has no name here: a request gets it by
// leaving the field out, and "any" throws like an unknown name.
Field field_named(const std::string& name) {
  if (name == "message") return Field::message;
  if (name == "author") return Field::author;
  if (name == "sha") return Field::sha;
  if (name == "branch") return Field::branch;
  throw std::invalid_argument(fields::unknown_variant(name, "one of `message`, `author`, `sha`, `branch`"));
}

// Characters counted as Unicode scalar values; whether one is not white space.
bool text_fits(std::string_view text) {
  std::size_t count = 0;
  bool visible = false;
  for (std::int32_t at = 0, size = static_cast<std::int32_t>(text.size()); at < size;) {
    UChar32 c = 0;
    U8_NEXT(text.data(), at, size, c);
    ++count;
    // U8_NEXT gives a negative value for ill-formed UTF-8, which counts here as one visible
    // character. An empty text never enters the loop, so it fails just as a blank one does.
    if (c < 0 || !u_isUWhiteSpace(c)) visible = true;
  }
  return visible && count <= max_characters;
}

// A term without a field searches the labels too, so it needs the index as much as a branch term
// does.
bool wants_labels(std::span<const SearchTerm> terms) {
  return std::any_of(terms.begin(), terms.end(),
                     [](const SearchTerm& t) { return t.field == Field::branch || t.field == Field::any; });
}

// The snapshot's branch and tag labels per commit, in its label order.
LabelIndex label_index(const GraphState& state) {
  using git::refs::RefKind;
  LabelIndex index;
  for (const auto& [id, positions] : state.labels_by_commit) {
    std::vector<LabeledRef> labels;
    for (const std::uint32_t position : positions) {
      const git::refs::GraphRef& ref = state.labels[position];
      if (ref.kind != RefKind::currentBranch && ref.kind != RefKind::local && ref.kind != RefKind::remote &&
          ref.kind != RefKind::tag)
        continue;
      // The name is lower-cased once here, so that matching need not do it again for each term.
      labels.push_back(LabeledRef{lower(ref.name), ref});
    }
    // A commit that carries only other kinds of label gets no entry at all.
    if (!labels.empty()) index.emplace(id, std::move(labels));
  }
  return index;
}

// An explicit count is taken as it is, without the cap; 16 processors asked for automatically give
// 6. hardware_concurrency() may answer 0 when the number is unknown, which becomes 1. The result
// is therefore never 0, and search() can divide by it.
unsigned worker_count(unsigned asked) {
  if (asked != 0) return asked;
  const unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 1 : std::min(processors, max_workers);
}

// What the search copies out of the entry before it lets go of the lock.
struct Start {
  std::string key;
  LabelIndex labels;
  std::filesystem::path objects_folder;
  ObjectReader reader;
  // The rows' order of its own while the graph is not laid out to its end: the search
  // then walks no lanes and holds none.
  std::optional<cache::OrderReader> order;
  std::shared_ptr<const git::objects::PackSet> packs;  // the graph's, already mapped
};

Result<Start> take_start(GraphCache& cache, std::string_view path, GraphOptions options, bool labels) {
  Start start;
  auto taken = with_entry(cache, path, [&](GraphState& state) -> Status {
    // The snapshot comes first because it may start the graph over; the key, labels and order read
    // below must belong to the graph it leaves behind.
    if (auto snapped = cache::snapshot(state, options.wip, options.stashes); !snapped) return snapped;
    start.key = state.key;
    if (labels) start.labels = label_index(state);
    auto order = cache::OrderReader::open(state);
    if (!order) return std::unexpected(order.error());
    // An empty order means that rows come from the layout; fetch in search() decides by it.
    start.order = std::move(*order);
    // Sharing ownership keeps the packs mapped for this search even when a later graph start
    // replaces state.source.
    if (state.source) start.packs = state.source->packs;
    start.objects_folder = git::objects::folder(*state.repo);
    auto odb = git::objects::open(start.objects_folder);
    if (!odb) return std::unexpected(odb.error());
    start.reader.odb = std::move(*odb);
    return {};
  });
  if (!taken) return std::unexpected(taken.error());
  return start;
}

Result<SearchSummary> search(GraphCache& cache, std::string_view path, const std::vector<TermRequest>& request,
                             GraphOptions options, const SearchSink& sink, const Tuning& tuning) {
  // The query is judged before the path and before the cache entry is taken, so a bad query costs
  // no repository work.
  if (auto checked = check_query(request); !checked) return std::unexpected(checked.error());
  const std::vector<SearchTerm> terms = prepare(request);
  if (!paths::is_absolute_path(path)) return std::unexpected(CommandError::not_a_repo(std::string(path)));

  auto start = take_start(cache, path, options, wants_labels(terms));
  if (!start) return std::unexpected(start.error());
  const std::string& key = start->key;
  SearchSummary summary{key, 0, false};

  // The packs are mapped once and shared by every worker without locks.
  const auto packs = start->packs ? start->packs : git::objects::PackSet::open(start->objects_folder);
  start->reader.packs = git::objects::PackReader(packs);
  // One scratch per worker, picked by the worker's index below, so no two threads use the same
  // one.
  std::vector<SearchScratch> scratches;
  for (unsigned i = worker_count(tuning.workers); i > 0; --i) {
    auto scratch = SearchScratch::open(start->objects_folder, terms, packs);
    if (!scratch) return std::unexpected(scratch.error());
    scratches.push_back(std::move(*scratch));
  }

  // A window's rows, from the layout or from the search's own order; the entry is
  // taken for each either way, so that a refresh reads the refs again.
  const auto fetch = [&](bool refresh, std::uint64_t from, std::uint64_t to,
                         cache::RowChunk& rows) -> Result<cache::ChunkStatus> {
    if (!start->order)
      return cache::entry_until_ready(cache, path, key, options.wip, options.stashes, refresh, from, to, rows,
                                      *sink.generation, sink.own);
    // The entry is checked before any row is read; a failure or a stale graph is passed on in
    // place of rows.
    auto current = cache::check(cache, path, key, options.wip, options.stashes, refresh);
    if (!current || *current == cache::ChunkStatus::stale) return current;
    return start->order->read(from, to, rows);
  };

  // With options.wip on, row 0 is left out and the first window covers rows 1 to 512.
  const std::uint64_t first = options.wip ? 1 : 0;
  cache::RowChunk window, next;
  auto status = fetch(false, first, first + first_window, window);
  if (!status) return std::unexpected(status.error());
  if (*status == cache::ChunkStatus::stale) return summary;

  PendingOutput pending;
  // The current window is [b, t). Without the extra row it is [0, 512), the prefetch reads [512,
  // 4608), and the one after that [4608, 8704).
  std::uint64_t b = first, t = first + first_window;
  auto refreshed = std::chrono::steady_clock::now();
  for (;;) {
    bool refresh = false;
    // At most one prefetch per interval asks for the refs to be read again; the flag has no effect
    // on the last window, which starts no prefetch.
    if (const auto now = std::chrono::steady_clock::now(); now - refreshed >= tuning.refresh) {
      refresh = true;
      refreshed = now;
    }

    const std::size_t n = window.ids.size();
    // Rounded up so that the slices cover every row: 512 rows for 6 workers give slices of 86, the
    // last one 82. With no rows the division gives 0, the minimum makes it 1, and no worker
    // starts.
    const std::size_t slice = std::max<std::size_t>(1, (n + scratches.size() - 1) / scratches.size());
    std::vector<std::uint32_t> excluded;
    for (const auto& stash : window.texts) excluded.push_back(static_cast<std::uint32_t>(stash.offset));
    // Sized before the threads start: each worker writes only its own element, and the vector
    // never moves while they run.
    std::vector<Result<std::vector<SearchMatch>>> found(scratches.size());
    Result<cache::ChunkStatus> fetched = cache::ChunkStatus::stale;
    std::optional<std::jthread> prefetch;
    {
      std::vector<std::jthread> workers;
      for (std::size_t k = 0; k < scratches.size() && k * slice < n; ++k) {
        workers.emplace_back([&, k] {
          const std::span<const git::ObjectId> ids(window.ids);
          // The worker's index and the slice size go along because match.row must count from the
          // window's start, not the slice's: it indexes window.ids below.
          const Chunk chunk{ids.subspan(k * slice, std::min(slice, n - k * slice)), static_cast<std::uint32_t>(k),
                            static_cast<std::uint32_t>(slice)};
          found[k] = match_chunk(scratches[k], terms, start->labels, excluded, chunk);
        });
      }
      // A complete status means that this window reaches the end of the graph, so there is nothing
      // to prefetch.
      if (*status != cache::ChunkStatus::complete) {
        prefetch.emplace([&] {
          // Until the prefetch is joined, this thread owns `next`, `fetched` and the order reader;
          // the code below must not touch them before the reset.
          fetched = fetch(refresh, t, t + later_window, next);
        });
      }
    }  // the workers are joined here

    // Every thread is joined before the search ends, also early.
    const auto ended = [&](Result<SearchSummary> result) {
      prefetch.reset();
      return result;
    };
    // All slices are checked before any match is emitted, so a failed slice sends nothing of its
    // window. Matches of earlier windows have already gone out.
    for (std::size_t k = 0; k < found.size() && k * slice < n; ++k)
      if (!found[k]) return ended(std::unexpected(found[k].error()));
    for (std::size_t k = 0; k < found.size() && k * slice < n; ++k) {
      for (const SearchMatch& match : *found[k]) {
        auto go_on = emit_match(sink, pending, start->reader, start->labels, terms, b, window.texts, match.row,
                                window.ids[match.row], match.mask);
        // Updated before the result is looked at, so that a search stopped here still reports the
        // matches counted so far.
        summary.total = pending.count;
        if (!go_on) return ended(std::unexpected(go_on.error()));
        if (!*go_on) return ended(summary);
      }
    }
    // A partly filled batch goes out at the end of each window instead of waiting for later
    // matches to fill it.
    if (!flush(sink, pending)) return ended(summary);
    if (!prefetch) break;
    // Resetting joins the thread; only then may `fetched` and `next` be read.
    prefetch.reset();
    if (!fetched) return std::unexpected(fetched.error());
    if (*fetched == cache::ChunkStatus::stale || sink.changed()) return summary;
    // The swap hands the old window's storage to the next prefetch.
    std::swap(window, next);
    status = *fetched;
    b = t;
    t += later_window;
  }

  if (sink.changed()) return summary;
  // The refs may have changed since the last fetch, so a search that walked every row is complete
  // only if its key still holds now.
  auto current = cache::is_current(cache, path, key, options.wip, options.stashes);
  if (!current) return std::unexpected(current.error());
  summary.complete = *current;
  // The next search reads the rows this one walked.
  if (summary.complete && start->order)
    if (auto order = start->order->complete()) cache::keep_order(cache, path, key, std::move(order));
  return summary;
}

}  // namespace

void from_json(const nlohmann::json& value, TermRequest& term) {
  using fields::or_throw;
  if (!value.is_object()) throw std::invalid_argument(fields::not_a("struct SearchTerm"));
  term = TermRequest{};
  if (auto field = value.find("field"); field != value.end() && !field->is_null())
    term.field = field_named(or_throw(fields::as_string(*field, "field", fields::Punct::comma)));
  // A "texts" value that is not an array of strings throws the JSON library's own type error, not
  // std::invalid_argument.
  term.texts = or_throw(fields::required(value, "texts"))->get<std::vector<std::string>>();
}

std::string to_json_text(const SearchSummary& summary) {
  std::string out = "{\"snapshot\":";
  json_text::append_string(out, summary.snapshot);
  out += ",\"total\":";
  json_text::append_number(out, summary.total);
  out += ",\"complete\":";
  out += summary.complete ? "true" : "false";
  out += '}';
  return out;
}

Status check_query(const std::vector<TermRequest>& terms) {
  const auto bad = [] { return std::unexpected(CommandError::refused(ErrorCode::badQuery)); };
  if (terms.empty() || terms.size() > max_terms) return bad();
  for (const TermRequest& term : terms) {
    if (term.texts.empty() || term.texts.size() > max_texts) return bad();
    for (const std::string& text : term.texts)
      if (!text_fits(text)) return bad();
  }
  return {};
}

std::vector<SearchTerm> prepare(const std::vector<TermRequest>& request) {
  std::vector<SearchTerm> terms;
  for (const TermRequest& t : request) {
    SearchTerm term{t.field.value_or(Field::any), {}};
    for (const std::string& text : t.texts) term.patterns.emplace_back(term.field, text);
    terms.push_back(std::move(term));
  }
  // Ids and labels are already in memory, while messages and authors have to be read from commits.
  // A request of message, sha, author becomes sha, message, author.
  std::stable_partition(terms.begin(), terms.end(),
                        [](const SearchTerm& t) { return t.field == Field::sha || t.field == Field::branch; });
  return terms;
}

Generation begin(GraphCache& cache, std::string_view path) {
  Generation generation{cache.search_generation(path), 0};
  // fetch_add returns the old value, hence the + 1: a counter at 4 moves to 5 and this search owns
  // 5, while one that owns 4 sees a change. Two simultaneous calls get different values.
  generation.own = generation.counter->fetch_add(1) + 1;
  return generation;
}

// Nobody takes the new value as its own, so the running search ends and none replaces it.
void cancel(GraphCache& cache, std::string_view path) { cache.search_generation(path)->fetch_add(1); }

Result<SearchSummary> run(GraphCache& cache, std::string_view path, const std::vector<TermRequest>& terms,
                          GraphOptions options, const SearchSink& sink, const Tuning& tuning) {
  // search() has many early returns, but its threads are joined by each of them, so nothing can
  // follow the end messages sent here.
  auto result = search(cache, path, terms, options, sink, tuning);
  finish(sink);
  return result;
}

}  // namespace vorn::graph::search
