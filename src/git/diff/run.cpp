#include "git/diff/run.hpp"

#include <git2.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/mapped_file.hpp"
#include "base/paths.hpp"
#include "git/run/cli.hpp"
#include "git/store/handles.hpp"
#include "git/store/index_file.hpp"
#include "git/store/library.hpp"
#include "git/store/oid.hpp"
#include "git/store/repo.hpp"
#include "git/store/partial_clone.hpp"
#include "git/diff/quote_path.hpp"

namespace vorn::git::diff {

namespace {

constexpr std::string_view header_prefix = "diff --git ";

bool is_header(std::string_view line) { return line.size() >= 11 && line.starts_with(header_prefix); }

// Whether a folder on the path's way through the work tree is a symbolic link: git
// would read through it whatever lies outside the repository.
bool passes_through_link(const std::filesystem::path& root, std::string_view relative) {
  std::string path = root.native();
  for (std::size_t start = 0;;) {
    const std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) return false;
    if (path.empty() || path.back() != '/') path += '/';
    path += relative.substr(start, end - start);
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) return false;  // nothing there to read through
    if (S_ISLNK(entry.st_mode)) return true;
    start = end + 1;
  }
}

// An id from the page in either case, as the 40 lowercase digits git is given.
Result<std::string> commit_id_text(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!parse_sha(lower)) return std::unexpected(CommandError::unknown_commit(text));
  return lower;
}

// Every path of the last index file read, with how the first entry of each is
// tracked, sorted: the unstaged side of every diff asks about one path, and reading a
// large index again for each is most of the command's own time. Kept while the file
// keeps its identity. The paths stand end to end in one text, so that a large index
// costs two allocations rather than one a path.
struct TrackedPaths {
  struct Path {
    std::uint32_t start = 0, size = 0;  // in `names`
    DiffFileState state = DiffFileState::tracked;
  };
  std::filesystem::path folder;  // the work tree it was read for
  std::filesystem::path file;
  index_file::Identity identity;
  std::string names;
  std::vector<Path> paths;
  std::string_view name(const Path& path) const { return std::string_view(names).substr(path.start, path.size); }
};

std::mutex tracked_mutex;
std::shared_ptr<const TrackedPaths> tracked_cache;

// The index file's paths when the cache holds them as the file stands now.
std::shared_ptr<const TrackedPaths> cached_paths(const std::filesystem::path& file) {
  const auto now = index_file::identity(file);
  std::lock_guard lock(tracked_mutex);
  if (tracked_cache && now && tracked_cache->file == file && tracked_cache->identity == *now) return tracked_cache;
  return nullptr;
}

// The index file's paths, from the cache or read again; nothing when the reader does
// not take the file whole.
std::shared_ptr<const TrackedPaths> tracked_paths(const std::filesystem::path& folder,
                                                  const std::filesystem::path& file) {
  if (auto cached = cached_paths(file)) return cached;
  // Mapped, not read: only the pages the walk touches come in, none copied.
  const auto mapped = io::MappedFile::open(file);
  std::error_code ec;
  const bool exists = mapped || std::filesystem::exists(std::filesystem::symlink_status(file, ec));
  if (!mapped && (exists || ec)) return nullptr;
  auto read = std::make_shared<TrackedPaths>();
  read->folder = folder;
  read->file = file;
  std::string_view bytes;
  if (mapped) {
    const auto& id = mapped->identity();
    read->identity = {id.device, id.inode, id.size, id.modified_s * 1'000'000'000 + id.modified_ns,
                      id.changed_s * 1'000'000'000 + id.changed_ns};
    bytes = std::string_view(reinterpret_cast<const char*>(mapped->bytes().data()), mapped->size());
  }
  // A file that large is no index this reader takes.
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  read->names.reserve(bytes.size() / 4);
  if (exists && !index_file::walk(bytes, [&](const index_file::Entry& entry) {
        // Later stages of a conflicted path follow its first entry.
        if (!read->paths.empty() && read->name(read->paths.back()) == entry.name) return;
        const auto start = std::uint32_t(read->names.size());
        read->names.append(entry.name);
        read->paths.push_back({start, std::uint32_t(entry.name.size()),
                               entry.intent_to_add ? DiffFileState::intentToAdd : DiffFileState::tracked});
      }))
    return nullptr;
  const auto by_path = [&](const TrackedPaths::Path& a, const TrackedPaths::Path& b) {
    return read->name(a) < read->name(b);
  };
  if (!std::is_sorted(read->paths.begin(), read->paths.end(), by_path))
    std::stable_sort(read->paths.begin(), read->paths.end(), by_path);
  // Kept while the file stays: no room beyond what it holds.
  read->names.shrink_to_fit();
  read->paths.shrink_to_fit();
  if (exists) {
    std::lock_guard lock(tracked_mutex);
    tracked_cache = read;
  }
  return read;
}

DiffFileState state_in(const TrackedPaths& tracked, std::string_view path) {
  const auto& paths = tracked.paths;
  const auto at = std::lower_bound(paths.begin(), paths.end(), path,
                                   [&](const TrackedPaths::Path& entry, std::string_view key) {
                                     return tracked.name(entry) < key;
                                   });
  return at != paths.end() && tracked.name(*at) == path ? at->state : DiffFileState::untracked;
}

Result<DiffFileState> index_state(const std::filesystem::path& folder, git_repository* repo, const std::string& path) {
  if (auto tracked = tracked_paths(folder, repo::git_dir(repo) / "index")) return state_in(*tracked, path);
  auto read = repo::library_index(repo);
  if (!read) return std::unexpected(std::move(read.error()));
  const IndexPtr index = std::move(*read);
  // Every stage, compared byte for byte: a conflicted path is in the index too.
  const std::size_t count = git_index_entrycount(index.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index.get(), i);
    if (entry && entry->path == path)
      return (entry->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) ? DiffFileState::intentToAdd
                                                                     : DiffFileState::tracked;
  }
  return DiffFileState::untracked;
}

