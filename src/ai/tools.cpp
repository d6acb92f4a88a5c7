/*
 * Turns a repository path into the AI tool that may serve it, then finds that tool's program and,
 * for Copilot, its GitHub token. The repository's choice is read first and the user's permission
 * for that tool second, so a caller holding a `ResolvedAiTool` has passed both. The program search
 * works on a `ToolSlot` shared between runs, and its lock covers the search, the remembered path
 * and the clearing.
 */
#include "ai/tools.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "git/github/login.hpp"
#include "git/github/token.hpp"
#include "git/identity/identity.hpp"
#include "platform/spawn.hpp"
#include "profiles/repo_resolution.hpp"
#include "settings/store.hpp"

namespace vorn::settings {

Result<RepoAiEntry> repo_ai_choice(Store& store, RepoLocks& locks, std::string_view path) {
  if (!paths::is_absolute_path(path)) return std::unexpected(CommandError::refused(ErrorCode::pathNotAbsolute));
  return profiles::repo_ai_entry(store, locks, path);
}

Result<std::filesystem::path> check_ai_allowed(Store& store, std::string_view path, AiProvider tool) {
  auto canonical = paths::canonicalize(std::filesystem::path(path));
  if (!canonical) return std::unexpected(CommandError::not_a_repo(std::string(path)));
  auto settings = store.read();
  if (!settings) return std::unexpected(std::move(settings.error()));
  const std::string key = canonical->string();
  // A path that is not valid UTF-8 skips the lookup and ends as `aiNotAllowed`, as does one that
  // is not listed.
  if (text::is_utf8(key))
    if (auto it = settings->aiRepos.find(key); it != settings->aiRepos.end())
      for (AiProvider allowed : it->second)
        if (allowed == tool) return std::move(*canonical);
  return std::unexpected(CommandError::ai(ErrorKind::aiNotAllowed, tool));
}

}  // namespace vorn::settings

namespace vorn::ai {

namespace fs = std::filesystem;

Result<ResolvedAiTool> resolve_repo_tool(settings::Store& store, RepoLocks& locks, std::string_view path) {
  // Checked ahead of the choice, so a path that cannot be made canonical is reported as `notARepo`
  // before `repo_ai_choice` can refuse it as not absolute.
  if (!paths::canonicalize(fs::path(path))) return std::unexpected(CommandError::not_a_repo(std::string(path)));
  auto entry = settings::repo_ai_choice(store, locks, path);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (entry->choice == git::identity::AiChoice::none) return std::unexpected(CommandError(ErrorKind::aiOff));
  const AiProvider tool =
      entry->choice == git::identity::AiChoice::copilot ? AiProvider::copilot : AiProvider::claude;
  auto canonical = settings::check_ai_allowed(store, path, tool);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  return ResolvedAiTool{std::string(path), std::move(*canonical), entry->login, entry->profile, tool};
}

struct ToolAccess {
  // The slot's path, or the first runnable candidate, which the slot then keeps.
  static Result<fs::path> find(ToolSlot& slot, std::string_view name, AiProvider tool) {
    // A second caller waits here and then takes the path the first one stored. A failed search
    // stores nothing, so the next call looks again.
    std::lock_guard lock(slot.mutex_);
    if (slot.path_) return *slot.path_;
    // Absolute PATH entries only, as for every program: a relative one would let the
    // folder the program was started in (a repository) supply the tool.
    std::optional<fs::path> found =
        platform::find_program(name, platform::search_path_of(platform::current_environment()));
    // Tried only when PATH gave nothing. An unset, empty or relative HOME is skipped.
    if (const char* home = std::getenv("HOME"); !found && home && *home == '/')
      if (fs::path local = fs::path(home) / ".local" / "bin" / name; cli::is_runnable_file(local)) found = local;
    if (found) {
      slot.path_ = *found;
      return std::move(*found);
    }
    return std::unexpected(CommandError::ai(ErrorKind::aiMissing, tool));
  }
  static void clear(ToolSlot& slot) {
    std::lock_guard lock(slot.mutex_);
    slot.path_.reset();
  }
};

namespace cli {

// `stat` follows links, so a link to a program passes and a dangling one fails. Folders often
// carry execute bits too, hence the regular-file test. Mode 0644 fails, while 0755 passes.
bool is_runnable_file(const fs::path& candidate) {
  struct stat info {};
  if (::stat(candidate.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

Result<fs::path> find_claude(ToolSlot& slot) { return ToolAccess::find(slot, "claude", AiProvider::claude); }
Result<fs::path> find_copilot(ToolSlot& slot) { return ToolAccess::find(slot, "copilot", AiProvider::copilot); }

void ToolCache::clear(ToolSlot& slot) { ToolAccess::clear(slot); }

}  // namespace cli

Result<secret::SecretString> copilot_token(const ResolvedAiTool& resolved) {
  auto account = [&](std::optional<std::string> login) {
    return std::unexpected(CommandError::ai_account(AiProvider::copilot, std::move(login), resolved.profile));
  };
  if (!resolved.login) return account(std::nullopt);
  if (!github::validate_login(*resolved.login)) return account(resolved.login);
  auto token = github::token::from_gh(std::string_view(*resolved.login));
  // Two layers: an error from the lookup is passed on unchanged, while a lookup that worked but
  // holds no token becomes the account error.
  if (!token) return std::unexpected(std::move(token.error()));
  if (!*token) return account(resolved.login);
  return std::move(**token);
}

}  // namespace vorn::ai
