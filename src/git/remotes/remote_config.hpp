#pragma once
// Remotes as the repository's configuration holds them, read in-process with one plain
// walk of its entries (git/store/config_walk.hpp): every remote section with its lines
// and git's URL rewriting in one read (RemoteConfig), the names of every remote
// section, the remotes the library lists, the raw values of one key of one remote, a
// remote's fetch URL and a branch's upstream; and the runner of git commands that name
// remotes and their URLs.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/store/config_walk.hpp"

struct git_config;
struct git_repository;

namespace vorn::git::remotes {

// Every value of `key` in every section [remote "<name>"], sections in configuration
// order, values in order of appearance, as raw bytes. Section and key match without
// regard to ASCII case, the remote name exactly. Empty when there is none.
std::vector<std::string> read_remotes(git_config* config, std::string_view name, std::string_view key);

using Value = std::optional<std::string>;  // none for a key written without "="

// The lines of one [remote "<name>"] section, gathered over every level and include.
struct RemoteSection {
  std::string name;  // the subsection, raw bytes
  std::vector<Value> url, pushurl, fetch, push;
  std::optional<Value> prune;  // the last "prune" line
};

// What a configuration holds of every remote and of git's URL rewriting, read once, so
// that a caller answers any number of remotes from one walk.
class RemoteConfig {
 public:
  // Takes one entry, in the configuration's order.
  void take(const config::Entry& entry);
  // After the last entry: whether git, which reads every remote, stops at one of them.
  void settle();

  // Every remote section, each once, in order of first appearance; also sections
  // without a url (only "fetch", say).
  const std::vector<RemoteSection>& sections() const { return sections_; }
  const RemoteSection* find(std::string_view name) const;

  // The remotes the library lists (git_remote_list): the name of every section with a
  // "url" or "pushurl" line, in byte order.
  std::vector<std::string> listed() const;

  // The URL git fetches the remote from ("git ls-remote --get-url"): the remote's first
  // "url", rewritten by the longest matching "url.<base>.insteadOf" prefix (of equal
  // ones, that of the base whose first insteadOf line comes first). None when there is
  // no such line or it is empty (git would fetch from the name, or from nothing), when
  // git refuses the configuration (a url, pushurl, fetch, push or insteadOf line
  // without "=", a fetch or push line of any remote that is no refspec, a prune setting
  // of any remote that is no boolean), or when the library would not load the remote
  // (also a name that makes no valid ref).
  std::optional<std::string> fetch_url(std::string_view name) const;

  // Whether the library would load the remote (git_remote_lookup).
  bool loads(std::string_view name) const;

  // Whether an include depends on the remotes' URLs (includeIf "hasconfig:..."): git
  // follows it, the library skips it, so the rewrites read from a walk may lack some.
  bool has_conditional_includes() const { return conditional_includes_; }

 private:
  struct Rewrite {
    std::string base;
    std::vector<std::string> prefixes;
  };
  std::vector<RemoteSection> sections_;
  std::map<std::string, std::size_t, std::less<>> index_;
  std::vector<Rewrite> rewrites_;  // in order of each base's first insteadOf line
  std::map<std::string, std::size_t, std::less<>> rewrite_index_;  // base to its place in rewrites_
  std::map<std::string, std::size_t, std::less<>> rewrite_of_;     // prefix to the base git takes for it
  std::vector<std::size_t> prefix_lengths_;                         // of rewrite_of_, longest first
  std::optional<Value> fetch_prune_;
  bool refused_ = false;
  bool conditional_includes_ = false;
};

// The configuration's remotes in one walk; `repoRead` when the walk breaks off.
Result<RemoteConfig> read_config(git_config* config);

// The same from git's own listing ("config -z --list": each entry its name, a line
// break and the value, or the name alone for a key without "=", each ended by NUL),
// read as raw bytes with keys without "=" kept apart from empty values, which
// identity's parse_config_listing() does not.
RemoteConfig parse_listing(std::string_view listing);

// The subsection names of every remote section, each once, in order of first
// appearance, as raw bytes; also sections without a url (only "fetch", say). A
// configuration that cannot be iterated is `repoRead`.
Result<std::vector<std::string>> section_names(git_config* config);

// The remotes the library lists (RemoteConfig::listed()). A configuration that cannot
// be iterated is `repoRead`.
Result<std::vector<std::string>> listed_names(git_config* config);
// The same from the repository's configuration as it stands.
Result<std::vector<std::string>> listed_names(git_repository* repo);

// RemoteConfig::fetch_url() of the configuration; none when it cannot be read.
std::optional<std::string> fetch_url(git_config* config, std::string_view name);

// The remote-tracking ref of a local branch ("refs/heads/<name>") in the fetch
// direction, as the library derives it (git_branch_upstream_name): the branch's last
// "merge" through the first fetch refspec of its "remote" whose source matches it, or
// the "merge" itself for the remote ".". None without both entries, or when the remote
// would not load or no refspec matches.
std::optional<std::string> upstream_ref(git_config* config, std::string_view branch_ref);

// git -C folder args... with empty input. A failed exit is `remoteExists` when the
// command adds a remote ("remote add ...") that git says already exists, else git's
// failure: `repoBusy` for a held lock file, or `git` whose message shows "<url>" for
// every occurrence of each non-empty text of `hidden`.
Status run_remote_command(const std::filesystem::path& folder, const std::vector<std::string>& args,
                          const std::vector<std::string>& hidden);

}  // namespace vorn::git::remotes
