#include "git/store/repo.hpp"

#include <git2.h>
#include <git2/sys/repository.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "base/io.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "git/run/cli.hpp"
#include "git/run/config_files.hpp"
#include "git/store/index_file.hpp"
#include "git/store/library.hpp"
#include "git/store/objects.hpp"
#include "git/store/oid.hpp"
#include "git/store/ref_files.hpp"

namespace vorn::git::repo {

Status check_work_tree(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec) || !std::filesystem::exists(folder / ".git", ec))
    return std::unexpected(CommandError::not_a_repo(folder.string()));
  return {};
}

namespace {

// A small file of a git folder ("gitdir: ...", "commondir"), its text trimmed; none
// when it is not there or no regular file.
std::optional<std::string> pointer_file(const std::filesystem::path& file) {
  auto text = io::read_regular_file(file.c_str(), 1 << 16);
  if (!text) return std::nullopt;
  return std::string(text::trim(*text));
}

// A path a pointer file names, taken from `base` when it is relative.
std::filesystem::path pointed(const std::filesystem::path& base, const std::string& named) {
  const std::filesystem::path path(named);
  return path.is_absolute() ? path : base / path;
}

// The repository's configuration files and the user's, with their includes, that are
// no regular file: the first's path and why.
std::optional<std::string> config_refusal(const std::filesystem::path& git_dir,
                                          const std::filesystem::path& common_dir) {
  std::vector<std::filesystem::path> files{common_dir / "config", git_dir / "config.worktree"};
  for (std::filesystem::path& file : config_files::user_files()) files.push_back(std::move(file));
  return config_files::refusal(files);
}

// Why the repository at the folder must not be handed to the Git library: a file the
// library opens at once or reads on a command's first question, without asking what
// it is, is no regular file (a FIFO would hold the call's thread for ever): a
// configuration file, a ref file or the index; or the index is larger than any reader
// takes. The files are found as the library finds
// them: the git folder from ".git" (a folder, or a file naming it), the common folder
// from its "commondir", the configuration files there and the user's, with their
// includes.
std::optional<std::string> refusal(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const fs::path dot_git = folder / ".git";
  std::error_code ec;
  fs::path git_dir;
  switch (fs::status(dot_git, ec).type()) {
    case fs::file_type::directory: git_dir = dot_git; break;
    case fs::file_type::regular: {
      auto named = pointer_file(dot_git);
      if (!named || !named->starts_with("gitdir:")) return std::nullopt;  // the library says what is wrong
      git_dir = pointed(folder, std::string(text::trim(std::string_view(*named).substr(7))));
      break;
    }
    default: return std::nullopt;  // the library finds no repository there
  }
  fs::path common_dir = git_dir;
  const fs::path common_file = git_dir / "commondir";
  if (auto kind = fs::status(common_file, ec).type(); kind != fs::file_type::not_found && kind != fs::file_type::none) {
    if (kind != fs::file_type::regular) return common_file.string() + ": not a regular file";
    if (auto named = pointer_file(common_file)) common_dir = pointed(git_dir, *named);
  }
  if (auto refused = config_refusal(git_dir, common_dir)) return refused;
  if (auto refused = ref_files::refusal(git_dir, common_dir)) return refused;
  return index_file::refusal(git_dir / "index");
}

}  // namespace

Status check_files(const std::filesystem::path& folder) {
  if (auto ok = check_work_tree(folder); !ok) return ok;
  if (auto refused = refusal(folder)) return std::unexpected(CommandError::repo_read(std::move(*refused)));
  return {};
}

