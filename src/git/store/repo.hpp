#pragma once
// A repository folder checked and opened in-process with the Git library.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "git/store/handles.hpp"
#include "git/store/oid.hpp"

struct git_repository;

namespace vorn::git::repo {

// The path is an existing folder holding an entry ".git" (a folder, or a file as in
// linked worktrees and submodules); otherwise `notARepo` with the path.
Status check_work_tree(const std::filesystem::path& folder);

// check_work_tree(), then the files that the Git library and git open at once or on a
// command's first question, found as the library finds them (the git folder from
// ".git", the common folder from "commondir"): the repository's configuration files and
// the user's, with every file they include, the ref files (git/store/ref_files.hpp)
// and the index. `repoRead` naming the first that is neither a regular file nor a
// folder (a FIFO would hold its reader, and the call, for ever), or an index larger
// than any reader takes. Whatever runs git on the folder before it opens the
// repository checks this first.
Status check_files(const std::filesystem::path& folder);

// check_files(), then opens the repository whose work tree is that folder, with no
// search in parent folders. A library failure is `repoRead` with its text.
Result<RepositoryPtr> open(const std::filesystem::path& folder);

// An open that the caller declared and the callee makes at its own point, after the
// steps that answer first; it hands over the repository.
using OpenLater = std::function<Result<RepositoryPtr>()>;

// open(), with the user's configuration as git itself reads it: the repository's own
// files, "~/.gitconfig" and "$XDG_CONFIG_HOME/git/config" (else "~/.config/git/config"),
// their includes and conditional includes, and "/etc/gitconfig" only with
// `with_system`. A library failure is `repoRead` with its text.
Result<RepositoryPtr> open_with_options(const std::filesystem::path& folder, bool with_system);
// The configuration open_with_options() reads, set on a repository already open.
Status use_user_config(git_repository* repo, bool with_system);

// The opened repository's index as the Git library reads it, once the program's reader
// has looked at the file: one whose cache-tree nests deeper than the library can read
// is `repoRead`, any other failure `repoRead` with the library's text. Every reader
// of the index through the library takes it here.
Result<IndexPtr> library_index(git_repository* repo);

// The opened repository's own git folder (a linked work tree's, not the common one).
std::filesystem::path git_dir(git_repository* repo);
// HEAD's commit id, resolved afresh; `repoRead` with the library's text when it fails.
Result<std::string> head_commit(git_repository* repo);

// What HEAD names.
struct Head {
  std::optional<std::string> branch;  // a symbolic HEAD's target without "refs/heads/", as UTF-8
  bool detached = false;              // HEAD names a commit
  bool operator==(const Head&) const = default;
};
// HEAD of the repository whose work tree is the folder (open()), read in-process;
// nothing when the repository cannot be opened or its HEAD cannot be read.
std::optional<Head> read_head(const std::filesystem::path& folder);
// The same for a repository already open; nothing when HEAD cannot be read.
std::optional<Head> read_head(git_repository* repo);

// The main working tree of a linked worktree, read in-process; never fails.
// Nothing when ".git" inside the folder is a real folder (a main repository), when
// the repository cannot be opened, when its own or its common git folder cannot be
// made canonical, or when the two are the same folder. Otherwise the canonical
// common git folder itself when its configuration says core.bare, else that
// folder's parent.
std::optional<std::filesystem::path> main_worktree(const std::filesystem::path& folder);

// core.bare of the opened repository as all its configuration files say it: the last
// entry decides; a key written without "=" is true, a value is read with git's boolean
// words (yes, on, true, 1 / no, off, false, 0 or empty, in any letter case). A value
// that is no boolean, a missing key or an unreadable configuration give none. Callers
// take only true as bare.
std::optional<bool> is_bare(git_repository* repo);

// The opened repository's git folder and its common git folder (the same folder
// except in a linked worktree), without a trailing separator.
struct Folders {
  std::filesystem::path git_dir;
  std::filesystem::path common_dir;
};
Folders folders(git_repository& repo);

// HEAD's commit; none when HEAD is unborn or does not lead to a commit.
std::optional<ObjectId> head_commit(git_repository& repo);

// The commits of the common folder's "shallow" file, ascending; none without the
// file. A file that cannot be read or holds anything but ids is `repoRead`.
Result<std::vector<ObjectId>> shallow_list(git_repository& repo);

}  // namespace vorn::git::repo