// The commit's id and its first parent's, or "--root" for a commit without parents.
Result<std::pair<std::string, std::string>> commit_and_parent(git_repository* repo, const std::string& sha) {
  auto id_text = commit_id_text(sha);
  if (!id_text) return std::unexpected(id_text.error());
  git_oid id;
  to_git(*parse_sha(*id_text), id);
  ObjectPtr object;
  if (int rc = git_object_lookup(out(object), repo, &id, GIT_OBJECT_ANY); rc != 0) {
    if (rc == GIT_ENOTFOUND) return std::unexpected(CommandError::unknown_commit(sha));
    return std::unexpected(library_failure());
  }
  if (git_object_type(object.get()) != GIT_OBJECT_COMMIT) return std::unexpected(CommandError::unknown_commit(sha));
  CommitPtr commit;
  if (git_commit_lookup(out(commit), repo, &id) != 0) return std::unexpected(library_failure());
  std::string parent = "--root";
  if (git_commit_parentcount(commit.get()) > 0) {
    const git_oid* first = git_commit_parent_id(commit.get(), 0);
    if (!first) return std::unexpected(library_failure());
    parent = from_git(*first).hex();
  }
  return std::pair{*id_text, parent};
}

}  // namespace

std::optional<std::string> cut_block(std::string_view output, std::string_view path,
                                     const std::optional<std::string>& old_path) {
  const std::string new_name = units::quote_path("b/" + std::string(path));
  const std::string old_name = units::quote_path("a/" + (old_path ? *old_path : std::string(path)));
  const std::string first = std::string(header_prefix) + old_name + " " + new_name;
  const std::string second = std::string(header_prefix) + units::quote_path("a/" + std::string(path)) + " " + new_name;
  const auto is_candidate = [&](std::string_view line) { return line == first || line == second; };

  bool any_header = false;
  std::optional<std::size_t> begin;
  std::size_t pos = 0;
  while (pos < output.size()) {
    const std::size_t nl = output.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? output.size() : nl;
    const std::string_view line = output.substr(pos, end - pos);
    if (is_header(line)) {
      any_header = true;
      if (!begin) {
        if (is_candidate(line)) begin = pos;
      } else if (!is_candidate(line)) {
        return std::string(output.substr(*begin, pos - *begin));
      }
    }
    pos = nl == std::string_view::npos ? output.size() : nl + 1;
  }
  if (begin) return std::string(output.substr(*begin));
  if (!any_header) return std::string();
  return std::nullopt;
}

