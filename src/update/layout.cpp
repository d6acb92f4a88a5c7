#include "update/layout.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <random>

#include "base/io.hpp"
#include "platform/program_paths.hpp"

namespace vorn::update {
namespace {

namespace fs = std::filesystem;

std::string random_suffix() {
  std::random_device device;
  std::uniform_int_distribution<unsigned> digit(0, 15);
  std::string out;
  for (int i = 0; i < 12; ++i) out += "0123456789abcdef"[digit(device)];
  return out;
}

bool sync_path(const fs::path& path, int flags) {
  io::UniqueFd fd(::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  return fd && ::fsync(fd.get()) == 0;
}

bool write_entry(const fs::path& path, std::string_view data, bool executable) {
  const mode_t mode = executable ? 0755 : 0644;
  io::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return false;
  // The process's umask must not change what the archive asks for.
  if (::fchmod(fd.get(), mode) != 0 || io::write_all(fd.get(), data) || ::fsync(fd.get()) != 0) return false;
  return !io::close(std::move(fd));
}

bool make_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0755) != 0) {
    struct stat st {};
    return errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  return ::chmod(path.c_str(), 0755) == 0;
}

// Every folder under `top` (and `top` itself) synced once the files are written.
bool unpack(const fs::path& top, const Package& package) {
  if (::mkdir(top.c_str(), 0755) != 0 || ::chmod(top.c_str(), 0755) != 0) return false;
  std::vector<fs::path> folders{top};
  for (const auto& entry : package.entries) {
    fs::path target = top / entry.path;
    // Folders the archive leaves implicit are made on the way.
    const fs::path relative(entry.path);
    fs::path walk = top;
    for (auto it = relative.begin(); it != relative.end(); ++it) {
      if (std::next(it) == relative.end()) break;
      walk /= *it;
      if (!make_folder(walk)) return false;
      folders.push_back(walk);
    }
    if (entry.folder) {
      if (!make_folder(target)) return false;
      folders.push_back(target);
    } else if (!write_entry(target, package.data(entry), entry.executable)) {
      return false;
    }
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (!sync_path(*it, O_DIRECTORY)) return false;
  return true;
}

// Held by an install and by a clean-up for their whole run. The start's clean-up runs on a
// thread of its own, late on a busy machine: beside an install it would take the partial
// folder or the new link for an interrupted install's leftovers, or read `current` before
// the switch and then remove the version just put in place.
std::mutex& layout_lock() {
  static std::mutex lock;
  return lock;
}

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<Layout> layout_of(const fs::path& executable) {
  const fs::path version = executable.parent_path();
  const fs::path versions = version.parent_path();
  if (version.filename().empty() || versions.filename() != "versions") return std::nullopt;
  const fs::path root = versions.parent_path();
  struct stat st {};
  if (::lstat((root / "current").c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  return Layout{root, version.filename().string()};
}

std::optional<Layout> running_layout() {
  auto paths = platform::program_paths();
  if (!paths) return std::nullopt;
  return layout_of(paths->executable);
}

std::expected<void, Failure> install_into(const Layout& layout, const Package& package, const std::string& version) {
  std::lock_guard g(layout_lock());
  const fs::path versions = layout.root / "versions";
  const fs::path partial = versions / ("." + version + ".partial-" + random_suffix());
  const fs::path target = versions / version;
  const auto fail = [&] {
    std::error_code ec;
    fs::remove_all(partial, ec);
    return std::unexpected(Failure::io);
  };
  if (version == layout.running) return std::unexpected(Failure::other);
  if (!unpack(partial, package)) return fail();

  // A folder of that name (an earlier, unfinished attempt) is set aside first.
  std::optional<fs::path> aside;
  if (is_folder(target)) {
    aside = versions / ("." + version + ".aside-" + random_suffix());
    if (::rename(target.c_str(), aside->c_str()) != 0) return fail();
  }
  if (::rename(partial.c_str(), target.c_str()) != 0) return fail();

  const fs::path link = layout.root / (".current.new-" + random_suffix());
  if (::symlink(("versions/" + version).c_str(), link.c_str()) != 0) return std::unexpected(Failure::io);
  if (::rename(link.c_str(), (layout.root / "current").c_str()) != 0) {
    ::unlink(link.c_str());
    return std::unexpected(Failure::io);
  }
  sync_path(versions, O_DIRECTORY);
  sync_path(layout.root, O_DIRECTORY);
  if (aside) {
    std::error_code ec;
    fs::remove_all(*aside, ec);
  }
  return {};
}

void clean_layout(const Layout& layout) {
  std::lock_guard g(layout_lock());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(layout.root, ec)) {
    if (entry.path().filename().string().starts_with(".current.new-")) fs::remove(entry.path(), ec);
  }
  std::string current;
  if (auto target = fs::read_symlink(layout.root / "current", ec); !ec) current = target.filename().string();
  const fs::path versions = layout.root / "versions";
  std::vector<fs::path> doomed;
  for (const auto& entry : fs::directory_iterator(versions, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == current || name == layout.running) continue;
    doomed.push_back(entry.path());
  }
  for (const auto& path : doomed) fs::remove_all(path, ec);
}

}  // namespace vorn::update
