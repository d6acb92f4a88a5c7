#pragma once
// Which AI tool serves a repository and where its program is: the per-repository
// choice (the settings' override, the identity's "vorn.ai", else Claude Code), the
// user's permission to send that repository to that tool, and the search for the
// tool's executable, remembered in `Bins` until a run finds it missing.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "base/secret.hpp"
#include "settings/repo_ai.hpp"

namespace vorn::settings {

class Store;

// The repository's AI entry; `pathNotAbsolute` for a path that is not absolute.
Result<RepoAiEntry> repo_ai_choice(Store& store, RepoLocks& locks, std::string_view path);
// The canonical path when the settings' "aiRepos" lists the tool for it; `notARepo`
// for a path that cannot be made canonical, else `aiNotAllowed` with the tool.
Result<std::filesystem::path> check_ai_allowed(Store& store, std::string_view path, AiProvider tool);

}  // namespace vorn::settings

namespace vorn::ai {

// One tool's remembered executable: filled by the first search that finds it, emptied
// when a run reports the tool missing. Its lock is held for a whole search.
class ToolSlot {
 public:
  ToolSlot() = default;
  ToolSlot(const ToolSlot&) = delete;
  ToolSlot& operator=(const ToolSlot&) = delete;

 private:
  friend struct ToolAccess;
  std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
};

// The managed state "bins": Claude Code's slot and Copilot CLI's.
struct Bins {
  ToolSlot claude;
  ToolSlot copilot;
  ToolSlot& slot(AiProvider tool) { return tool == AiProvider::copilot ? copilot : claude; }
};

struct ResolvedAiTool {
  std::string path;                // as the caller gave it
  std::filesystem::path canonical;
  std::optional<std::string> login;
  std::optional<std::string> profile;
  AiProvider tool = AiProvider::claude;
};

// `notARepo`, the choice's errors, `aiOff` for the choice none, `aiNotAllowed`.
Result<ResolvedAiTool> resolve_repo_tool(settings::Store& store, RepoLocks& locks, std::string_view path);

// The token of the repository's GitHub account from gh, which Copilot runs as: aiAccount
// (with the login and the profile) when there is no valid login or gh has no token for it.
Result<secret::SecretString> copilot_token(const ResolvedAiTool& resolved);

namespace cli {

// A regular file (links followed) with an execute bit.
bool is_runnable_file(const std::filesystem::path& candidate);
// "claude" in each absolute folder of PATH, then in $HOME/.local/bin; `aiMissing` (claude).
Result<std::filesystem::path> find_claude(ToolSlot& slot);
// "copilot" in each absolute folder of PATH, then in $HOME/.local/bin; `aiMissing` (copilot).
Result<std::filesystem::path> find_copilot(ToolSlot& slot);

struct ToolCache {
  // Forgets the slot's path: the next search looks again.
  static void clear(ToolSlot& slot);
};

}  // namespace cli

}  // namespace vorn::ai