Status check_request(const std::filesystem::path& folder, const DiffRequest& request) {
  if (auto ok = paths::check_relative(request.path); !ok) return std::unexpected(ok.error());
  if (request.old_path) {
    if (auto ok = paths::check_relative(*request.old_path); !ok) return std::unexpected(ok.error());
  }
  // The work tree's sides, as the writes do, never follow a link out of the repository.
  if (std::holds_alternative<UnstagedSide>(request.side) || std::holds_alternative<StagedSide>(request.side)) {
    if (passes_through_link(folder, request.path) || (request.old_path && passes_through_link(folder, *request.old_path)))
      return std::unexpected(CommandError::refused(ErrorCode::notAFile));
  }
  return {};
}

namespace {

const cli::Args diff_prefix = {"--literal-pathspecs", "-c", "core.quotepath=false"};

cli::Args diff_tail(const DiffRequest& request) {
  cli::Args tail = {"--no-color", "--no-ext-diff", "--no-textconv", "-U3", "--src-prefix=a/", "--dst-prefix=b/"};
  if (request.ignore_whitespace) tail.push_back("-w");
  return tail;
}

// The unstaged side of a tracked file: git diff-files.
cli::Args tracked_args(const DiffRequest& request) {
  cli::Args args = diff_prefix;
  args.insert(args.end(), {"diff-files", "-p"});
  const cli::Args tail = diff_tail(request);
  args.insert(args.end(), tail.begin(), tail.end());
  args.insert(args.end(), {"--", request.path});
  return args;
}

Result<cli::GitOutput> run_git(const std::filesystem::path& folder, cli::Args args, cli::Accepted accepted,
                               const std::atomic<bool>* stop) {
  return cli::collect({.folder = folder,
                       .args = std::move(args),
                       .env = {{"GIT_OPTIONAL_LOCKS", "0"}},
                       .accepted = std::move(accepted),
                       .failure = cli::exit_failure,
                       .limits = {.cancel = stop}});
}

// The unstaged side's git run for a tracked file, started before the file's state is
// known: an index not read before is read while git already works (and a first
// command's repository open waits for the Git library's set-up meanwhile). A run that
// turns out not to be needed is stopped and left unread.
class EarlyRun {
 public:
  EarlyRun() = default;
  EarlyRun(const EarlyRun&) = delete;
  EarlyRun& operator=(const EarlyRun&) = delete;
  ~EarlyRun() { drop(); }

  void start(const std::filesystem::path& folder, const DiffRequest& request) {
    if (run_.valid()) return;
    try {
      run_ = std::async(std::launch::async, [this, folder, args = tracked_args(request)] {
        return run_git(folder, args, {}, &stop_);
      });
    } catch (const std::system_error&) {
    }
  }
  bool started() const { return run_.valid(); }
  Result<cli::GitOutput> take() { return run_.get(); }
  void drop() {
    if (!run_.valid()) return;
    stop_ = true;
    run_.wait();
    run_ = {};
  }

