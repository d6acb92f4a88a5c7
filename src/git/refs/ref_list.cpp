/*
 * Collects a repository's HEAD, branches, remotes, tags and work trees into one RefList and writes
 * it as JSON. list_refs() works in a fixed order: the remotes are read and sorted first because
 * split_remote_ref() searches their names, and the work trees come before the refs because
 * list_peeled() takes them. Each peeled ref is then sorted by its kind into a list, and the lists
 * are ordered by name. Any read that fails ends the whole listing with an error, so no partial
 * list is returned.
 */
#include "git/refs/ref_list.hpp"

#include <git2.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/refs/refs.hpp"
#include "git/remotes/remote_config.hpp"
#include "git/store/repo.hpp"
#include "git/remotes/url.hpp"

namespace vorn::git::refs {
namespace {

using nlohmann::ordered_json;

// The short name of a full ref: the known categories lose their prefix, any other
// name stays whole.
std::string short_ref_name(std::string_view full) {
  // "refs/heads/main" becomes "main", while "refs/stash" matches no category and stays as it is.
  static constexpr std::string_view kCategories[] = {"refs/heads/", "refs/tags/", "refs/remotes/", "refs/notes/"};
  for (std::string_view prefix : kCategories)
    if (full.starts_with(prefix)) return text::utf8_lossy(full.substr(prefix.size()));
  return text::utf8_lossy(full);
}

// The remote's URLs as text (invalid UTF-8 replaced), credentials removed; a line
// without a value reads as empty.
RemoteInfo read_remote(const remotes::RemoteSection& section) {
  RemoteInfo info;
  info.name = text::utf8_lossy(section.name);
  auto stripped = [&](const remotes::Value& url) {
    auto [text, had] = url::strip_credentials(text::utf8_lossy(url.value_or("")));
    // The flag gathers over every url and pushurl, including the later urls whose text is dropped
    // below.
    info.urlHasCredentials = info.urlHasCredentials || had;
    // A structured binding is not moved implicitly on return, so without std::move the text would
    // be copied.
    return std::move(text);
  };
  for (const remotes::Value& url : section.url) {
    std::string text = stripped(url);
    // The test is for presence, not content: a first url that reads as empty still wins over later
    // ones.
    if (!info.url) info.url = std::move(text);
  }
  for (const remotes::Value& url : section.pushurl) info.pushUrls.push_back(stripped(url));
  return info;
}

ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

}  // namespace

std::vector<std::string> remote_values(git_config* config, std::string_view remote, std::string_view key) {
  std::vector<std::string> values = remotes::read_remotes(config, remote, key);
  for (std::string& value : values) value = text::utf8_lossy(value);
  return values;
}

// With remotes "team" and "team/a", "team/a/main" splits into "team/a" and "main", as the last '/'
// is tried first. With neither configured, the fallback gives "team" and "a/main". The loop stops
// at slash 0, since slash - 1 would wrap round and search the whole name again.
std::optional<std::pair<std::string, std::string>> split_remote_ref(std::string_view name,
                                                                    const std::vector<std::string>& remotes) {
  // The longest remote first: each shorter prefix that ends before a '/', looked up in
  // the sorted names, so a ref costs the same however many remotes there are.
  for (std::size_t slash = name.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = name.rfind('/', slash - 1)) {
    const std::string_view remote = name.substr(0, slash);
    // std::less<> compares the view with the stored strings directly, without building a string
    // for each prefix. Names out of byte order would make the search miss remotes.
    if (std::ranges::binary_search(remotes, remote, std::less<>()))
      return std::pair{std::string(remote), std::string(name.substr(slash + 1))};
  }
  const std::size_t slash = name.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(name.substr(0, slash)), std::string(name.substr(slash + 1))};
}

