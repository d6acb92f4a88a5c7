/*
 * Carries out the per-repository AI settings: reading the choice, overriding it, and allowing or
 * withdrawing a tool. The two setters validate the path and save through store.update(); where a
 * setting is saved, jobs are cancelled after that, so a failed save stops no job. An override is
 * stored under the repository key, which linked work trees share, a permission under the canonical
 * path. Withdrawing a tool, or allowing one that was not listed, also empties its explanation
 * cache.
 */
#include "ai/repo_choice.hpp"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "ai/explain_cache.hpp"
#include "ai/tools.hpp"
#include "base/fields.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "git/store/repo.hpp"
#include "git/store/repo_keys.hpp"
#include "profiles/profiles.hpp"
#include "profiles/repo_resolution.hpp"
#include "settings/store.hpp"

namespace vorn::ai {

namespace fs = std::filesystem;
using git::identity::AiChoice;

namespace {

// Reads an enum value from "claude" or from {"claude": null}; other shapes throw. The returned
// view points into `json`, which must outlive it.
std::string_view variant_name(const nlohmann::json& json) {
  if (json.is_string()) return json.get_ref<const std::string&>();
  if (json.is_object() && json.size() == 1 && json.begin()->is_null()) return json.begin().key();
  throw std::invalid_argument(fields::not_a("an enum variant"));
}

// The AI jobs of the repository key (linked work trees included), each with its
// repository's choice when that can be worked out.
std::vector<std::pair<git::OpKey, std::optional<AiChoice>>> jobs_of(settings::Store& store, RepoLocks& locks,
                                                                    const git::NetOps& net, const std::string& key) {
  std::vector<std::pair<git::OpKey, std::optional<AiChoice>>> out;
  for (git::OpKey& op : net.snapshot()) {
    if (op.variant() != git::OpKey::Variant::ai) continue;
    const std::string path = op.path().string();
    if (!text::is_utf8(path)) continue;
    auto op_key = git::identity::repo_key(path);
    if (!op_key || *op_key != key) continue;
    auto choice = profiles::repo_resolution(store, locks, path);
    // A choice that cannot be worked out stays in the list as none, so the job is still weighed
    // for cancelling.
    out.emplace_back(std::move(op), choice ? std::optional(*choice) : std::nullopt);
  }
  return out;
}

// Removes the tool's folder and the loose files of the repository's cache folder,
// then the folder itself when that leaves it empty.
Status clear_cached(const ExplainCache& cache, const std::string& repo, AiProvider tool) {
  std::error_code ec;
  fs::remove_all(cache.tool_dir(repo, tool), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(CommandError::from_error_code(ec));
  const fs::path folder = cache.repo_dir(repo);
  fs::directory_iterator it(folder, ec);
  // A missing folder skips the loop and counts as cleared, since nothing cached is left to remove.
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(CommandError::from_error_code(ec));
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_error;
    // A link to a folder is left; a link to a file, or to nothing, goes.
    if (fs::is_directory(fs::status(it->path(), status_error))) continue;
    std::error_code removed;
    fs::remove(it->path(), removed);
    if (removed && removed != std::errc::no_such_file_or_directory)
      return std::unexpected(CommandError::from_error_code(removed));
  }
  // increment() reports through `ec` as well, and a failed step ends the loop, so this tells a
  // listing cut short from a finished one.
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(CommandError::from_error_code(ec));
  std::error_code ignored;
  // remove() refuses a folder that still holds something, such as another tool's folder; that is
  // expected, so its error is dropped.
  fs::remove(folder, ignored);
  return {};
}

}  // namespace

void from_json(const nlohmann::json& json, ChoiceArg& choice) {
  const std::string_view name = variant_name(json);
  auto parsed = git::identity::parse_ai_choice(name);
  if (!parsed)
    throw std::invalid_argument(fields::unknown_variant(name, "one of `claude`, `copilot`, `none`"));
  choice.value = *parsed;
}

void from_json(const nlohmann::json& json, ProviderArg& provider) {
  const std::string_view name = variant_name(json);
  if (name == "claude") provider.value = AiProvider::claude;
  else if (name == "copilot") provider.value = AiProvider::copilot;
  else throw std::invalid_argument(fields::unknown_variant(name, "`claude` or `copilot`"));
}

nlohmann::ordered_json repo_ai_json(const settings::RepoAiEntry& entry) {
  using Source = settings::RepoAiEntry::Source;
  nlohmann::ordered_json source;
  switch (entry.source) {
    case Source::override_:
      source = {{"kind", "override"}};
      break;
    case Source::config:
      source = {{"kind", "config"}, {"file", entry.file.value_or("")}};
      break;
    case Source::default_:
      source = {{"kind", "default"}};
      break;
  }
  // Absent texts become null, so their keys are still present in the answer.
  auto optional = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  return {{"choice", git::identity::ai_choice_name(entry.choice)},
          {"source", std::move(source)},
          {"login", optional(entry.login)},
          {"profile", optional(entry.profile)},
          {"unknown", optional(entry.unknown)}};
}

Result<settings::RepoAiEntry> repo_ai(settings::Store& store, RepoLocks& locks, std::string_view path) {
  return settings::repo_ai_choice(store, locks, path);
}

// The order matters: profile files and work tree are checked before anything is saved, and the
// jobs' choices are taken both before and after the save, because the comparison at the end needs
// the two.
Status set_ai_override(settings::Store& store, RepoLocks& locks, git::NetOps& net, std::string_view path,
                       std::optional<AiChoice> choice) {
  if (!paths::is_absolute_path(path)) return std::unexpected(CommandError::refused(ErrorCode::pathNotAbsolute));
  auto document = store.read();
  if (!document) return std::unexpected(std::move(document.error()));
  if (auto listed = profiles::load_all(document->profileFiles); !listed)
    return std::unexpected(std::move(listed.error()));
  if (auto checked = git::repo::check_work_tree(fs::path(path)); !checked)
    return std::unexpected(std::move(checked.error()));
  auto key = git::identity::repo_key(path);
  if (!key) return std::unexpected(CommandError::not_a_repo(std::string(path)));
  const auto before = jobs_of(store, locks, net, *key);

  auto saved = store.update([&](settings::Settings& doc) -> Status {
    // No choice removes the entry, which differs from AiChoice::none: that is stored as an
    // override of its own.
    if (!choice) {
      doc.aiOverrides.erase(*key);
    } else {
      doc.aiOverrides[*key] = *choice == AiChoice::none      ? settings::AiOverride::none
                              : *choice == AiChoice::copilot ? settings::AiOverride::copilot
                                                             : settings::AiOverride::claude;
    }
    return {};
  });
  if (!saved) return saved;

  for (const auto& [op, now] : jobs_of(store, locks, net, *key)) {
    // `then` stays empty for a job that began after the first listing, as well as for one whose
    // choice could not be worked out at that time.
    std::optional<AiChoice> then;
    for (const auto& [earlier, choice_then] : before)
      if (earlier == op) then = choice_then;
    if (profiles::ai_op_stale(now, net.lookup(op), then)) net.cancel(op);
  }
  return {};
}

Status set_ai_allowed(settings::Store& store, ExplainCache& cache, git::NetOps& net, std::string_view path,
                      AiProvider provider, bool allowed) {
  if (auto checked = git::repo::check_work_tree(fs::path(path)); !checked)
    return std::unexpected(std::move(checked.error()));
  auto canonical = paths::canonicalize(fs::path(path));
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  // The canonical path serves as settings key, cache name and job key, so the three refer to the
  // same folder.
  const std::string repo = canonical->string();
  const git::OpKey job = git::OpKey::ai(*canonical);
  // A path that is not UTF-8 cannot be allowed. Withdrawing goes no further than cancelling the
  // tool's job: neither settings nor cache is touched.
  if (!text::is_utf8(repo)) {
    if (allowed) return std::unexpected(CommandError::ai(ErrorKind::aiNotAllowed, provider));
    net.cancel_with_tag(job, profiles::ai_tag(provider));
    return {};
  }

  // Held to the end, so that no answer of a withdrawn tool is stored meanwhile.
  std::lock_guard lock(cache.write_lock());
  auto document = store.read();
  if (!document) return std::unexpected(std::move(document.error()));
  bool listed = false;
  if (auto it = document->aiRepos.find(repo); it != document->aiRepos.end())
    listed = std::find(it->second.begin(), it->second.end(), provider) != it->second.end();
  // Skipped when the tool was allowed already and stays so, which keeps its cached answers.
  // Clearing comes before saving, so when it fails the permission is left as it was.
  if (!(allowed && listed))
    if (auto cleared = clear_cached(cache, repo, provider); !cleared) return cleared;
  auto saved = store.update([&](settings::Settings& doc) -> Status {
    settings::set_repo_ai_allowed(doc, repo, provider, allowed);
    return {};
  });
  if (!saved) return saved;
  if (!allowed) net.cancel_with_tag(job, profiles::ai_tag(provider));
  return {};
}

}  // namespace vorn::ai
