#include "git/hooks/settings.hpp"

#include <git2.h>

#include <charconv>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/io.hpp"
#include "git/run/cli.hpp"
#include "git/run/config_files.hpp"
#include "git/store/config_walk.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"

namespace vorn::git::hooks {

namespace {

namespace fs = std::filesystem;

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string_view(value);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// git's reading of a boolean; none for a text git refuses. A key without "=" is true.
std::optional<bool> git_bool(std::optional<std::string_view> value) {
  if (!value) return true;
  for (std::string_view word : {"true", "yes", "on"})
    if (same_ignoring_case(*value, word)) return true;
  for (std::string_view word : {"false", "no", "off", ""})
    if (same_ignoring_case(*value, word)) return false;
  long long number = 0;
  const char* end = value->data() + value->size();
  auto [at, ec] = std::from_chars(value->data(), end, number);
  if (ec != std::errc() || at != end) return std::nullopt;
  return number != 0;
}

// One file of the run's configuration. A file git may or may not read (the system
// file of a git that is not the system's own) is `sure = false`: a hook setting in it
// leaves the answer open.
struct Source {
  fs::path file;
  bool sure = true;
  bool local = false;  // the common folder's "config", which holds the extensions
};

// The git that runs: Debian's reads /etc/gitconfig; one built elsewhere reads its
// prefix's "etc/gitconfig" unless it was built otherwise.
std::vector<Source> system_sources() {
  if (auto forced = env("GIT_CONFIG_SYSTEM")) {
    if (forced->empty()) return {};
    // A relative name is git's own working folder's, which is not this one.
    return {{fs::path(*forced), fs::path(*forced).is_absolute()}};
  }
  const fs::path etc = "/etc/gitconfig";
  auto program = cli::git_program();
  fs::path real;
  if (program)
    if (char* resolved = ::realpath(program->c_str(), nullptr)) {
      real = resolved;
      std::free(resolved);
    }
  if (real == "/usr/bin/git") return {{etc}};
  std::vector<Source> sources{{etc, false}};
  if (!real.empty() && real.parent_path().filename() == "bin")
    sources.push_back({real.parent_path().parent_path() / "etc" / "gitconfig", false});
  return sources;
}

std::vector<Source> global_sources() {
  if (auto forced = env("GIT_CONFIG_GLOBAL")) {
    if (forced->empty()) return {};
    return {{fs::path(*forced), fs::path(*forced).is_absolute()}};
  }
  const auto home = env("HOME");
  std::vector<Source> sources;
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty()) sources.push_back({fs::path(*xdg) / "git" / "config"});
  else if (home && !home->empty()) sources.push_back({fs::path(*home) / ".config" / "git" / "config"});
  if (home && !home->empty()) sources.push_back({fs::path(*home) / ".gitconfig"});
  return sources;
}

bool is_conditional_include(const config::EntryName& name) { return name.section_is("includeif") && name.key_is("path"); }

bool is_hook_setting(const config::EntryName& name) {
  return name.is("core", "hookspath") || name.section_is("hook") || is_conditional_include(name);
}

// One entry of a file as last read, owning its text.
struct KeptEntry {
  std::string section;
  std::optional<std::string> subsection;
  std::string key;
  std::optional<std::string> value;
};

// The entries of the configuration files read before, each with the bytes they were
// read from: the check runs before every commit, and parsing the same few files again
// was most of its time. The same bytes give the same entries only for a file without
// includes, so no other file is kept.
struct KnownFiles {
  struct Known {
    std::string bytes;
    std::vector<KeptEntry> entries;
  };
  std::mutex mutex;
  std::map<std::string, Known, std::less<>> files;
};

KnownFiles& known_files() {
  static KnownFiles known;
  return known;
}

// Larger files are parsed every time rather than kept.
constexpr std::size_t largest_kept_file = 1 << 20;

// The file's bytes when it is a regular file small enough to keep; none otherwise.
std::optional<std::string> bytes_of(const fs::path& file) {
  auto bytes = io::read_regular_file(file.c_str(), largest_kept_file);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

void replay(const std::vector<KeptEntry>& entries, const std::function<void(const config::Entry&)>& visit) {
  for (const KeptEntry& kept : entries) {
    config::Entry entry;
    entry.name.section = kept.section;
    if (kept.subsection) entry.name.subsection = std::string_view(*kept.subsection);
    entry.name.key = kept.key;
    if (kept.value) entry.value = std::string_view(*kept.value);
    visit(entry);
  }
}

Status walk_file(const fs::path& file, git_repository* repo, const std::function<void(const config::Entry&)>& visit) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return {};
  auto before = bytes_of(file);
  KnownFiles& known = known_files();
  if (before) {
    std::vector<KeptEntry> entries;
    bool found = false;
    {
      std::lock_guard lock(known.mutex);
      if (auto it = known.files.find(file.native()); it != known.files.end() && it->second.bytes == *before) {
        entries = it->second.entries;
        found = true;
      }
    }
    if (found) {
      replay(entries, visit);
      return {};
    }
  }
  // The library follows the file's includes without asking what they are.
  if (auto refused = config_files::refusal({file})) return std::unexpected(CommandError::repo_read(std::move(*refused)));
  ConfigPtr config;
  if (git_config_new(out(config)) != 0) return std::unexpected(library_failure());
  if (git_config_add_file_ondisk(config.get(), file.c_str(), GIT_CONFIG_LEVEL_LOCAL, repo, 0) != 0)
    return std::unexpected(library_failure());
  std::vector<KeptEntry> entries;
  bool keep = before.has_value();
  auto walked = config::each_entry(config.get(), [&](const config::Entry& entry) {
    if (entry.include_depth != 0 || entry.name.section_is("include") || entry.name.section_is("includeif"))
      keep = false;
    if (keep)
      entries.push_back({std::string(entry.name.section),
                         entry.name.subsection ? std::optional<std::string>(*entry.name.subsection) : std::nullopt,
                         std::string(entry.name.key),
                         entry.value ? std::optional<std::string>(*entry.value) : std::nullopt});
    visit(entry);
  });
  if (!walked) return walked;
  // Kept only when the bytes are still those read before the library read them.
  if (keep && bytes_of(file) == before) {
    std::lock_guard lock(known.mutex);
    if (known.files.size() >= 64) known.files.clear();
    known.files.insert_or_assign(file.native(), KnownFiles::Known{std::move(*before), std::move(entries)});
  }
  return {};
}

// Whether the file a conditional include names could bring hook settings, whatever
// its condition says (the library does not weigh every condition as git does): true
// when it or what it includes holds one, or when the file cannot be placed or read.
bool conditional_file_may_hold_hooks(const fs::path& including, const config::Entry& entry, git_repository* repo) {
  if (!entry.value || entry.include_depth != 0) return true;
  std::string target(*entry.value);
  if (target == "~" || target.starts_with("~/")) {
    const auto home = env("HOME");
    if (!home) return true;
    target = std::string(*home) + target.substr(1);
  } else if (target.starts_with("~") || target.starts_with("%(prefix)/")) {
    return true;
  }
  fs::path file = target;
  if (file.is_relative()) file = including.parent_path() / file;
  bool holds = false;
  auto walked = walk_file(file, repo, [&](const config::Entry& inner) { holds = holds || is_hook_setting(inner.name); });
  return !walked || holds;
}

}  // namespace