Result<RefList> list_refs(git_repository* repo) {
  RefList list;

  ReferencePtr head;
  // A lookup does not follow HEAD to a commit, so it also succeeds on an unborn branch and still
  // yields the branch name. The target is filled in only when the refs are read below.
  if (git_reference_lookup(out(head), repo, "HEAD") != 0)
    return std::unexpected(library_failure());
  if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC)
    list.head.branch = short_ref_name(git_reference_symbolic_target(head.get()));

  // A snapshot keeps the values consistent even if the configuration file is rewritten during the
  // read.
  ConfigPtr config;
  if (git_repository_config_snapshot(out(config), repo) != 0)
    return std::unexpected(library_failure());
  // One read of the configuration answers every remote.
  auto configured = remotes::read_config(config.get());
  if (!configured) return std::unexpected(configured.error());
  for (const remotes::RemoteSection& section : configured->sections()) list.remotes.push_back(read_remote(section));
  // Sorted after the conversion to valid UTF-8, so `remote_names` below is in the byte order that
  // split_remote_ref() needs.
  std::ranges::stable_sort(list.remotes, {}, &RemoteInfo::name);
  std::vector<std::string> remote_names;
  for (const RemoteInfo& remote : list.remotes) remote_names.push_back(remote.name);

  auto worktrees = worktree::list(repo);
  if (!worktrees) return std::unexpected(worktrees.error());
  list.worktrees = std::move(*worktrees);

  auto peeled = list_peeled(repo, list.worktrees, nullptr);
  if (!peeled) return std::unexpected(peeled.error());
  for (PeeledRef& ref : *peeled) {
    std::string target = ref.id.hex();
    switch (ref.kind) {
      case RefKind::currentBranch:
        // The current branch fills two places: the target is copied into HEAD first, because the
        // next line moves it away.
        list.head.target = target;
        list.local.push_back({std::move(ref.name), std::move(target), true, std::move(ref.worktree)});
        break;
      case RefKind::local:
        list.local.push_back({std::move(ref.name), std::move(target), false, std::move(ref.worktree)});
        break;
      case RefKind::remote:
        // A remote-tracking name without a '/' cannot be split and is left out of the list.
        if (auto split = split_remote_ref(ref.name, remote_names))
          list.remote.push_back({std::move(split->first), std::move(split->second), std::move(target)});
        break;
      case RefKind::tag: list.tags.push_back({std::move(ref.name), std::move(target)}); break;
      // This kind carries only a commit for HEAD and adds no branch entry.
      case RefKind::head: list.head.target = std::move(target); break;
      // Listed by name without a default, so that these two kinds are passed over on purpose: the
      // list has no field for the stash, and work trees are already held in `list.worktrees`.
      case RefKind::worktreeHead:
      case RefKind::stash: break;
    }
  }
  std::ranges::stable_sort(list.local, {}, &LocalBranch::name);
  // Comparing remote and name as a pair keeps each remote's branches together in the order of the
  // remotes: "a" comes before "a-b", whereas the joined texts would put "a-b/x" before "a/x",
  // since '-' sorts below '/'.
  std::ranges::stable_sort(list.remote, [](const RemoteBranch& a, const RemoteBranch& b) {
    return std::tie(a.remote, a.name) < std::tie(b.remote, b.name);
  });
  std::ranges::stable_sort(list.tags, {}, &TagInfo::name);
  return list;
}

// Keys keep the order written here because the type is ordered_json. An absent branch or target is
// written as null, so the reader finds the same keys in every record.
ordered_json to_json(const worktree::WorktreeInfo& tree) {
  return {{"path", tree.path},
          {"name", tree.name},
          {"branch", optional_text(tree.branch)},
          {"target", optional_text(tree.target)},
          {"detached", tree.detached},
          {"current", tree.current},
          {"missing", tree.missing}};
}

ordered_json to_json(const RefList& list) {
  ordered_json out = ordered_json::object();
  out["head"] = {{"branch", optional_text(list.head.branch)}, {"target", optional_text(list.head.target)}};
  // Each list is set to an array before it is filled, so an empty one is written as [] instead of
  // its key being absent.
  out["local"] = ordered_json::array();
  for (const LocalBranch& b : list.local)
    out["local"].push_back(
        {{"name", b.name}, {"target", b.target}, {"isHead", b.isHead}, {"worktree", optional_text(b.worktree)}});
  out["remote"] = ordered_json::array();
  for (const RemoteBranch& b : list.remote)
    out["remote"].push_back({{"remote", b.remote}, {"name", b.name}, {"target", b.target}});
  out["remotes"] = ordered_json::array();
  for (const RemoteInfo& r : list.remotes)
    out["remotes"].push_back({{"name", r.name},
                              {"url", optional_text(r.url)},
                              {"pushUrls", r.pushUrls},
                              {"urlHasCredentials", r.urlHasCredentials}});
  out["tags"] = ordered_json::array();
  for (const TagInfo& t : list.tags) out["tags"].push_back({{"name", t.name}, {"target", t.target}});
  out["worktrees"] = ordered_json::array();
  for (const worktree::WorktreeInfo& w : list.worktrees) out["worktrees"].push_back(to_json(w));
  return out;
}

}  // namespace vorn::git::refs
