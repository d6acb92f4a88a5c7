/*
 * Keeps the process-wide empty hooks folder and works out which hooks git would find in a
 * repository. prepare_no_hooks_folder must succeed before no_hooks_folder has a path to give.
 * list_hooks and may_run_hooks both read the hook settings and resolve them through hooks_folder,
 * but they part on doubt: the first reports an error, the second answers true. The listing covers
 * known hook names and their first commands, while the quick check looks at the names of directory
 * entries alone.
 */
#include "git/hooks/installed.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/io.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/store/repo.hpp"

namespace vorn::git::hooks {
namespace {
// Guards cell, which takes one path and keeps it until the testing reset.
std::mutex cell_mutex;
std::optional<std::filesystem::path> cell;
}  // namespace

std::error_code prepare_no_hooks_folder(const std::filesystem::path& cache_folder) {
  namespace fs = std::filesystem;
  fs::path folder = cache_folder / "no-hooks";
  const auto taken = std::make_error_code(std::errc::file_exists);  // "another hooks folder is set"
  {
    // Checked before the disk is touched, so a call with a different folder neither creates nor
    // empties it. The lock is not held during the file work, hence the second check below.
    std::lock_guard lock(cell_mutex);
    if (cell && *cell != folder) return taken;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    // is_directory follows links, so the link test is needed too: a link to a folder is removed as
    // a link and its target is left alone.
    bool real_folder = it->is_directory(ec) && !it->is_symlink(ec);
    if (ec) return ec;
    if (real_folder) fs::remove_all(entry, ec);
    else fs::remove(entry, ec);
    if (ec) return ec;
  }
  if (ec) return ec;
  std::lock_guard lock(cell_mutex);
  if (cell && *cell != folder) return taken;
  // Recorded only once the folder exists and has been emptied, so a failed set-up never leaves a
  // path for others to use. Repeating the call with the same folder empties it again.
  cell = folder;
  return {};
}

std::optional<std::filesystem::path> no_hooks_folder() {
  std::lock_guard lock(cell_mutex);
  return cell;
}

namespace testing {
void forget_no_hooks_folder() {
  std::lock_guard lock(cell_mutex);
  cell.reset();
}
}  // namespace testing

}  // namespace vorn::git::hooks

// ---- the installed hooks ----