Result<HookSettings> read_hook_settings(git_repository* repo, const RunConfig& run) {
  init_library();
  HookSettings settings;
  // Configuration the environment hands to git comes on top of every file.
  for (const char* name : {"GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT"})
    if (auto value = env(name); value && !value->empty()) settings.uncertain = true;

  std::vector<Source> sources;
  const auto no_system = env("GIT_CONFIG_NOSYSTEM");
  const std::optional<bool> skip_system = no_system ? git_bool(*no_system) : std::optional(false);
  if (!skip_system) settings.uncertain = true;
  if (!skip_system.value_or(false))
    for (auto& source : system_sources()) sources.push_back(std::move(source));
  for (auto& source : global_sources()) sources.push_back(std::move(source));
  const fs::path git_dir = git_repository_path(repo);
  const fs::path common_dir = git_repository_commondir(repo);
  sources.push_back({common_dir / "config", true, true});

  bool worktree_config = false;
  auto walk = [&](const Source& source) -> Status {
    return walk_file(source.file, repo, [&](const config::Entry& entry) {
      // git reads its extensions from the file alone, not from what it includes.
      if (source.local && entry.include_depth == 0 && entry.name.is("extensions", "worktreeconfig")) {
        auto on = git_bool(entry.value);
        if (!on) settings.uncertain = true;
        worktree_config = on.value_or(false);
      }
      if (!is_hook_setting(entry.name)) return;
      if (is_conditional_include(entry.name)) {
        if (!source.sure || conditional_file_may_hold_hooks(source.file, entry, repo)) settings.uncertain = true;
        return;
      }
      if (!source.sure || !entry.name.section_is("core")) {
        settings.uncertain = true;
        return;
      }
      if (!entry.value) settings.uncertain = true;
      settings.hooks_path = entry.value ? std::optional<std::string>(*entry.value) : std::nullopt;
    });
  };
  for (const Source& source : sources)
    if (auto walked = walk(source); !walked) return std::unexpected(std::move(walked.error()));
  if (worktree_config)
    if (auto walked = walk({git_dir / "config.worktree"}); !walked) return std::unexpected(std::move(walked.error()));

  if (run.include_file) {
    std::string file = *run.include_file;
    const auto home = env("HOME");
    if (file == "~" || file.starts_with("~/")) {
      if (!home || home->empty()) settings.uncertain = true;
      else file = std::string(*home) + file.substr(1);
    }
    // git refuses a relative include given on its command line.
    if (!fs::path(file).is_absolute()) settings.uncertain = true;
    else if (auto walked = walk({file}); !walked) return std::unexpected(std::move(walked.error()));
  }
  if (run.hooks_path) settings.hooks_path = run.hooks_path->string();
  return settings;
}

}  // namespace vorn::git::hooks
