/*
 * Works out which name and e-mail git uses in a repository, which profile supplied them and by
 * which include. resolve() turns git's scoped listing into a Resolver, whose methods relate
 * entries by their position: an include line comes before the entries it pulled in, and the last
 * entry of a key wins. The Resolver is filled in order, since origins need the context and the
 * entries, and the own file needs the origins. resolve_for_repo builds on this: it compares the
 * result with the profile of the repository's group, rewrites the group include if they differ,
 * and resolves again.
 */
#include "profiles/identity_resolve.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/json_null.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "git/github/hosts.hpp"
#include "settings/repo_ai.hpp"
#include "settings/store.hpp"

namespace vorn::git::identity {

namespace fs = std::filesystem;

namespace {

// stat follows symbolic links, so a link whose target is gone counts as not there. Success says
// that the path exists, not that its content can be read.
bool metadata_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// These strings go into the JSON, so changing one changes what its readers see. The switch has no
// default label, which lets a compiler warn about a new kind.
std::string_view source_kind_name(IdentitySource::Kind kind) {
  switch (kind) {
    case IdentitySource::Kind::branch:
      return "branch";
    case IdentitySource::Kind::repo:
      return "repo";
    case IdentitySource::Kind::group:
      return "group";
    case IdentitySource::Kind::repoConfig:
      return "repoConfig";
    case IdentitySource::Kind::globalRule:
      return "globalRule";
    case IdentitySource::Kind::default_:
      return "default";
    case IdentitySource::Kind::global:
      return "global";
    case IdentitySource::Kind::none:
      break;
  }
  return "none";
}

std::string_view hand_set_name(HandSet h) {
  switch (h) {
    case HandSet::name:
      return "name";
    case HandSet::email:
      return "email";
    case HandSet::both:
      break;
  }
  return "both";
}

// The environment variable with the extra pairs consulted first.
std::optional<std::string> env_value(const cli::EnvVars& extra, const char* name) {
  for (const auto& [k, v] : extra)
    if (k == name) return v;
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

// GIT_CONFIG_GLOBAL replaces the usual places, and set but empty it means no global file.
// Otherwise ~/.gitconfig is preferred to the XDG file, which is ~/.config/git/config when
// XDG_CONFIG_HOME is unset or empty. If neither exists, the path of ~/.gitconfig is returned
// anyway. An unknown home gives nothing, even with the variable set.
std::optional<fs::path> global_file(const cli::EnvVars& extra) {
  auto home = home_dir(extra);
  if (!home) return std::nullopt;
  if (auto global = env_value(extra, "GIT_CONFIG_GLOBAL")) {
    if (global->empty()) return std::nullopt;
    return canonical_path(*global);
  }
  fs::path dotfile = *home / ".gitconfig";
  if (metadata_readable(dotfile)) return canonical_path(dotfile);
  auto xdg = env_value(extra, "XDG_CONFIG_HOME");
  fs::path xdg_file = (xdg && !xdg->empty() ? fs::path(*xdg) : *home / ".config") / "git" / "config";
  if (metadata_readable(xdg_file)) return canonical_path(xdg_file);
  return canonical_path(dotfile);
}

// A .git entry directly in the folder, whether a directory or a file, settles the question without
// running git. Otherwise git is asked, and a failed run, a non-zero status or empty output falls
// back to the folder given.
fs::path top_folder(const fs::path& repo, const cli::EnvVars& extra) {
  if (metadata_readable(repo / ".git")) return repo;
  auto run = cli::collect(
      {.folder = repo, .args = {"rev-parse", "--show-toplevel"}, .env = extra, .input = "", .accepted = {.any = true}});
  if (run && run->status == 0) {
    std::string top(text::trim(cli::to_text(run->out)));
    if (!top.empty()) return fs::path(top);
  }
  return repo;
}

// The minimum of 15 is the 10 characters of "includeif." plus the 5 of ".path". It rejects
// "includeif.path", 14 long, where the prefix and the suffix would share a dot and condition_of
// would have no condition to cut out.
bool is_include_key(std::string_view key) {
  return key == "include.path" ||
         (key.size() >= 15 && key.starts_with("includeif.") && key.ends_with(".path"));
}
// Only for conditional include keys, since a shorter key would make the subtraction wrap around.
// For "includeif.onbranch:main.path", 28 long, it takes 13 characters from position 10:
// "onbranch:main".
std::string_view condition_of(std::string_view key) { return key.substr(10, key.size() - 15); }
bool is_branch_include(std::string_view key) {
  return key != "include.path" && is_include_key(key) && condition_of(key).starts_with("onbranch:");
}

// One resolution's working values.
struct Resolver {
  IdentityContext context;
  std::optional<fs::path> global;
  std::vector<ScopedConfigEntry> entries;
  // Runs parallel to entries, index for index, and is empty for an entry that did not come from a
  // file, such as one given on the command line.
  std::vector<std::optional<fs::path>> origins;  // each entry's origin file
  // The file of the first local entry, or nothing when the repository has no local entries.
  std::optional<fs::path> own_file;
  std::optional<std::string> marker;  // the last local "vorn.scope" value

  // Git may print a relative origin such as "file:.git/config", which is joined to the base
  // folder. The result is made canonical because the other methods compare these paths for
  // equality.
  std::optional<fs::path> origin_file(const ScopedConfigEntry& e) const {
    if (!e.origin.starts_with("file:")) return std::nullopt;
    fs::path path(e.origin.substr(5));
    if (!path.is_absolute()) path = context.base / path;
    return canonical_path(path);
  }

  // The pointer refers into context.profiles, so that container must not change while a result is
  // in use.
  const profiles::Profile* profile_of_file(const std::optional<fs::path>& file) const {
    if (!file) return nullptr;
    for (const auto& [path, profile] : context.profiles)
      if (path == *file) return &profile;
    return nullptr;
  }

  // Local scope alone is not enough: git also gives it to entries of files that the repository's
  // configuration includes. The origin tells the two apart.
  bool is_own_entry(std::size_t i) const {
    return own_file && entries[i].scope == ConfigScope::local && origins[i] && *origins[i] == *own_file;
  }

  // The include's own origin is passed along because git takes a relative include path from the
  // folder of the file that holds it.
  std::optional<fs::path> include_target(std::size_t i) const {
    return expand_home(context.home, context.base, entries[i].value, origins[i]);
  }

  // Git lists an include line before the entries of the file it names, so the nearest earlier
  // include with a matching target is the one that brought x in. With include.path for a file at
  // index 3 and user.email from that file at index 4, the answer for 4 is 3. Searching backwards
  // also picks the right line when a file is included twice.
  std::optional<std::size_t> including_entry(std::size_t x) const {
    if (!origins[x]) return std::nullopt;
    for (std::size_t j = x; j-- > 0;) {
      if (!is_include_key(entries[j].key)) continue;
      auto target = include_target(j);
      if (target && *target == *origins[x]) return j;
    }
    return std::nullopt;
  }

  // A profile counts as applied when a global include of either form brought it in, or a local
  // include that is plain or bound to a branch. Other local conditions and other scopes give null,
  // even though the values do come from a profile file.
  const profiles::Profile* applied_profile(std::size_t x) const {
    const profiles::Profile* p = profile_of_file(origins[x]);
    if (!p) return nullptr;
    auto i = including_entry(x);
    if (!i) return nullptr;
    const ScopedConfigEntry& inc = entries[*i];
    if (inc.scope == ConfigScope::global) return p;
    if (inc.scope == ConfigScope::local && (inc.key == "include.path" || is_branch_include(inc.key))) return p;
    return nullptr;
  }

  // The default must be a plain include of a listed profile file and the first entry of the global
  // file. If that file sets user.name before the include, the include is not the default, because
  // an earlier entry has the same origin.
  bool is_default_include(std::size_t i) const {
    const ScopedConfigEntry& e = entries[i];
    if (e.key != "include.path" || !global || !origins[i] || *origins[i] != *global) return false;
    auto target = include_target(i);
    if (!target || std::find(context.listed.begin(), context.listed.end(), *target) == context.listed.end())
      return false;
    for (std::size_t j = 0; j < i; ++j)
      if (entries[j].origin == e.origin) return false;
    return true;
  }

  // The position of the hidden entry and the profile it came from; the pointer refers into
  // context.profiles.
  struct Candidate {
    std::size_t at;
    const profiles::Profile* profile;
  };
  // Finds the profile value that entry x hides: the nearest earlier entry with the same key that
  // an applied profile supplied. If user.email comes from a profile at index 5 and again from the
  // repository's own file at index 9, asking for 9 gives index 5 and that profile. Entries outside
  // the local and worktree scopes hide nothing here, nor do those that are an applied profile's
  // own.
  std::optional<Candidate> overridden_candidate(std::size_t x) const {
    const ScopedConfigEntry& e = entries[x];
    if (e.scope != ConfigScope::local && e.scope != ConfigScope::worktree) return std::nullopt;
    if (applied_profile(x)) return std::nullopt;
    const profiles::Profile* own = profile_of_file(origins[x]);
    for (std::size_t j = x; j-- > 0;) {
      if (entries[j].key != e.key) continue;
      const profiles::Profile* q = applied_profile(j);
      if (!q) continue;
      // x may itself sit in a profile file that does not count as applied, and a profile is not
      // reported as overridden by its own file.
      if (own && q->file == own->file) continue;
      return Candidate{j, q};
    }
    return std::nullopt;
  }

  // Git lets the last entry of a key win, so this is the index of the effective one.
  std::optional<std::size_t> last_with_key(std::string_view key) const {
    for (std::size_t j = entries.size(); j-- > 0;)
      if (entries[j].key == key) return j;
    return std::nullopt;
  }

  // For a known profile the file is the text the profile carries, not the canonical path. For
  // other origins it is what git printed, without the "file:" prefix if there was one.
  std::optional<ConfigSource> config_source(std::string_view key) const {
    auto at = last_with_key(key);
    if (!at) return std::nullopt;
    const ScopedConfigEntry& e = entries[*at];
    ConfigSource out{e.value, {}, {}};
    if (const profiles::Profile* p = profile_of_file(origins[*at])) {
      out.file = p->file;
      out.profile = p->name;
    } else {
      out.file = e.origin.starts_with("file:") ? e.origin.substr(5) : e.origin;
    }
    return out;
  }

  // For a value from a profile file, the include that brought it in decides the kind; for others,
  // only whether the repository's own file holds it. Kind::global is also the fallback for
  // whatever fits no other kind, such as a worktree entry outside a profile.
  IdentitySource source_of(std::optional<std::size_t> e) const {
    using Kind = IdentitySource::Kind;
    if (!e) return {Kind::none, {}};
    if (!profile_of_file(origins[*e])) return {is_own_entry(*e) ? Kind::repoConfig : Kind::global, {}};
    auto i = including_entry(*e);
    if (!i) return {Kind::global, {}};
    const ScopedConfigEntry& inc = entries[*i];
    switch (inc.scope) {
      case ConfigScope::global:
        if (inc.key == "include.path") return {is_default_include(*i) ? Kind::default_ : Kind::global, {}};
        return {Kind::globalRule, std::string(condition_of(inc.key))};
      case ConfigScope::local:
        // Group and repository profiles use the same plain include line, so only the marker tells
        // them apart.
        if (inc.key == "include.path") return {marker == "group" ? Kind::group : Kind::repo, {}};
        // The 9 skips "onbranch:", so "onbranch:main" gives the pattern "main".
        if (is_branch_include(inc.key)) return {Kind::branch, std::string(condition_of(inc.key).substr(9))};
        return {Kind::global, {}};
      default:
        return {Kind::global, {}};
    }
  }
};

}  // namespace

// The "source" object gets one extra key for a branch, a group or a global rule and none for other
// kinds. A missing branch text is written as an empty string, a missing group name or condition as
// null.
void to_json(nlohmann::ordered_json& j, const RepoIdentity& id) {
  j = nlohmann::ordered_json::object();
  j["name"] = or_null(id.name);
  j["email"] = or_null(id.email);
  if (id.profile)
    j["profile"] = {{"file", id.profile->file}, {"name", id.profile->name}};
  else
    j["profile"] = nullptr;
  nlohmann::ordered_json source = {{"kind", source_kind_name(id.source.kind)}};
  if (id.source.kind == IdentitySource::Kind::branch) source["branch"] = id.source.text.value_or("");
  if (id.source.kind == IdentitySource::Kind::group) source["name"] = or_null(id.source.text);
  if (id.source.kind == IdentitySource::Kind::globalRule) source["condition"] = or_null(id.source.text);
  j["source"] = std::move(source);
  if (id.overridden) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["file"] = id.overridden->file;
    o["name"] = id.overridden->name;
    o["handSet"] = id.overridden->handSet ? nlohmann::ordered_json(hand_set_name(*id.overridden->handSet))
                                          : nlohmann::ordered_json(nullptr);
    o["ownLine"] = id.overridden->ownLine;
    j["overridden"] = std::move(o);
  } else {
    j["overridden"] = nullptr;
  }
  j["repoProfile"] = or_null(id.repoProfile);
  j["branchProfile"] = or_null(id.branchProfile);
  j["branchLines"] = id.branchLines;
  j["missing"] = id.missing;
}

// Each entry is three NUL-terminated fields, the third being the key, a newline and the value:
// "local", "file:.git/config", "user.name\nAda". Input that ends before the third field begins is
// dropped, while a last record without its NUL is still taken whole.
std::vector<ScopedConfigEntry> parse_scoped_listing(std::string_view bytes) {
  std::vector<ScopedConfigEntry> out;
  while (!bytes.empty()) {
    std::size_t s = bytes.find('\0');
    if (s == std::string_view::npos || s + 1 == bytes.size()) break;
    std::string_view scope = bytes.substr(0, s);
    bytes.remove_prefix(s + 1);
    std::size_t o = bytes.find('\0');
    if (o == std::string_view::npos) break;
    std::string_view origin = bytes.substr(0, o);
    bytes.remove_prefix(o + 1);
    std::size_t k = bytes.find('\0');
    std::string_view record = bytes.substr(0, k);
    bytes = k == std::string_view::npos ? std::string_view{} : bytes.substr(k + 1);
    ScopedConfigEntry e;
    e.scope = scope == "local"      ? ConfigScope::local
              : scope == "worktree" ? ConfigScope::worktree
              : scope == "global"   ? ConfigScope::global
                                    : ConfigScope::other;
    e.origin = cli::to_text(origin);
    // Only the first newline separates key and value, so later ones stay in the value. A record
    // without one is a key written without a value, which leaves value empty.
    std::size_t nl = record.find('\n');
    e.key = cli::to_text(record.substr(0, nl));
    if (nl != std::string_view::npos) e.value = cli::to_text(record.substr(nl + 1));
    out.push_back(std::move(e));
  }
  return out;
}

Result<cli::GitOutput> read_listing(const fs::path& repo, const cli::EnvVars& extra) {
  return cli::collect({.folder = repo,
                       .args = {"config", "-z", "--list", "--show-origin", "--show-scope"},
                       .env = extra,
                       .failure = cli::exit_failure});
}

Result<IdentityResolution> resolve(const fs::path& repo, const std::vector<profiles::Profile>& profiles,
                                   const std::vector<std::string>& profile_files, const cli::EnvVars& extra,
                                   std::optional<Result<cli::GitOutput>> listed) {
  auto listing = listed ? std::move(*listed) : read_listing(repo, extra);
  if (!listing) return std::unexpected(std::move(listing.error()));

  Resolver r;
  fs::path top = top_folder(repo, extra);
  r.global = global_file(extra);
  // Profile paths are resolved from the top folder rather than the one passed in, so a call from a
  // subfolder uses the same base.
  r.context = resolve_profile_paths(top, profiles, extra);
  for (const std::string& text : profile_files)
    if (auto path = expand_home(r.context.home, top, text, std::nullopt)) r.context.listed.push_back(std::move(*path));
  r.entries = parse_scoped_listing(listing->out);
  for (const ScopedConfigEntry& e : r.entries) r.origins.push_back(r.origin_file(e));
  // The first local entry belongs to the repository's own file even when that file begins with an
  // include, because git lists the include line before what it pulls in.
  for (std::size_t i = 0; i < r.entries.size(); ++i) {
    if (r.entries[i].scope != ConfigScope::local) continue;
    r.own_file = r.origins[i];
    break;
  }
  for (std::size_t i = 0; i < r.entries.size(); ++i)
    if (r.entries[i].scope == ConfigScope::local && r.entries[i].key == "vorn.scope") r.marker = r.entries[i].value;

  IdentityResolution out;
  ConfigListing own;
  // Only entries written in the own file are passed on, so an include inside a profile file is not
  // taken for one of the repository's.
  for (std::size_t i = 0; i < r.entries.size(); ++i)
    if (r.is_own_entry(i)) own.push_back({r.entries[i].key, r.entries[i].value});
  out.own = include_paths(r.context, own);

  // Name and e-mail are looked up separately and may come from different files. The source and the
  // profile follow the e-mail alone.
  auto n = r.last_with_key("user.name");
  auto e = r.last_with_key("user.email");
  RepoIdentity& id = out.identity;
  id.source = r.source_of(e);
  if (n) id.name = r.entries[*n].value;
  if (e) {
    id.email = r.entries[*e].value;
    if (const profiles::Profile* p = r.profile_of_file(r.origins[*e])) id.profile = ProfileRef{p->file, p->name};
  }

  auto cn = n ? r.overridden_candidate(*n) : std::nullopt;
  auto ce = e ? r.overridden_candidate(*e) : std::nullopt;
  std::optional<HandSet> hand;
  // The hand-set keys are reported only if the repository's own file is what hides a profile
  // value. All of that file is then scanned, so if just the e-mail hides a profile but user.name
  // is set there too, the answer is both.
  if ((cn && r.is_own_entry(*n)) || (ce && r.is_own_entry(*e))) {
    bool own_name = false, own_email = false;
    for (std::size_t i = 0; i < r.entries.size(); ++i) {
      if (!r.is_own_entry(i)) continue;
      own_name = own_name || r.entries[i].key == "user.name";
      own_email = own_email || r.entries[i].key == "user.email";
    }
    if (own_name && own_email)
      hand = HandSet::both;
    else if (own_name)
      hand = HandSet::name;
    else if (own_email)
      hand = HandSet::email;
  }
  // When name and e-mail each hide a profile, the hidden entry listed later is reported: with the
  // name's at 4 and the e-mail's at 5, the e-mail's is chosen.
  std::optional<Resolver::Candidate> chosen = cn && ce ? (ce->at > cn->at ? ce : cn) : (cn ? cn : ce);
  if (chosen) {
    Overridden o{chosen->profile->file, chosen->profile->name, hand, false};
    // ownLine stays false when the hidden profile came through the group's include or a global
    // one, since the repository has no line of its own for it.
    if (auto i2 = r.including_entry(chosen->at); i2 && r.entries[*i2].scope == ConfigScope::local) {
      const std::string& key = r.entries[*i2].key;
      o.ownLine = key == "include.path" ? r.marker != "group" : is_branch_include(key);
    }
    id.overridden = std::move(o);
  }

  // Git lists an include line even if its target does not exist, so a lost profile file can be
  // found only by checking the targets. Includes of other files are passed over, and a name is
  // added once however many lines refer to it.
  for (std::size_t i = 0; i < r.entries.size(); ++i) {
    const ScopedConfigEntry& entry = r.entries[i];
    if (!is_include_key(entry.key)) continue;
    auto target = r.include_target(i);
    if (!target) continue;
    const profiles::Profile* k = r.profile_of_file(target);
    std::optional<std::string> name;
    if (k && entry.scope == ConfigScope::local && (entry.key == "include.path" || is_branch_include(entry.key)))
      name = k->file;
    else if (entry.scope == ConfigScope::global && entry.key == "include.path" && r.is_default_include(i))
      name = k ? k->file : target->string();
    if (!name || metadata_readable(*target)) continue;
    if (std::find(id.missing.begin(), id.missing.end(), *name) == id.missing.end()) id.missing.push_back(*name);
  }

  // Under the group marker the plain include belongs to the group, so it is not reported as the
  // repository's own profile.
  if (!out.own.scopeGroup) id.repoProfile = out.own.repoProfile;
  for (std::size_t i = 0; i < r.entries.size(); ++i) {
    const ScopedConfigEntry& entry = r.entries[i];
    if (entry.scope != ConfigScope::local || !is_branch_include(entry.key)) continue;
    auto target = expand_home(r.context.home, r.context.base, entry.value, std::nullopt);
    const profiles::Profile* k = r.profile_of_file(target);
    // Git lists the entries of an included file right after the include line. If the next entry
    // comes from the target, git found that the branch condition holds, and no pattern has to be
    // matched here. A later match replaces an earlier one.
    if (k && r.is_own_entry(i) && i + 1 < r.entries.size() && r.origins[i + 1] && *r.origins[i + 1] == *target)
      id.branchProfile = k->file;
  }
  id.branchLines = !out.own.branchRules.empty();
  out.ai = r.config_source("vorn.ai");
  out.login = r.config_source(github::hosts::username_key());
  return out;
}

// The callable keeps its own profiles and environment but only a reference to the store, which
// must outlive it. Settings and the git listing are read anew on each call, while the profiles
// stay as they were when it was made.
AiChoiceOf resolve_with_settings(settings::Store& store, std::vector<profiles::Profile> profiles, cli::EnvVars extra) {
  return [&store, profiles = std::move(profiles), extra = std::move(extra)](std::string_view path)
             -> std::optional<AiChoice> {
    if (!text::is_utf8(path)) return std::nullopt;
    auto settings = store.read();
    if (!settings) return std::nullopt;
    auto resolved = resolve(fs::path(path), profiles, settings->profileFiles, extra);
    if (!resolved) return std::nullopt;
    auto entry = settings::repo_entry(store, path, resolved->ai, resolved->login);
    if (!entry) return std::nullopt;
    return entry->choice;
  };
}

}  // namespace vorn::git::identity

