// Commit-graph upkeep: a repository paged for the first time in a run without a
// commit-graph file gets one, and its cache entry is then rebuilt so that the graph
// reads it.
//
// The file is the program's own and never goes into the repository: git writes it in
// a shadow git folder under the application's cache folder, whose object store
// borrows the repository's objects through an alternates entry, from the commits the
// repository's refs name (read here and handed to git on its standard input). git's
// locks are then the shadow's, so a gc, a maintenance run or a fetch that writes the
// commit-graph, started by the user meanwhile, never meets one of ours, and the
// repository does not change under the user.

#include <system_error>

#include "base/io.hpp"
#include "base/logging.hpp"
#include "base/sha1dc.hpp"
#include "base/threads.hpp"
#include "git/refs/refs.hpp"
#include "git/run/cli.hpp"
#include "git/store/objects.hpp"
#include "git/store/repo.hpp"
#include "git/store/worktree.hpp"
#include "graph/cache.hpp"

namespace vorn::graph::commit_graph {
namespace {

namespace fs = std::filesystem;

bool entry_present(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

void warn_write_failed(const CommandError& error) {
  logging::warn(logging::modules::graph_commit_graph, "commit graph write failed", {logging::LogField::kind(error)});
}

// The shadow's git folder: HEAD, refs and an object store whose only entry is the
// repository's objects folder (absolute, so the shadow may lie anywhere). The
// alternates entry is written each time: the repository's folder is what names the
// shadow, but the entry must say it too.
Status prepare_shadow(const fs::path& shadow, const fs::path& objects) {
  const std::string entry = objects.string();
  // The alternates file holds one folder a line.
  if (entry.find('\n') != std::string::npos) return std::unexpected(CommandError::io("objects folder has a line break"));
  std::error_code ec;
  fs::create_directories(shadow / "objects" / "info", ec);
  if (!ec) fs::create_directories(shadow / "refs", ec);
  if (ec) return std::unexpected(CommandError::from_error_code(ec));
  if (auto failed = io::write_file((shadow / "HEAD").c_str(), "ref: refs/heads/main\n"))
    return std::unexpected(CommandError::from_error_code(failed));
  if (auto failed = io::write_file((shadow / "objects" / "info" / "alternates").c_str(), entry + "\n"))
    return std::unexpected(CommandError::from_error_code(failed));
  return {};
}

}  // namespace

fs::path shadow_folder(const fs::path& own_graphs, const fs::path& objects_folder) {
  if (own_graphs.empty() || objects_folder.empty()) return {};
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(objects_folder, ec);
  if (ec) canonical = objects_folder.lexically_normal();
  std::string name = canonical.string();
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  sha1dc::Hasher hasher;
  hasher.update(name);
  return own_graphs / sha1dc::to_hex(hasher.finish().digest);
}

std::optional<std::thread> ensure(const std::string& path, const fs::path& common_dir,
                                  std::shared_ptr<GraphCache> cache) {
  const fs::path info = common_dir / "objects" / "info";
  if (entry_present(info / "commit-graph") || entry_present(info / "commit-graphs")) return std::nullopt;
  // A file of the program's own for the repository, old or new, counts as present.
  const fs::path shadow = shadow_folder(cache->own_graphs, common_dir / "objects");
  if (!shadow.empty() && entry_present(shadow / "objects" / "info" / "commit-graph")) return std::nullopt;
  try {
    return threads::spawn("commit-graph", [path, cache = std::move(cache)] { write(path, cache); });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

void write(const std::string& path, const std::shared_ptr<GraphCache>& cache) {
  auto repo = git::repo::open(path);
  if (!repo) return warn_write_failed(repo.error());
  const fs::path objects = git::objects::folder(**repo);
  const fs::path shadow = shadow_folder(cache->own_graphs, objects);
  if (shadow.empty()) return;
  auto worktrees = git::worktree::list(repo->get());
  if (!worktrees) return warn_write_failed(worktrees.error());
  auto tips = git::refs::commit_tips(repo->get(), *worktrees);
  if (!tips) return warn_write_failed(tips.error());
  repo->reset();
  // No commits, nothing to cover: git would write no file.
  if (tips->empty()) return;
  std::string input;
  input.reserve(tips->size() * 41);
  for (const git::ObjectId& tip : *tips) input.append(tip.hex()).push_back('\n');
  if (auto prepared = prepare_shadow(shadow, fs::absolute(objects).lexically_normal()); !prepared)
    return warn_write_failed(prepared.error());

  auto written = git::cli::collect({.args = {"--git-dir=" + shadow.string(), "commit-graph", "write", "--stdin-commits"},
                                    .input = std::move(input),
                                    .failure = git::cli::exit_failure,
                                    .text = true});
  if (!written) return warn_write_failed(written.error());
  auto entry = cache->peek(path);
  if (!entry) return;
  if (auto guard = entry->lock.lock()) entry->state.reload = true;
}

}  // namespace vorn::graph::commit_graph
