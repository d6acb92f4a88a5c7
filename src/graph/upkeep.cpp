// Commit-graph upkeep: a repository paged for the first time in a run without a
// commit-graph file gets one written by git in the background, and its cache entry
// is then rebuilt so that the graph reads it.

#include <system_error>

#include "base/threads.hpp"
#include "git/run/cli.hpp"
#include "graph/cache.hpp"
#include "base/logging.hpp"

namespace vorn::graph::commit_graph {

std::optional<std::thread> ensure(const std::string& path, const std::filesystem::path& common_dir,
                                  std::shared_ptr<GraphCache> cache) {
  std::error_code ec;
  const std::filesystem::path info = common_dir / "objects" / "info";
  if (std::filesystem::symlink_status(info / "commit-graph", ec).type() != std::filesystem::file_type::not_found &&
      !ec)
    return std::nullopt;
  if (std::filesystem::symlink_status(info / "commit-graphs", ec).type() != std::filesystem::file_type::not_found &&
      !ec)
    return std::nullopt;
  try {
    return threads::spawn("commit-graph", [path, cache = std::move(cache)] { write(path, cache); });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

void write(const std::string& path, const std::shared_ptr<GraphCache>& cache) {
  auto written = git::cli::collect({.folder = path,
                                    .args = {"commit-graph", "write", "--reachable"},
                                    .failure = git::cli::exit_failure,
                                    .text = true});
  if (!written) {
    logging::warn(logging::modules::graph_commit_graph, "commit graph write failed",
                  {logging::LogField::kind(written.error())});
    return;
  }
  auto entry = cache->peek(path);
  if (!entry) return;
  if (auto guard = entry->lock.lock()) entry->state.reload = true;
}

}  // namespace vorn::graph::commit_graph
