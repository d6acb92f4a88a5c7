#include "git/store/ref_files.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>
#include <vector>

namespace vorn::git::ref_files {

namespace fs = std::filesystem;

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Whether an entry of a listing can be opened without waiting: a regular file, a
// folder, a link to either, or a link to nothing (git takes that as no ref).
bool openable(DIR* dir, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG:
    case DT_DIR: return true;
    case DT_LNK:
    case DT_UNKNOWN: break;
    default: return false;
  }
  struct stat info {};
  if (::fstatat(::dirfd(dir), entry.d_name, &info, 0) != 0) return true;
  return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
}

// An entry a listing names a folder, itself and not through a link: links to folders
// are not walked, so no loop of links holds the walk.
bool is_folder(DIR* dir, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat info {};
  return ::fstatat(::dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

std::string refused(const fs::path& path) { return path.string() + ": not a regular file"; }

// The first entry of the tree under `top` that is not openable. A folder that cannot be
// listed (missing, or a path too long to open) holds nothing git could read either.
std::optional<std::string> tree_refusal(const fs::path& top) {
  std::vector<fs::path> folders{top};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (!openable(dir.get(), *entry)) return refused(folder / name);
      if (is_folder(dir.get(), *entry)) folders.push_back(folder / name);
    }
  }
  return std::nullopt;
}

// git's pseudo-refs stand at the top of the git folder under names in capitals and
// underscores: HEAD, ORIG_HEAD, FETCH_HEAD, MERGE_HEAD, AUTO_MERGE, ...
bool pseudo_ref_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (!(c >= 'A' && c <= 'Z') && c != '_') return false;
  return true;
}

std::optional<std::string> pseudo_ref_refusal(const fs::path& git_dir) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(git_dir.c_str()));
  if (!dir) return std::nullopt;
  while (const dirent* entry = ::readdir(dir.get()))
    if (pseudo_ref_name(entry->d_name) && !openable(dir.get(), *entry)) return refused(git_dir / entry->d_name);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> refusal(const fs::path& git_dir, const fs::path& common_dir) {
  if (auto refused_here = pseudo_ref_refusal(git_dir)) return refused_here;
  struct stat info {};
  const fs::path packed = common_dir / "packed-refs";
  if (::stat(packed.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return refused(packed);
  std::vector<fs::path> trees{git_dir / "rebase-merge", git_dir / "rebase-apply", git_dir / "sequencer",
                              common_dir / "refs", common_dir / "logs"};
  if (git_dir != common_dir) {
    trees.push_back(git_dir / "refs");
    trees.push_back(git_dir / "logs");
  }
  for (const fs::path& tree : trees)
    if (auto refused_here = tree_refusal(tree)) return refused_here;
  return std::nullopt;
}

}  // namespace vorn::git::ref_files
