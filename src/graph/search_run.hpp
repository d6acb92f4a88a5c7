#pragma once
// A commit search from request to summary: the query checked and prepared, the
// graph's rows read window by window under the search's generation, each window
// split among worker threads while one more thread lays out the next, and the
// matches streamed through the search output.

#include <chrono>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "graph/cache.hpp"
#include "graph/search.hpp"
#include "graph/search_output.hpp"

namespace vorn::graph::search {

// A term as the user interface sends it: no field means every field.
struct TermRequest {
  std::optional<Field> field;
  std::vector<std::string> texts;
};
// "texts" is required; "field" may be absent or null; other keys are ignored.
void from_json(const nlohmann::json& value, TermRequest& term);

struct SearchSummary {
  std::string snapshot;
  std::uint32_t total = 0;
  bool complete = false;  // the whole graph was searched and the refs did not change
};
std::string to_json_text(const SearchSummary& summary);

struct Tuning {
  unsigned workers = 0;  // 0: one per processor, at most 6
  // How often the refs are read again while the search runs.
  std::chrono::milliseconds refresh{250};
};

// 1 to 8 terms of 1 to 8 texts, each text not blank and at most 200 characters;
// `badQuery` otherwise.
Status check_query(const std::vector<TermRequest>& terms);

// The terms lower-cased with their finders and id prefixes, sha and branch terms
// first (otherwise in the request's order).
std::vector<SearchTerm> prepare(const std::vector<TermRequest>& terms);

// Starts a search of the path: moves its generation on (ending any search of the
// repository still running); the counter and the new value, the search's own.
struct Generation {
  std::shared_ptr<std::atomic<std::uint64_t>> counter;
  std::uint64_t own = 0;
};
Generation begin(GraphCache& cache, std::string_view path);
// Ends the path's running search, if any.
void cancel(GraphCache& cache, std::string_view path);

// Runs the search under the sink's generation and sends both end messages last,
// whatever the outcome.
Result<SearchSummary> run(GraphCache& cache, std::string_view path, const std::vector<TermRequest>& terms,
                          GraphOptions options, const SearchSink& sink, const Tuning& tuning = {});

}  // namespace vorn::graph::search
