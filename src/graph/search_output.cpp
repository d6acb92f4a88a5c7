/*
 * Turns matches into rows for display and sends them in batches. emit_match notes the row number
 * of every match, but reads the commit and builds a full hit only for the first max_hits. When
 * enough row numbers are waiting it calls flush, which sends the hits as JSON first and the row
 * numbers as bytes after them. A smaller remainder stays pending until the caller flushes it, and
 * finish comes last. A false result means the search should stop, because the sink refused data or
 * reports a change; a failed read is an error instead.
 */
#include "graph/search_output.hpp"

#include <algorithm>

#include "base/json_text.hpp"
#include "base/text.hpp"
#include "git/store/objects.hpp"

namespace vorn::graph::search {

namespace {

// The names come in this fixed order whatever order the terms had: mask 5 gives ["message","sha"].
void append_matched(std::string& out, std::uint8_t mask) {
  out += '[';
  bool first = true;
  for (const auto& [bit, name] : {std::pair{mask_message, "\"message\""}, std::pair{mask_author, "\"author\""},
                                  std::pair{mask_sha, "\"sha\""}, std::pair{mask_branch, "\"branch\""}}) {
    if ((mask & bit) == 0) continue;
    if (!first) out += ',';
    out += name;
    first = false;
  }
  out += ']';
}

}  // namespace

// A label is kept when one term matches it, not all of them, since different labels of a commit
// may satisfy different terms.
std::vector<git::refs::GraphRef> matching_refs(std::span<const LabeledRef> labels, std::span<const SearchTerm> terms) {
  std::vector<git::refs::GraphRef> out;
  for (const LabeledRef& label : labels) {
    const bool hit = std::any_of(terms.begin(), terms.end(), [&](const SearchTerm& term) {
      if (term.field != Field::branch && term.field != Field::any) return false;
      return std::any_of(term.patterns.begin(), term.patterns.end(), [&](const SearchPattern& p) {
        return p.text().size() <= label.lowered.size() && p.found_in(label.lowered);
      });
    });
    if (hit) out.push_back(label.ref);
  }
  return out;
}

Result<bool> emit_match(const SearchSink& sink, PendingOutput& pending, ObjectReader& reader,
                        const LabelIndex& labels, std::span<const SearchTerm> terms, std::uint64_t first_row,
                        std::span<const cache::RowChunk::StashText> stash_rows, std::uint32_t position,
                        const git::ObjectId& id, std::uint8_t mask) {
  const auto row = static_cast<std::uint32_t>(first_row + position);
  pending.rows.push_back(row);
  // Runs on across flushes, so max_hits limits the hits of the whole search and not those of one
  // batch.
  ++pending.count;
  if (pending.count <= max_hits) {
    if (sink.changed()) return false;
    auto kind = reader.packs.read(*reader.odb, id, reader.buffer);
    if (!kind) return std::unexpected(kind.error());
    if (*kind != git::objects::Kind::commit)
      return std::unexpected(CommandError::repo_read("object is not a commit"));
    auto commit = cache::parse_commit(reader.buffer);
    if (!commit) return std::unexpected(commit.error());
    SearchRow hit{row, id, cache::summary(commit->message), text::utf8_lossy(commit->author_name), commit->time,
                  mask, {}};
    // Stash offsets count from the same first row as `position`, so they are compared with it and
    // not with `row`. A stash row shows the stash's own text and gets no refs.
    const auto stash = std::find_if(stash_rows.begin(), stash_rows.end(),
                                    [&](const cache::RowChunk::StashText& s) { return s.offset == position; });
    if (stash != stash_rows.end()) {
      hit.summary = stash->text;
    } else if (auto found = labels.find(id); found != labels.end()) {
      hit.refs = matching_refs(found->second, terms);
    }
    pending.hits.push_back(std::move(hit));
  }
  if (pending.rows.size() >= max_batch) return flush(sink, pending);
  return true;
}

std::string hits_json(const std::vector<SearchRow>& hits) {
  std::string out = "[";
  for (const SearchRow& hit : hits) {
    if (out.size() > 1) out += ',';
    out += "{\"row\":";
    json_text::append_number(out, hit.row);
    out += ",\"sha\":\"";
    out += hit.sha.hex();
    out += "\",\"summary\":";
    json_text::append_string(out, hit.summary);
    out += ",\"authorName\":";
    json_text::append_string(out, hit.author_name);
    out += ",\"time\":";
    json_text::append_number(out, hit.time);
    out += ",\"matched\":";
    append_matched(out, hit.mask);
    out += ",\"refs\":[";
    for (std::size_t i = 0; i < hit.refs.size(); ++i) {
      if (i) out += ',';
      cache::append_ref(out, hit.refs[i]);
    }
    out += "]}";
  }
  out += ']';
  return out;
}

bool send_hits(const std::function<bool(std::string_view)>& channel, std::vector<SearchRow>& hits) {
  const std::string text = hits_json(hits);
  // Emptied whether or not the channel accepts the text, so no hit is sent twice.
  hits.clear();
  return channel(text);
}

bool flush(const SearchSink& sink, PendingOutput& pending) {
  // Clears the row numbers on every way out, early returns included, while `count` is left alone.
  struct ClearRows {
    std::vector<std::uint32_t>& rows;
    ~ClearRows() { rows.clear(); }
  } clear_rows{pending.rows};
  if (sink.changed()) {
    pending.hits.clear();
    return false;
  }
  if (!pending.hits.empty()) {
    if (!send_hits(sink.send_hits, pending.hits)) return false;
    if (sink.changed()) return false;
  }
  if (pending.rows.empty()) return true;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(pending.rows.size() * 4);
  // Four bytes a row, lowest first, whatever the machine's byte order: row 258 becomes 2, 1, 0, 0.
  for (const std::uint32_t row : pending.rows)
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(row >> shift));
  if (!sink.send_rows(bytes)) return false;
  return !sink.changed();
}

// Marks the end with an empty list and an empty batch, neither of which flush sends. The channels'
// answers are ignored, as nothing follows.
void finish(const SearchSink& sink) {
  sink.send_hits("[]");
  sink.send_rows({});
}

}  // namespace vorn::graph::search