namespace vorn::identity {

namespace gi = git::identity;

Result<ResolvedIdentity> resolve_for_repo(settings::Store& store, RepoLocks& locks, std::string_view path,
                                          const std::vector<profiles::Profile>& profiles,
                                          const git::cli::EnvVars& extra,
                                          std::optional<Result<git::cli::GitOutput>> listing) {
  auto settings = store.read();
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto group = settings::top_group_of_repo(settings->groups, path);
  // Stays empty if the group names no profile or one that is not among the known profiles.
  std::optional<std::string> wanted;
  auto home = paths::home_dir();
  if (group && group->profile) {
    for (const profiles::Profile& p : profiles) {
      if (profiles::same_file(p.file, *group->profile, home)) {
        wanted = p.file;
        break;
      }
    }
  }
  const std::filesystem::path repo(path);
  auto resolved = gi::resolve(repo, profiles, settings->profileFiles, extra, std::move(listing));
  if (!resolved) return std::unexpected(std::move(resolved.error()));

  const auto& plain = resolved->own.repoProfile;
  bool marked = resolved->own.scopeGroup;
  // An unmarked include is the repository's own choice and is left alone. A marked one is left if
  // it already names the group's profile, and nothing is done if neither side has a profile. That
  // leaves a marked include of another profile, a group profile not yet included, and a marked
  // include whose group no longer supplies one, where the empty wanted is written.
  bool repair = true;
  if (plain && !marked) repair = false;
  else if (wanted && plain && marked && profiles::same_file(*plain, *wanted, home)) repair = false;
  else if (!wanted && !plain) repair = false;

  if (repair) {
    // There are two levels of result: an error ends the call, while an empty guard means the
    // repository is in use. In that case the repair is skipped and the resolution already made is
    // returned.
    auto guard = locks.try_acquire(gi::lock_key(path));
    if (!guard) return std::unexpected(std::move(guard.error()));
    if (*guard) {
      auto written = gi::write_repo_includes(repo, {gi::RepoScope::Kind::group, {}}, wanted, profiles, extra);
      if (written) {
        // Called without a listing, because the one used above was made before the includes were
        // rewritten.
        auto again = gi::resolve(repo, profiles, settings->profileFiles, extra);
        if (!again) return std::unexpected(std::move(again.error()));
        resolved = std::move(again);
      } else if (!written.error().is(ErrorKind::repoBusy)) {
        return std::unexpected(std::move(written.error()));
      }
    }
  }
  auto& identity = resolved->identity;
  // resolve() sees only the marker in the configuration, so the group's name is filled in here
  // from the settings.
  if (identity.source.kind == gi::IdentitySource::Kind::group)
    identity.source.text = group ? std::optional<std::string>(group->name) : std::nullopt;
  return ResolvedIdentity{std::move(identity), std::move(resolved->ai), std::move(resolved->login)};
}

}  // namespace vorn::identity
