#pragma once
// The commit search's output: each match becomes a row number on "rows" and, for the
// first 1000, a display record on "hits"; both go out in batches of at most 512 and
// only while the search is still wanted.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/store/handles.hpp"
#include "git/store/oid.hpp"
#include "git/refs/refs.hpp"
#include "graph/cache.hpp"
#include "graph/search.hpp"

namespace vorn::graph::search {

inline constexpr std::uint32_t max_hits = 1000;
inline constexpr std::size_t max_batch = 512;

struct SearchSink {
  const std::atomic<std::uint64_t>* generation = nullptr;
  std::uint64_t own = 0;
  // Each answers false when nothing was sent.
  std::function<bool(std::string_view json_text)> send_hits;
  std::function<bool(std::span<const std::uint8_t> bytes)> send_rows;

  // A newer search or a cancel has moved the counter on.
  bool changed() const { return generation->load() != own; }
};

struct SearchRow {
  std::uint32_t row = 0;
  git::ObjectId sha;
  std::string summary;
  std::string author_name;
  std::int64_t time = 0;
  std::uint8_t mask = 0;
  std::vector<git::refs::GraphRef> refs;
};

struct PendingOutput {
  std::vector<std::uint32_t> rows;
  std::vector<SearchRow> hits;
  std::uint32_t count = 0;  // matches emitted so far
};

// The body thread's object reader.
struct ObjectReader {
  git::OdbPtr odb;
  git::objects::PackReader packs;  // reads through `odb` what the packs do not answer
  std::string buffer;
};

// Records one match at `position` of the window that starts at `first_row`; false
// when the search is to stop, `repoRead` when a hit's commit cannot be read.
Result<bool> emit_match(const SearchSink& sink, PendingOutput& pending, ObjectReader& reader,
                        const LabelIndex& labels, std::span<const SearchTerm> terms, std::uint64_t first_row,
                        std::span<const cache::RowChunk::StashText> stash_rows, std::uint32_t position,
                        const git::ObjectId& id, std::uint8_t mask);

// Sends what is pending (hits first, then their rows); false when the search is to stop.
bool flush(const SearchSink& sink, PendingOutput& pending);

// The records as one JSON array; consumes them.
bool send_hits(const std::function<bool(std::string_view)>& channel, std::vector<SearchRow>& hits);
std::string hits_json(const std::vector<SearchRow>& hits);

// The end messages: an empty array on "hits", an empty byte message on "rows".
void finish(const SearchSink& sink);

// The labels whose lower-cased name holds a text of a branch or untagged term, each once.
std::vector<git::refs::GraphRef> matching_refs(std::span<const LabeledRef> labels, std::span<const SearchTerm> terms);

}  // namespace vorn::graph::search
