/*
 * Works out which AI tool applies to a repository and cancels running AI jobs that no longer fit
 * the answer. The repository's git configuration and the profile files are read side by side, then
 * combined by the identity code and the settings. A caller takes a snapshot before its change and
 * hands it to the re-check afterwards, which resolves the repositories again.
 */
#include "profiles/repo_resolution.hpp"

#include <future>

#include "base/text.hpp"
#include "profiles/identity_resolve.hpp"
#include "settings/repo_ai.hpp"
#include "settings/store.hpp"

namespace vorn::profiles {

using git::identity::AiChoice;

// These two must stay inverses, because ai_op_stale turns a job's tag back into a provider.
bool ai_tag(AiProvider provider) { return provider == AiProvider::copilot; }
AiProvider tag_provider(bool tag) { return tag ? AiProvider::copilot : AiProvider::claude; }

Result<settings::RepoAiEntry> repo_ai_entry(settings::Store& store, RepoLocks& locks, std::string_view path,
                                            const std::vector<Profile>& removed) {
  if (!text::is_utf8(path)) return std::unexpected(CommandError::not_a_repo(text::utf8_lossy(path)));
  auto settings = store.read();
  if (!settings) return std::unexpected(std::move(settings.error()));
  // git lists the repository's configuration while the profile files are read.
  auto listing = std::async(std::launch::async, [path] { return git::identity::read_listing(path, {}); });
  auto profiles = load_all(settings->profileFiles);
  // On this early return the future's destructor waits for the listing to end, so the path view
  // held by the task is not left dangling.
  if (!profiles) return std::unexpected(std::move(profiles.error()));
  profiles->insert(profiles->end(), removed.begin(), removed.end());
  auto resolved = ::vorn::identity::resolve_for_repo(store, locks, path, *profiles, {}, listing.get());
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return settings::repo_entry(store, path, resolved->ai, resolved->login);
}

Result<AiChoice> repo_resolution(settings::Store& store, RepoLocks& locks, std::string_view path,
                                 const std::vector<Profile>& removed) {
  auto entry = repo_ai_entry(store, locks, path, removed);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return entry->choice;
}

AiOpSnapshot take_ai_op_snapshot(settings::Store& store, RepoLocks& locks, const git::NetOps& net) {
  AiOpSnapshot out;
  for (git::OpKey& key : net.snapshot()) {
    if (key.variant() != git::OpKey::Variant::ai) continue;
    auto choice = repo_resolution(store, locks, key.path().string());
    // A job whose repository does not resolve is left out; the re-check then has no earlier choice
    // for it.
    if (choice) out.emplace_back(std::move(key), *choice);
  }
  return out;
}

bool ai_op_stale(std::optional<AiChoice> now, std::optional<bool> running, std::optional<AiChoice> before) {
  if (!now || *now == AiChoice::none) return true;
  if (running && *now != (tag_provider(*running) == AiProvider::copilot ? AiChoice::copilot : AiChoice::claude))
    return true;
  // With no earlier choice this is false, so such a job is judged by its tag alone. Claude before
  // and Copilot now gives true, even if the job's tag could not be found.
  return before && *before != *now;
}

void recheck_ai_ops(settings::Store& store, RepoLocks& locks, git::NetOps& net, const AiOpSnapshot& before,
                    const std::vector<Profile>& removed) {
  // The job list is taken anew, so jobs that ended since the snapshot are not visited and those
  // started since are judged too.
  for (const git::OpKey& key : net.snapshot()) {
    if (key.variant() != git::OpKey::Variant::ai) continue;
    auto now = repo_resolution(store, locks, key.path().string(), removed);
    std::optional<AiChoice> then;
    for (const auto& [k, choice] : before)
      if (k == key) then = choice;
    if (ai_op_stale(now ? std::optional(*now) : std::nullopt, net.lookup(key), then)) net.cancel(key);
  }
}

}  // namespace vorn::profiles
