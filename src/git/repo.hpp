#pragma once
// A repository folder checked and opened in-process with the Git library.

#include <filesystem>
#include <memory>
#include <optional>

#include "base/error.hpp"

struct git_repository;

namespace vorn::git::repo {

// An opened repository of the Git library, freed with its owner.
class Repository {
 public:
  Repository() = default;
  explicit Repository(git_repository* handle) : handle_(handle) {}
  git_repository* get() const { return handle_.get(); }
  explicit operator bool() const { return bool(handle_); }

 private:
  struct Free {
    void operator()(git_repository* r) const;
  };
  std::unique_ptr<git_repository, Free> handle_;
};

// The path is an existing folder holding an entry ".git" (a folder, or a file as in
// linked worktrees and submodules); otherwise `notARepo` with the path.
Status check_work_tree(const std::filesystem::path& folder);

// check_work_tree(), then opens the repository whose work tree is that folder, with no
// search in parent folders. A library failure is `repoRead` with its text.
Result<Repository> open(const std::filesystem::path& folder);

// The main working tree of a linked worktree, read in-process; never fails.
// Nothing when ".git" inside the folder is a real folder (a main repository), when
// the repository cannot be opened, when its own or its common git folder cannot be
// made canonical, or when the two are the same folder. Otherwise the canonical
// common git folder itself when its configuration says core.bare, else that
// folder's parent.
std::optional<std::filesystem::path> main_worktree(const std::filesystem::path& folder);

}  // namespace vorn::git::repo
