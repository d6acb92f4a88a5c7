// AI explanations of commits and branches, code reviews, and the per-repository tool
// choice and permission.

#include <nlohmann/json.hpp>

#include "ai/explain.hpp"
#include "ai/explain_cache.hpp"
#include "ai/repo_choice.hpp"
#include "ai/review.hpp"
#include "ai/tools.hpp"
#include "commands/command.hpp"
#include "settings/store.hpp"

namespace vorn::commands {

namespace {

// Registers the commands for AI explanations, reviews and the per-repository AI settings. Commands
// that may start work receive the job registry and tool state, while their cached counterparts get
// only the store, locks and cache, and answer null when nothing is kept. The two templates here
// turn typed results into JSON and pass errors through unchanged, so most handlers are a single
// call.
template <class T>
Result<nlohmann::ordered_json> as_json(Result<T> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  return nlohmann::ordered_json(*value);
}

// Keeps three outcomes apart: a failed lookup stays an error, an empty optional becomes JSON null,
// and a found value is converted. The first dereference reaches the optional, the second the value
// inside it.
template <class T>
Result<nlohmann::ordered_json> as_json_or_null(Result<std::optional<T>> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return nlohmann::ordered_json(nullptr);
  return nlohmann::ordered_json(**value);
}

}  // namespace

// In each command the keys match the handler's parameters by position, so both lists must change
// together. The aliases name shared state, which the handlers dereference to pass on.
void add_explain_commands(TableBuilder& table) {
  using Store = State<settings::Store>;
  using Locks = State<RepoLocks>;
  using Net = State<git::NetOps>;
  using Bins = State<ai::Bins>;
  using Cache = State<ai::ExplainCache>;

  table.add("ai_explain", Mode::blocking, keys("path", "sha", "store", "locks", "net", "bins", "cache"),
            [](std::string path, std::string sha, Store store, Locks locks, Net net, Bins bins, Cache cache) {
              return as_json(ai::explain::ai_explain(*store, *locks, *net, *bins, *cache, path, sha));
            });
  table.add("cached_explanation", Mode::blocking, keys("path", "sha", "store", "locks", "cache"),
            [](std::string path, std::string sha, Store store, Locks locks, Cache cache) {
              return as_json_or_null(ai::explain::cached_explanation(*store, *locks, *cache, path, sha));
            });
  // The branch comes before the base in the keys, the parameters and the call. Both are strings,
  // so a swap in one place would compile and compare the wrong way round.
  table.add("ai_explain_branch", Mode::blocking,
            keys("path", "branch", "base", "store", "locks", "net", "bins", "cache"),
            [](std::string path, std::string branch, std::string base, Store store, Locks locks, Net net, Bins bins,
               Cache cache) {
              return as_json(
                  ai::explain::ai_explain_branch(*store, *locks, *net, *bins, *cache, path, branch, base));
            });
  table.add("cached_branch_explanation", Mode::blocking, keys("path", "branch", "base", "store", "locks", "cache"),
            [](std::string path, std::string branch, std::string base, Store store, Locks locks, Cache cache) {
              return as_json_or_null(
                  ai::explain::cached_branch_explanation(*store, *locks, *cache, path, branch, base));
            });
  // The repository is opened only after the job is registered, and only to review the changes.
  table.add("ai_review", Mode::blocking, needs(Need::open, Need::canonical, Need::by_body),
            keys("path", "target", "fresh", "store", "locks", "net", "bins", "cache"),
            [](Repo& repo, ai::review::ReviewTarget target, bool fresh, Store store, Locks locks, Net net, Bins bins,
               Cache cache) {
              // Passes open_later() in place of an opened handle, which leaves the moment of
              // opening to the review. The path comes from repo, prepared under Need::canonical,
              // and not from a raw string argument as in the other commands here.
              return as_json(
                  ai::review::run(*store, *locks, *net, *bins, *cache, repo.path, target, fresh, repo.open_later()));
            });
  table.add("cached_review", Mode::blocking, keys("path", "target", "store", "locks", "cache"),
            [](std::string path, ai::review::ReviewTarget target, Store store, Locks locks, Cache cache) {
              return as_json_or_null(ai::review::cached(*store, *locks, *cache, path, target));
            });

  table.add("repo_ai", Mode::blocking, keys("path", "store", "locks"),
            [](std::string path, Store store, Locks locks) -> Result<nlohmann::ordered_json> {
              auto entry = ai::repo_ai(*store, *locks, path);
              // The entry is not optional here, so unlike the cached lookups this command has no
              // null answer of its own.
              if (!entry) return std::unexpected(std::move(entry.error()));
              return ai::repo_ai_json(*entry);
            });
  table.add("set_ai_override", Mode::blocking, keys("path", "choice", "store", "locks", "net"),
            [](std::string path, std::optional<ai::ChoiceArg> choice, Store store, Locks locks, Net net) {
              // A missing choice is passed on as an empty optional, and a given one is unwrapped
              // from its argument type first. Both branches must yield the same optional type,
              // hence the explicit wrapping.
              return ai::set_ai_override(*store, *locks, *net, path,
                                         choice ? std::optional(choice->value) : std::nullopt);
            });
  table.add("set_ai_allowed", Mode::blocking, keys("path", "provider", "allowed", "store", "cache", "net"),
            [](std::string path, ai::ProviderArg provider, bool allowed, Store store, Cache cache, Net net) {
              // Takes the explanation cache and the job registry along with the permission, but
              // not the repository locks that set_ai_override receives.
              return ai::set_ai_allowed(*store, *cache, *net, path, provider.value, allowed);
            });
}

}  // namespace vorn::commands
