/*
 * Copies one file's content, as a commit holds it, into the cache folder and opens the copy in the
 * editor. open_file_version goes from commit to tree entry to blob, and checks kind and size
 * before it loads any bytes. write_version_copy then makes the folders, reuses or clears what is
 * at the target, and writes a read-only file, all under one lock. check_file_version covers what
 * can be tested without an open repository.
 */
#include "file_menu/version.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/io.hpp"
#include "base/paths.hpp"
#include "editor_open/open.hpp"
#include "file_menu/file_menu.hpp"
#include "file_menu/repo_files.hpp"
#include "git/store/commit_file.hpp"
#include "git/store/repo.hpp"

namespace vorn::file_menu {
namespace {

constexpr std::uint32_t mode_file = 0100644, mode_executable = 0100755, mode_link = 0120000;

// Makes each missing folder of the chain private (0700); an existing one must be a folder.
std::error_code make_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return {};
  // Parents come first. The recursion ends at a folder that exists or at the root, whose parent
  // path is itself.
  if (folder.has_parent_path() && folder.parent_path() != folder)
    if (auto e = make_folders(folder.parent_path())) return e;
  // EEXIST is no failure yet: something else may have made the folder since the test above. The
  // second is_directory tells that apart from a plain file of the same name.
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
    if (std::filesystem::is_directory(folder, ec)) return {};
    return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  }
  return io::last_error();
}

// What is at the copy's place: nothing to do (an identical plain file), or room made.
std::expected<bool, std::error_code> identical_copy_there(const std::filesystem::path& target,
                                                          std::string_view bytes) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(io::last_error());
  }
  // Comparing sizes first avoids reading a file that cannot match. A link is never a regular file
  // to lstat, so it falls through to the removal.
  if (S_ISREG(st.st_mode) && std::uint64_t(st.st_size) == bytes.size()) {
    // The entry can change between lstat and open: O_NOFOLLOW makes a link fail, and O_NONBLOCK
    // keeps a named pipe from blocking the call.
    io::UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return std::unexpected(io::last_error());
    // One byte more than expected, so that a file that has grown since the lstat does not compare
    // equal.
    auto old = io::read_all(fd.get(), bytes.size() + 1);
    if (!old) return std::unexpected(old.error());
    if (*old == bytes) return true;
  }
  if (auto ec = remove_file_forced(target)) return std::unexpected(ec);
  return false;
}

std::error_code write_read_only(const std::filesystem::path& target, std::string_view bytes) {
  // O_EXCL fails if anything is at the target, even a link, so the bytes always go into a new
  // file. It relies on identical_copy_there having cleared the place.
  io::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return io::last_error();
  if (auto ec = io::write_all(fd.get(), bytes)) return ec;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io::last_error();
  // Taking write permission away comes after the writing and acts on the open file, not on its
  // name: 0600 becomes 0400.
  if (::fchmod(fd.get(), (st.st_mode & 07777) & ~mode_t(0222)) != 0) return io::last_error();
  // Closed explicitly so that an error reported only at close reaches the caller.
  return io::close(std::move(fd));
}

// The part of the path after its last '/'; only '/' separates, so ':' and '\' are
// ordinary characters of a name here.
std::string_view name_of(std::string_view file) {
  auto slash = file.rfind('/');
  // "docs/a.txt" gives "a.txt"; "docs/" gives an empty name, which open_file_version refuses.
  return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

}  // namespace

void from_json(const nlohmann::json& j, VersionRequest& out) {
  // at() throws on a missing key and get_to() on a value of the wrong type.
  j.at("sha").get_to(out.sha);
  j.at("file").get_to(out.file);
}

Result<std::filesystem::path> write_version_copy(const std::filesystem::path& folder, std::string_view name,
                                                 std::string_view bytes) {
  // Held from the folder check to the finished write; otherwise a second call for the same target
  // could remove or compare a half-written copy.
  std::lock_guard lock(VERSIONS_LOCK);
  if (auto ec = make_folders(folder)) return std::unexpected(CommandError::from_error_code(ec));
  std::filesystem::path target = folder / name;
  auto identical = identical_copy_there(target, bytes);
  if (!identical) return std::unexpected(CommandError::from_error_code(identical.error()));
  if (*identical) return target;
  if (auto ec = write_read_only(target, bytes)) return std::unexpected(CommandError::from_error_code(ec));
  return target;
}

Status check_file_version(const std::filesystem::path& cache, const std::string& path, const VersionRequest& req) {
  // An empty path is not absolute either, so it is refused here too.
  if (!cache.is_absolute()) return std::unexpected(CommandError::io("no cache folder"));
  if (auto s = git::repo::check_work_tree(path); !s) return s;
  if (auto root = paths::canonicalize(path); !root) return std::unexpected(root.error());
  if (auto id = git::parse_sha(req.sha); !id) return std::unexpected(id.error());
  return check_repo_paths({req.file});
}

Status open_file_version(settings::Store& store, const std::filesystem::path& cache, const git::RepositoryPtr& repo,
                         const std::string& path, const VersionRequest& req) {
  auto root = paths::canonicalize(path);
  if (!root) return std::unexpected(root.error());
  auto id = git::parse_sha(req.sha);
  if (!id) return std::unexpected(id.error());
  auto commit = find_commit(repo, *id);
  if (!commit) return std::unexpected(commit.error());

  auto not_in_commit = [] { return std::unexpected(CommandError::refused(ErrorCode::fileNotInCommit)); };
  auto entry = git::entry_at(*commit, req.file);
  if (!entry) return std::unexpected(entry.error());
  // Folders and submodules have no bytes of their own; a link's bytes are its target.
  if (!*entry || ((*entry)->mode != mode_file && (*entry)->mode != mode_executable && (*entry)->mode != mode_link))
    return not_in_commit();
  // The size is asked for before the blob is read, so a file over the limit is refused without
  // loading it.
  auto size = git::object_size(repo, (*entry)->id);
  if (!size) return std::unexpected(size.error());
  if (!*size) return not_in_commit();
  if (**size > max_version_bytes) return std::unexpected(CommandError::refused(ErrorCode::fileTooLarge));
  auto bytes = git::read_blob(repo, (*entry)->id);
  if (!bytes) return std::unexpected(bytes.error());

  // The blob id keeps files of one name apart: "a/x.txt" and "b/x.txt" in one commit share a
  // folder only if their id prefixes agree, and the byte comparison in identical_copy_there
  // settles that case.
  std::filesystem::path folder = cache / "versions" / req.sha.substr(0, 12) / (*entry)->id.hex().substr(0, 12);
  std::string_view name = name_of(req.file);
  // These names would lead to the folder itself or its parent instead of a file in it.
  if (name.empty() || name == "." || name == "..") return std::unexpected(CommandError::refused(ErrorCode::pathOutsideRepo));
  auto copy = write_version_copy(folder, name, *bytes);
  if (!copy) return std::unexpected(copy.error());
  return editor::open_target(store, *root, editor::EditorTarget::file(copy->string(), 1));
}

}  // namespace vorn::file_menu