namespace vorn::git::hooks {

namespace {

namespace fs = std::filesystem;

// Also the order of the listing. A hook not named here is left out of it, though may_run_hooks
// still counts its file.
constexpr const char* known_hooks[] = {"pre-commit",  "prepare-commit-msg", "commit-msg",
                                       "post-commit", "pre-push",           "post-checkout",
                                       "post-merge",  "pre-rebase",         "pre-merge-commit"};
// Enough for any hook's first lines; a link to a device or a huge file cannot hold the listing up.
constexpr std::size_t longest_script_read = 64 * 1024;
constexpr std::size_t command_characters = 80;

std::string_view source_name(HookSource source) {
  switch (source) {
    case HookSource::hooksPath: return "hooksPath";
    case HookSource::husky: return "husky";
    default: return "hooksDir";
  }
}

bool regular_file(const fs::path& path, bool executable) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Any one of the three execute bits is enough; whether the current user holds it is not asked.
  return !executable || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// The script's bytes, opened without blocking (a FIFO) and checked to be a file.
std::optional<std::string> read_script(const fs::path& path) {
  io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st{};
  // Asked of the open descriptor rather than the path, so the file checked is the very one read,
  // even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = io::read_up_to(fd.get(), longest_script_read);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> first_command(const std::string& script) {
  // Decoding changes a script that is not valid UTF-8, and such a script, a binary for instance,
  // gets no command.
  if (text::utf8_lossy(script) != script) return std::nullopt;
  std::string_view rest = script;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = text::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // Skips the "#!" line as well: "#!/bin/sh", an empty line and "npm test" give "npm test".
    if (line.empty() || line.front() == '#') continue;
    std::size_t bytes = 0;
    // Counts characters rather than bytes, so 80 two-byte letters keep all 160 bytes and none is
    // split.
    for (std::size_t chars = 0; bytes < line.size() && chars < command_characters; ++chars) {
      ++bytes;
      while (bytes < line.size() && (static_cast<unsigned char>(line[bytes]) & 0xC0) == 0x80) ++bytes;
    }
    return std::string(line.substr(0, bytes));
  }
  return std::nullopt;
}

// libgit2 ends its folder paths with a slash, and a path that ends so has an empty filename(),
// which would defeat the "_" test in list_hooks. "/repo/.git/" becomes "/repo/.git", while "/"
// stays.
fs::path without_trailing_separator(fs::path path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string to_json_text(const InstalledHooks& hooks) {
  nlohmann::ordered_json j;
  j["source"] = source_name(hooks.source);
  j["dir"] = hooks.dir;
  j["hooks"] = nlohmann::ordered_json::array();
  for (const auto& hook : hooks.hooks) {
    nlohmann::ordered_json h;
    h["name"] = hook.name;
    // A null command means that the hook is installed but its script could not be read or has no
    // line to show.
    h["command"] = hook.command ? nlohmann::ordered_json(*hook.command) : nlohmann::ordered_json(nullptr);
    j["hooks"].push_back(std::move(h));
  }
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string display_dir(const fs::path& base, const fs::path& folder) {
  // With base "/repo", "/repo/.git/hooks" is shown as ".git/hooks", and the base itself as ".".
  if (paths::is_within(folder, base)) {
    std::string relative = folder.lexically_relative(base).string();
    return relative.empty() ? "." : relative;
  }
  return folder.string();
}

std::vector<InstalledHook> read_hooks(const fs::path& hooks_folder, const std::optional<fs::path>& script_folder) {
  std::vector<InstalledHook> hooks;
  for (const char* name : known_hooks) {
    // git skips a hook without an execute bit, so such a file is not installed.
    if (!regular_file(hooks_folder / name, true)) continue;
    fs::path script = hooks_folder / name;
    // With a script folder a hook needs both files: the executable one that git starts and the
    // script of the same name, whose first command is the one shown.
    if (script_folder) {
      // Husky runs its scripts through the shell: they need no execute bit.
      if (!regular_file(*script_folder / name, false)) continue;
      script = *script_folder / name;
    }
    auto bytes = read_script(script);
    hooks.push_back({name, bytes ? first_command(*bytes) : std::nullopt});
  }
  return hooks;
}

std::expected<fs::path, std::string> hooks_folder(git_repository* r, const std::optional<std::string>& configured) {
  // The common folder, not the repository's own, because linked work trees share their hooks.
  const fs::path common = without_trailing_separator(git_repository_commondir(r));
  if (!configured) return common / "hooks";
  std::string value = *configured;
  if (value.starts_with("%(prefix)/")) return std::unexpected("core.hooksPath is under git's own folder");
  if (value.starts_with("~")) {
    const std::size_t slash = value.find('/');
    // For "~git/hooks" the slash is at 4, so the user is "git" and the rest "/hooks". For "~" or
    // "~/hooks" the user is empty and HOME decides.
    const std::string user = value.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string rest = slash == std::string::npos ? std::string() : value.substr(slash);
    std::optional<fs::path> home;
    if (user.empty()) {
      if (const char* h = std::getenv("HOME"); h) home = fs::path(h);
    } else {
      home = paths::user_home(user);
    }
    if (!home) return std::unexpected(user.empty() ? "core.hooksPath needs a home folder" : "core.hooksPath names an unknown user");
    value = home->string() + rest;
  }
  // git looks for "<value>/<hook>", so an empty value is the root.
  if (value.empty()) return fs::path("/");
  // A relative value needs a base: ".husky/_" in "/repo" gives "/repo/.husky/_". A bare repository
  // has no work tree, so its git folder serves.
  const char* workdir = git_repository_workdir(r);
  const fs::path base = without_trailing_separator(workdir ? workdir : git_repository_path(r));
  return base / value;  // an absolute value replaces the base
}

Result<InstalledHooks> list_hooks(git_repository* r) {
  const fs::path git_dir = without_trailing_separator(git_repository_path(r));
  const char* workdir = git_repository_workdir(r);
  const fs::path base = workdir ? without_trailing_separator(workdir) : git_dir;

  auto settings = read_hook_settings(r);
  if (!settings) return std::unexpected(std::move(settings.error()));
  InstalledHooks listing;
  if (settings->hooks_path) listing.source = HookSource::hooksPath;
  auto located = hooks_folder(r, settings->hooks_path);
  if (!located) return std::unexpected(CommandError::repo_read(located.error()));
  fs::path folder = std::move(*located);
  folder = without_trailing_separator(folder);

  std::error_code ec;
  // A folder named "_" that holds an "h" is taken as Husky's, which overrides the source set
  // above. For "/repo/.husky/_" the folder shown is ".husky", and the scripts are read from there.
  // An error while looking for "h" counts as not Husky.
  if (folder.has_parent_path() && folder.filename() == "_" && fs::exists(folder / "h", ec)) {
    listing.source = HookSource::husky;
    listing.dir = display_dir(base, folder.parent_path());
    listing.hooks = read_hooks(folder, folder.parent_path());
  } else {
    listing.dir = display_dir(base, folder);
    listing.hooks = read_hooks(folder, std::nullopt);
  }
  return listing;
}

// False needs proof: settings read without doubt, and a folder that is absent, is no folder, or
// was listed to its end with nothing but samples.
bool may_run_hooks(git_repository* r, const RunConfig& run) {
  auto settings = read_hook_settings(r, run);
  if (!settings || settings->uncertain) return true;
  auto folder = hooks_folder(r, settings->hooks_path);
  if (!folder) return true;
  // The names alone, read straight from the folder: this runs before every commit.
  DIR* listing = ::opendir(folder->c_str());
  // git finds no hook in a folder that is not there, or in a file.
  if (!listing) return errno != ENOENT && errno != ENOTDIR;
  bool found = false;
  // Cleared so that a null from readdir can be told apart as the end or an error after the loop.
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    // Other names count even without an execute bit or a place in known_hooks, so the answer may
    // be true when no hook would run.
    if (name == "." || name == ".." || name.ends_with(".sample")) continue;
    found = true;
    break;
  }
  // A listing cut short by an error may have missed a hook.
  if (!found && errno != 0) found = true;
  ::closedir(listing);
  return found;
}

}  // namespace vorn::git::hooks