Result<RepositoryPtr> open(const std::filesystem::path& folder) {
  if (auto ok = check_files(folder); !ok) return std::unexpected(ok.error());
  init_library();
  RepositoryPtr repo;
  const int rc = git_repository_open_ext(out(repo), folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (rc == 0) {
    objects::count_database_opened();
    return repo;
  }
  // The library refuses a repository another user owns, and without any safe.directory
  // setting names only that setting.
  const git_error* failure = git_error_last();
  const std::string_view text = failure && failure->message ? failure->message : "";
  if (rc == GIT_EOWNER || text.find("safe.directory") != std::string_view::npos)
    return std::unexpected(cli::another_users_repository());
  return std::unexpected(library_failure());
}

Result<RepositoryPtr> open_with_options(const std::filesystem::path& folder, bool with_system) {
  auto repo = open(folder);
  if (!repo) return repo;
  if (auto read = use_user_config(repo->get(), with_system); !read) return std::unexpected(std::move(read.error()));
  return repo;
}

Status use_user_config(git_repository* repo, bool with_system) {
  // The files and their includes are looked at before the library opens any of them.
  if (auto refused = config_refusal(git_repository_path(repo), git_repository_commondir(repo)))
    return std::unexpected(CommandError::repo_read(std::move(*refused)));
  ConfigPtr config;
  if (git_config_new(out(config)) != 0) return std::unexpected(library_failure());
  std::error_code ec;
  auto add = [&](const std::filesystem::path& file, git_config_level_t level) -> bool {
    if (!std::filesystem::is_regular_file(file, ec)) return true;
    return git_config_add_file_ondisk(config.get(), file.c_str(), level, repo, 0) == 0;
  };
  const auto home = paths::home_dir();
  std::optional<std::filesystem::path> xdg;
  if (const char* base = std::getenv("XDG_CONFIG_HOME"); base && *base) {
    xdg = std::filesystem::path(base) / "git" / "config";
  } else if (home) {
    xdg = *home / ".config" / "git" / "config";
  }
  const std::filesystem::path git_dir = git_repository_path(repo);
  const std::filesystem::path common_dir = git_repository_commondir(repo);
  bool ok = true;
  if (with_system) ok = ok && add("/etc/gitconfig", GIT_CONFIG_LEVEL_SYSTEM);
  if (xdg) ok = ok && add(*xdg, GIT_CONFIG_LEVEL_XDG);
  if (home) ok = ok && add(*home / ".gitconfig", GIT_CONFIG_LEVEL_GLOBAL);
  ok = ok && add(common_dir / "config", GIT_CONFIG_LEVEL_LOCAL);
  if (git_dir != common_dir) ok = ok && add(git_dir / "config.worktree", GIT_CONFIG_LEVEL_APP);
  if (!ok) return std::unexpected(library_failure());
  git_repository_set_config(repo, config.get());
  return {};
}

std::filesystem::path git_dir(git_repository* repo) { return git_repository_path(repo); }

Result<IndexPtr> library_index(git_repository* repo) {
  const std::filesystem::path file = git_dir(repo) / "index";
  if (const auto loaded = index_file::load(file); loaded && loaded->exists)
    if (auto refused = index_file::library_refusal(loaded->bytes))
      return std::unexpected(CommandError::repo_read(file.string() + ": " + *refused));
  IndexPtr index;
  if (git_repository_index(out(index), repo) != 0) return std::unexpected(library_failure());
  return index;
}

Result<std::string> head_commit(git_repository* repo) {
  git_oid id;
  if (git_reference_name_to_id(&id, repo, "HEAD") != 0) return std::unexpected(library_failure());
  return from_git(id).hex();
}

std::optional<Head> read_head(const std::filesystem::path& folder) {
  auto repo = open(folder);
  if (!repo) return std::nullopt;
  return read_head(repo->get());
}

std::optional<Head> read_head(git_repository* repo) {
  ReferencePtr head;
  if (git_reference_lookup(out(head), repo, "HEAD") != 0) return std::nullopt;
  Head read;
  if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) {
    std::string_view target = git_reference_symbolic_target(head.get());
    if (target.starts_with("refs/heads/")) target.remove_prefix(std::string_view("refs/heads/").size());
    read.branch = text::utf8_lossy(target);
  } else {
    read.detached = true;
  }
  return read;
}

std::optional<std::filesystem::path> main_worktree(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::symlink_status(folder / ".git", ec).type() == std::filesystem::file_type::directory)
    return std::nullopt;
  auto repo = open(folder);
  if (!repo) return std::nullopt;
  const char* own = git_repository_path(repo->get());
  const char* common = git_repository_commondir(repo->get());
  if (!own || !common) return std::nullopt;
  auto own_dir = paths::canonicalize(own);
  auto common_dir = paths::canonicalize(common);
  if (!own_dir || !common_dir || *own_dir == *common_dir) return std::nullopt;

  int bare = 0;
  ConfigPtr config;
  if (git_repository_config_snapshot(out(config), repo->get()) == 0) {
    if (git_config_get_bool(&bare, config.get(), "core.bare") != 0) bare = 0;
  }
  if (bare) return *common_dir;
  if (!common_dir->has_relative_path()) return std::nullopt;  // the root has no parent
  return common_dir->parent_path();
}

namespace {

bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<bool> is_bare(git_repository* repo) {
  ConfigPtr config;
  if (git_repository_config_snapshot(out(config), repo) != 0) return std::nullopt;
  git_config_entry* entry = nullptr;
  if (git_config_get_entry(&entry, config.get(), "core.bare") != 0 || !entry) return std::nullopt;
  // The library answers the entry of the last file that sets the key, and within a file its last line.
  const char* raw = entry->value;
  std::optional<bool> bare;
  if (!raw) {
    bare = true;  // "bare" on a line of its own, without "="
  } else {
    const std::string_view value(raw);
    for (std::string_view word : {"yes", "on", "true", "1"})
      if (equals_ascii_lower(value, word)) bare = true;
    for (std::string_view word : {"no", "off", "false", "0", ""})
      if (equals_ascii_lower(value, word)) bare = false;
  }
  git_config_entry_free(entry);
  return bare;
}

namespace {

std::filesystem::path without_trailing_separator(const char* text) {
  std::string_view path = text ? text : "";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::filesystem::path(path);
}

}  // namespace

Folders folders(git_repository& repo) {
  Folders result;
  result.git_dir = without_trailing_separator(git_repository_path(&repo));
  const char* common = git_repository_commondir(&repo);
  result.common_dir = common ? without_trailing_separator(common) : result.git_dir;
  return result;
}

std::optional<ObjectId> head_commit(git_repository& repo) {
  ReferencePtr head;
  if (git_repository_head(out(head), &repo) != 0) return std::nullopt;
  ObjectPtr commit;
  if (git_reference_peel(out(commit), head.get(), GIT_OBJECT_COMMIT) != 0) return std::nullopt;
  return from_git(*git_object_id(commit.get()));
}

Result<std::vector<ObjectId>> shallow_list(git_repository& repo) {
  const std::filesystem::path file = folders(repo).common_dir / "shallow";
  auto content = io::read_file(file.c_str());
  if (!content) {
    if (content.error() == std::errc::no_such_file_or_directory) return std::vector<ObjectId>{};
    return std::unexpected(CommandError::repo_read("shallow file unreadable: " + content.error().message()));
  }
  std::vector<ObjectId> ids;
  std::string_view rest = *content;
  while (!rest.empty()) {
    const std::string_view line = text::trim(text::take_line(rest));
    if (line.empty()) continue;
    auto id = parse_sha(line);
    if (!id) return std::unexpected(CommandError::repo_read("shallow file holds a malformed id"));
    ids.push_back(*id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace vorn::git::repo
