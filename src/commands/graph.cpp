// The commit graph's commands: pages of laid-out rows, the row of a commit and a
// commit's details. They read the repository in-process and take no repository lock;
// the graph cache's entry lock orders the graph's own per repository.

#include "commands/command.hpp"
#include "graph/cache.hpp"
#include "graph/details.hpp"

namespace vorn::commands {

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
  table.add("get_commit", Mode::blocking, keys("path", "sha"), [](std::string path, std::string sha) -> Result<JsonText> {
    auto details = graph::commit::commit_details(path, sha);
    if (!details) return std::unexpected(std::move(details.error()));
    return JsonText{graph::commit::to_json_text(*details)};
  });
}

}  // namespace vorn::commands
