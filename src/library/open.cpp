#include "library/open.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "git/run/cli.hpp"
#include "git/run/failure_texts.hpp"
#include "git/store/repo.hpp"
#include "git/remotes/url.hpp"
#include "base/json_null.hpp"
#include "library/record.hpp"
#include "library/repo_paths.hpp"
#include "library/tracking.hpp"
#include "base/paths.hpp"
#include "settings/store.hpp"
#include "base/text.hpp"

namespace vorn::library {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// git's answer for a folder that holds no working tree (or does not exist).
bool says_not_a_repo(const CommandError& e) {
  if (!e.is(ErrorKind::git)) return false;
  const std::string& t = e.text();
  return git::failures::mentions(t, git::failures::not_a_work_tree) ||
         (git::failures::mentions(t, git::failures::cannot_change_to) &&
          git::failures::mentions(t, git::failures::missing_folder));
}

// A path git printed on its own line. Only the line end goes: on this system a
// folder name may end in white space.
std::string_view printed_path(std::string_view out) {
  if (out.ends_with('\n')) out.remove_suffix(1);
  if (out.ends_with('\r')) out.remove_suffix(1);
  return out;
}

bool is_folder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_following_links(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_link(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// git looks for the repository from the folder upwards and reads the HEAD of the first
// one it meets, which a FIFO in its place would make it wait on for ever: the files of
// the nearest folder holding a ".git" are looked at before git runs there
// (git::repo::check_files).
Status check_nearest_repository(const std::string& folder) {
  for (fs::path at = fs::path(folder).lexically_normal();; at = at.parent_path()) {
    if (exists_following_links(at / ".git")) return git::repo::check_files(at);
    if (at == at.parent_path()) return {};
  }
}

}  // namespace

ordered_json summary_json(const RepoSummary& s) {
  ordered_json out = ordered_json::object();
  out["path"] = s.path;
  out["name"] = s.name;
  out["alias"] = or_null(s.alias);
  out["headBranch"] = or_null(s.headBranch);
  out["isDetached"] = s.isDetached;
  out["mainPath"] = s.mainPath;
  return out;
}

ordered_json location_json(const RepoLocation& l) {
  ordered_json out = ordered_json::object();
  out["path"] = l.path;
  out["name"] = l.name;
  return out;
}

Result<RepoSummary> repo_summary(const std::string& folder, const Aliases* aliases) {
  if (!paths::is_absolute_path(folder)) return std::unexpected(CommandError::not_a_repo(folder));
  if (auto checked = check_nearest_repository(folder); !checked) return std::unexpected(checked.error());
  auto top_out = git::cli::collect(
      {.folder = folder, .args = {"rev-parse", "--show-toplevel"}, .failure = git::cli::exit_failure, .text = true});
  if (!top_out) {
    if (says_not_a_repo(top_out.error())) return std::unexpected(CommandError::not_a_repo(folder));
    return std::unexpected(top_out.error());
  }
  auto top = paths::canonicalize(std::string(printed_path(top_out->out)));
  if (!top) return std::unexpected(top.error());

  RepoSummary s;
  s.path = path_text(*top);
  auto head = git::cli::collect({.folder = *top,
                                 .args = {"symbolic-ref", "--short", "-q", "HEAD"},
                                 .failure = git::cli::exit_failure,
                                 .text = true});
  if (head) {
    std::string_view branch = text::trim(head->out);
    if (!branch.empty()) s.headBranch = std::string(branch);
  } else if (!(head.error().is(ErrorKind::git) && head.error().exit_code() == 1)) {
    return std::unexpected(head.error());
  }
  s.isDetached = !s.headBranch;
  std::string leaf = path_text(top->filename());
  s.name = leaf.empty() ? s.path : leaf;
  auto main = git::repo::main_worktree(*top);
  s.mainPath = main ? path_text(*main) : s.path;
  if (aliases) {
    if (auto it = aliases->find(s.path); it != aliases->end()) s.alias = it->second;
  }
  return s;
}

std::string summary_entry_path(const RepoSummary& summary) {
  if (summary.mainPath != summary.path && keeps_worktrees(summary.mainPath))
    return summary.mainPath;
  return summary.path;
}

void record_repo(LibraryState& library, const RepoSummary& summary, AddedBy added_by, bool stamp_opened) {
  const std::string key = summary_entry_path(summary);
  std::optional<std::string> url = git::url::remote_url(key);
  const Clock::time_point now = Clock::now();
  // A linked worktree recorded under its main working tree says nothing of that one's branch.
  BranchChange branch = key != summary.path ? keep_branch : set_branch(summary.headBranch);
  touch(library, key, added_by, std::move(url), std::move(branch),
        stamp_opened ? std::optional(now) : std::nullopt, now);
}

Result<RepoSummary> open_repo(settings::Store& store, LibraryState& library, const std::string& path,
                              const Background& background) {
  RepoSummary summary;
  // The summary reads the aliases of the same document that remembers it.
  auto remembered = store.update([&](settings::Settings& doc) -> Status {
    auto made = repo_summary(path, &doc.aliases);
    if (!made) return std::unexpected(made.error());
    summary = std::move(*made);
    doc.lastOpenRepo = summary.path;
    return {};
  });
  if (!remembered) return std::unexpected(remembered.error());
  record_repo(library, summary, AddedBy::opened, true);
  if (background) {
    std::string entry_path = summary_entry_path(summary);
    background([&library, entry_path] { update_tracking(library, entry_path); });
  }
  return summary;
}

Result<RepoLocation> init_repo(LibraryState& library, const std::string& path) {
  if (!paths::is_absolute_path(path) || !is_folder(path)) return std::unexpected(CommandError::not_a_repo(path));
  // git init follows a linked ".git" and would write the new repository wherever it points.
  if (is_link(fs::path(path) / ".git")) return std::unexpected(CommandError::not_a_repo(path));
  const bool existed = exists_following_links(fs::path(path) / ".git");
  auto folder = paths::canonicalize(path);
  if (!folder) return std::unexpected(folder.error());

  bool is_top = false;
  if (auto checked = check_nearest_repository(*folder); !checked) return std::unexpected(checked.error());
  auto top_out = git::cli::collect(
      {.folder = *folder, .args = {"rev-parse", "--show-toplevel"}, .failure = git::cli::exit_failure, .text = true});
  if (top_out) {
    auto top = paths::canonicalize(std::string(printed_path(top_out->out)));
    if (!top) return std::unexpected(top.error());
    if (*top != *folder) return std::unexpected(CommandError(ErrorKind::insideRepo));
    is_top = true;
  } else if (!says_not_a_repo(top_out.error())) {
    return std::unexpected(top_out.error());
  }

  if (!is_top) {
    // Inside a git folder or a bare repository: git answers for the enclosing one.
    if (git::cli::collect(
            {.folder = *folder, .args = {"rev-parse", "--git-dir"}, .failure = git::cli::exit_failure, .text = true}))
      return std::unexpected(CommandError(ErrorKind::insideRepo));
    std::optional<std::string> configured;
    auto branch = git::cli::collect({.folder = *folder,
                                     .args = {"config", "--get", "init.defaultBranch"},
                                     .failure = git::cli::exit_failure,
                                     .text = true});
    if (branch) {
      configured = std::string(text::trim(branch->out));
    } else if (!(branch.error().is(ErrorKind::git) && branch.error().exit_code() == 1)) {
      return std::unexpected(branch.error());
    }
    // A configured name is applied by git itself.
    git::cli::Args init = {"init", "-q"};
    if (!configured || configured->empty()) init.insert(init.end(), {"-b", "main"});
    if (auto made =
            git::cli::collect({.folder = *folder, .args = init, .failure = git::cli::exit_failure, .text = true});
        !made)
      return std::unexpected(made.error());
  }

  auto summary = repo_summary(path_text(*folder));
  if (!summary) return std::unexpected(summary.error());
  record_repo(library, *summary, existed ? AddedBy::opened : AddedBy::created, false);
  return RepoLocation{summary->path, summary->name};
}

bool folder_exists(const std::string& path) { return paths::is_absolute_path(path) && is_folder(path); }

}  // namespace vorn::library