 private:
  std::atomic<bool> stop_ = false;
  std::future<Result<cli::GitOutput>> run_;
};

// The index's paths read last for the folder, when the file is still as it was read.
bool state_known(const std::filesystem::path& folder) {
  std::filesystem::path file;
  {
    std::lock_guard lock(tracked_mutex);
    if (!tracked_cache || tracked_cache->folder != folder) return false;
    file = tracked_cache->file;
  }
  return cached_paths(file) != nullptr;
}

// Whether a file's block says git made the file anew: on the unstaged side, an entry
// only intended to be added.
bool new_file_block(std::string_view block) {
  for (std::size_t at = 0; at < block.size();) {
    const std::size_t nl = block.find('\n', at);
    const std::string_view line = block.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (line.starts_with("@@") || line.starts_with("--- ") || line.starts_with("Binary files ")) return false;
    if (line.starts_with("new file mode ")) return true;
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return false;
}

// `output_tells`: on the unstaged side of an index not read before, git's run for a
// tracked file (the early one, or one started now) answers without the index when it
// prints the file's block, since git prints one only for an entry of the index (the
// caller asks for the text, and the state as git's header tells it).
Result<DiffBlock> run_on(const std::filesystem::path& folder, RepositoryPtr& repo, const DiffRequest& request,
                         EarlyRun& early, bool output_tells) {
  cli::Args args = diff_prefix;
  const cli::Args tail = diff_tail(request);
  const auto append = [&args](const cli::Args& more) { args.insert(args.end(), more.begin(), more.end()); };
  const auto rename_options = [&repo]() -> cli::Args {
    if (squash::is_partial_clone(repo.get())) return {"-M100%", "-C100%"};
    return {"-M", "-C"};
  };
  const auto pathspecs = [&] {
    args.push_back("--");
    if (request.old_path) args.push_back(*request.old_path);
    args.push_back(request.path);
  };

  DiffBlock block;
  cli::Accepted accepted;
  std::optional<Result<cli::GitOutput>> output;
  if (std::holds_alternative<UnstagedSide>(request.side)) {
    const std::filesystem::path index = repo::git_dir(repo.get()) / "index";
    std::optional<Result<DiffFileState>> state;
    if (auto cached = cached_paths(index)) state = state_in(*cached, request.path);
    if (!state && output_tells) {
      output = early.started() ? early.take() : run_git(folder, tracked_args(request), {}, nullptr);
      auto text = *output ? cut_block((*output)->out, request.path, request.old_path) : std::nullopt;
      if (text && !text->empty()) {
        block.state = new_file_block(*text) ? DiffFileState::intentToAdd : DiffFileState::tracked;
        block.text = std::move(*text);
        return block;
      }
    }
    if (!state) {
      if (!output) early.start(folder, request);
      state = index_state(folder, repo.get(), request.path);
    }
    if (!*state) return std::unexpected(state->error());
    block.state = **state;
    if (block.state == DiffFileState::untracked) {
      early.drop();
      output.reset();
      append({"diff", "--no-index"});
      append(tail);
      append({"--", "/dev/null", request.path});
      accepted.codes.push_back(1);
    } else if (output) {
      repo.reset();
    } else if (early.started()) {
      repo.reset();
      output = early.take();
    } else {
      args = tracked_args(request);
    }
  } else if (std::holds_alternative<StagedSide>(request.side)) {
    append({"-c", "diff.renameLimit=1000", "diff", "--cached", "-M"});
    append(tail);
    pathspecs();
  } else if (const auto* commit = std::get_if<CommitSide>(&request.side)) {
    auto ids = commit_and_parent(repo.get(), commit->sha);
    if (!ids) return std::unexpected(ids.error());
    append({"-c", "diff.renameLimit=1000", "diff-tree", "-p", "--no-commit-id"});
    append(rename_options());
    append(tail);
    append({ids->second, ids->first});
    pathspecs();
  } else {
    const auto& range = std::get<RangeSide>(request.side);
    auto from = commit_id_text(range.from);
    if (!from) return std::unexpected(from.error());
    auto to = commit_id_text(range.to);
    if (!to) return std::unexpected(to.error());
    append({"-c", "diff.renameLimit=1000", "diff-tree", "-p"});
    append(rename_options());
    append(tail);
    append({*from, *to});
    pathspecs();
  }
  repo.reset();

  if (!output) output = run_git(folder, std::move(args), std::move(accepted), nullptr);
  if (!*output) return std::unexpected(output->error());
  auto text = cut_block((*output)->out, request.path, request.old_path);
  if (!text) return std::unexpected(CommandError::repo_read("diff block not found"));
  block.text = std::move(*text);
  return block;
}

}  // namespace

Result<DiffBlock> run_diff(const std::filesystem::path& folder, const DiffRequest& request) {
  if (auto ok = check_request(folder, request); !ok) return std::unexpected(ok.error());
  auto repo = repo::open(folder);
  if (!repo) return std::unexpected(repo.error());
  return run_diff(folder, *repo, request);
}

Result<DiffBlock> run_diff(const std::filesystem::path& folder, RepositoryPtr& repo, const DiffRequest& request) {
  EarlyRun early;
  return run_on(folder, repo, request, early, false);
}

Result<DiffBlock> run_diff(const std::filesystem::path& folder, const repo::OpenLater& open, const DiffRequest& request) {
  // Only a first open waits for anything; after it, git runs on this thread.
  EarlyRun early;
  if (std::holds_alternative<UnstagedSide>(request.side) && !library_ready() && folder.is_absolute() &&
      repo::check_files(folder) && !state_known(folder))
    early.start(folder, request);
  auto repo = open();
  if (!repo) return std::unexpected(repo.error());
  return run_on(folder, *repo, request, early, true);
}

}  // namespace vorn::git::diff
