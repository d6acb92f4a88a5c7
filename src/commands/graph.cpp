// The commit graph's commands: pages of laid-out rows, the row of a commit, the
// commit search and a commit's details. They read the repository in-process and take no repository lock;
// the graph cache's entry lock orders the graph's own per repository.

#include "commands/command.hpp"
#include "graph/cache.hpp"
#include "graph/details.hpp"
#include "graph/search_run.hpp"

namespace vorn::commands {

// The bodies that use the graph cache take the path as plain text and leave the repository to the
// graph code. Only get_commit asks the table for an open repository, because it reads straight
// from the handle.
void add_graph_commands(TableBuilder& table) {
  table.add("get_graph", Mode::blocking, keys("path", "offset", "limit", "options", "cache"),
            [](std::string path, std::uint32_t offset, std::uint32_t limit, graph::GraphOptions options,
               State<graph::GraphCache> cache) -> Result<JsonText> {
              auto page = graph::cache::graph_page(cache.shared(), path, offset, limit, options);
              if (!page) return std::unexpected(std::move(page.error()));
              return JsonText{std::move(*page)};
            });
  table.add("locate_commit", Mode::blocking, keys("path", "sha", "within", "options", "cache"),
            [](std::string path, std::string sha, std::optional<std::uint32_t> within, graph::GraphOptions options,
               State<graph::GraphCache> cache) {
              return graph::cache::locate(*cache, path, sha, within, options);
            });
  table.add("search_commits", Mode::blocking, keys("path", "terms", "options", "hits", "rows", "cache"),
            [](std::string path, std::vector<graph::search::TermRequest> terms, graph::GraphOptions options,
               bridge::Channel hits, bridge::Channel rows, State<graph::GraphCache> cache) -> Result<JsonText> {
              // A search has to begin before it runs: begin yields the counter and this search's
              // own number, and the sink carries both into run. Keep generation alive until run
              // returns, since the sink holds only a raw pointer taken from it.
              const auto generation = graph::search::begin(*cache, path);
              // Hits leave as JSON text on one channel and rows as raw bytes on the other. Both
              // senders borrow the channels by reference, so the sink must not be kept beyond this
              // body. The summary is the command's own answer and follows once run has returned.
              graph::search::SearchSink sink{
                  generation.counter.get(), generation.own,
                  [&hits](std::string_view text) { return hits.send_json_text(text); },
                  [&rows](std::span<const std::uint8_t> bytes) { return rows.send_bytes(bytes); }};
              auto summary = graph::search::run(*cache, path, terms, options, sink);
              if (!summary) return std::unexpected(std::move(summary.error()));
              return JsonText{graph::search::to_json_text(*summary)};
            });
  // Quick, so that a cancel need not queue behind the blocking search it is meant to stop. It
  // reaches that search through the same cache and path, and answers nothing.
  table.add("cancel_search", Mode::quick, keys("path", "cache"),
            [](std::string path, State<graph::GraphCache> cache) { graph::search::cancel(*cache, path); });
  table.add("get_commit", Mode::blocking, needs(Need::open), keys("path", "sha"),
            [](Repo& repo, std::string sha) -> Result<JsonText> {
    auto details = graph::commit::commit_details(repo.path, repo.handle, sha);
    if (!details) return std::unexpected(std::move(details.error()));
    return JsonText{graph::commit::to_json_text(*details)};
  });
}

}  // namespace vorn::commands
