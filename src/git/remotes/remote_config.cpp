/*
 * Reads remotes, URL rewrites and branch upstreams from configuration entries, and runs git
 * commands on remotes. Entries come from a library walk (read_config()) or from git's own listing
 * (parse_listing()); both feed RemoteConfig::take() in configuration order and then call settle(),
 * which builds the prefix tables that fetch_url() needs. Sections and rewrites lie in vectors in
 * order of first appearance, with maps from name to position beside them. The free functions
 * mostly read a fresh RemoteConfig per call, so a caller with many remotes does better to keep
 * one.
 */
#include "git/remotes/remote_config.hpp"

#include <git2.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "base/text.hpp"
#include "git/run/cli.hpp"
#include "git/run/failure_texts.hpp"
#include "git/store/config_walk.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"

namespace vorn::git::remotes {
namespace {

// Keeps a key without "=" (none) apart from a key with an empty value (empty text).
Value value_of(const config::Entry& entry) { return entry.value ? Value(*entry.value) : std::nullopt; }

// Walks every entry of every remote section, "remote.<subsection>.<key>".
template <class F>
Status each_remote_entry(git_config* config, F&& visit) {
  return config::each_entry(config, [&](const config::Entry& entry) {
    // Keys directly under [remote], such as remote.pushDefault, have no subsection and are passed
    // over.
    if (entry.name.subsection && entry.name.section_is("remote")) visit(*entry.name.subsection, entry);
  });
}

bool parses_as_refspec(const Value& value, bool fetch) {
  if (!value) return false;
  // Starts as null so that the free below has nothing to release when parsing fails.
  git_refspec* spec = nullptr;
  const bool parsed = git_refspec_parse(&spec, value->c_str(), fetch) == 0;
  git_refspec_free(spec);
  return parsed;
}

bool parses_as_bool(const Value& value) {
  int ignored = 0;
  // A key without "=" is a valid boolean: git reads it as true.
  return !value || git_config_parse_bool(&ignored, value->c_str()) == 0;
}

// A single-value lookup of section.<subsection>.key: the last line of the highest level.
std::optional<Value> last_value(git_config* config, std::string_view section, std::string_view subsection,
                                std::string_view key) {
  // Each match overwrites the one before, so the last line stands. The outer optional tells
  // whether there was a line, the inner one whether that line had a value.
  std::optional<Value> found;
  (void)config::each_entry(config, [&](const config::Entry& entry) {
    if (entry.name.subsection == subsection && entry.name.is(section, key)) found = value_of(entry);
  });
  return found;
}

// The value when it is there and not empty.
const std::string* text_of(const Value& value) { return value && !value->empty() ? &*value : nullptr; }
const std::string* text_of(const std::optional<Value>& value) { return value ? text_of(*value) : nullptr; }

// A fetch or push line git stops at (negative refspecs, which the library refuses, git
// takes).
bool git_refuses_refspec(const Value& value, bool fetch) {
  // A "^" line is let through here and so does not refuse the whole configuration; if the library
  // cannot parse it, loads() still turns down that one remote.
  return !parses_as_refspec(value, fetch) && !(value && value->starts_with('^'));
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text::ascii_iequal(text.substr(0, prefix.size()), prefix);
}

}  // namespace

void RemoteConfig::take(const config::Entry& entry) {
  const config::EntryName& n = entry.name;
  if (!n.subsection) {
    // The general setting, which loads() falls back on when a remote has no prune line of its own.
    if (n.is("fetch", "prune")) fetch_prune_ = value_of(entry);
    return;
  }
  if (n.section_is("url")) {
    const bool fetch_rule = n.key_is("insteadof");
    // pushInsteadOf matters only for the missing-value check below; its rules are not stored, as
    // only fetch URLs are rewritten.
    if (!fetch_rule && !n.key_is("pushinsteadof")) return;
    // git stops at a rule without a value, whatever it is asked.
    if (!entry.value) {
      refused_ = true;
      return;
    }
    if (!fetch_rule) return;
    // git gathers the prefixes by base, the bases in order of their first line.
    auto [at, added] = rewrite_index_.try_emplace(std::string(*n.subsection), rewrites_.size());
    if (added) rewrites_.push_back(Rewrite{at->first, {}});
    rewrites_[at->second].prefixes.emplace_back(*entry.value);
    return;
  }
  if (n.section_is("includeif") && n.key_is("path") && starts_with_ignoring_case(*n.subsection, "hasconfig:")) {
    conditional_includes_ = true;
    return;
  }
  if (!n.section_is("remote")) return;
  auto [at, added] = index_.try_emplace(std::string(*n.subsection), sections_.size());
  if (added) sections_.push_back(RemoteSection{at->first, {}, {}, {}, {}, {}});
  RemoteSection& section = sections_[at->second];
  if (n.key_is("url")) section.url.push_back(value_of(entry));
  if (n.key_is("pushurl")) section.pushurl.push_back(value_of(entry));
  // The line is still stored as none, so a remote with a bare "url" key stays in listed() although
  // fetch_url() answers for no remote any more.
  if ((n.key_is("url") || n.key_is("pushurl") || n.key_is("fetch") || n.key_is("push")) && !entry.value)
    refused_ = true;
  if (n.key_is("fetch")) section.fetch.push_back(value_of(entry));
  if (n.key_is("push")) section.push.push_back(value_of(entry));
  if (n.key_is("prune")) section.prune = value_of(entry);
}

// The pointer leads into `sections_` and may dangle once a further take() adds a section.
const RemoteSection* RemoteConfig::find(std::string_view name) const {
  auto at = index_.find(name);
  return at == index_.end() ? nullptr : &sections_[at->second];
}

std::vector<std::string> RemoteConfig::listed() const {
  std::vector<std::string> names;
  for (const auto& [name, at] : index_)  // the map keeps byte order
    if (!sections_[at].url.empty() || !sections_[at].pushurl.empty()) names.push_back(name);
  return names;
}

// A valid name with a URL line, refspecs that parse and prune settings that are booleans.
bool RemoteConfig::loads(std::string_view name) const {
  const RemoteSection* section = find(name);
  if (!section || (section->url.empty() && section->pushurl.empty())) return false;
  init_library();
  int valid = 0;
  // The library takes a C string, so a name with an embedded NUL would be checked only up to that
  // NUL.
  if (section->name.find('\0') != std::string::npos || git_remote_name_is_valid(&valid, section->name.c_str()) != 0 ||
      !valid)
    return false;
  for (const Value& spec : section->fetch)
    if (!parses_as_refspec(spec, true)) return false;
  for (const Value& spec : section->push)
    if (!parses_as_refspec(spec, false)) return false;
  // The remote's own prune line decides alone: with "prune = true" here, a fetch.prune that is no
  // boolean does not matter.
  if (section->prune) return parses_as_bool(*section->prune);
  return !fetch_prune_ || parses_as_bool(*fetch_prune_);
}

// Belongs after the last take(), because prefixes taken later would be missing from the lookup.
// try_emplace() keeps the first entry: if the bases at places 0 and 1 both list "gh:", it stays
// with place 0.
void RemoteConfig::settle() {
  // Of equal prefixes git takes the one met first in the bases' order.
  for (std::size_t at = 0; at < rewrites_.size(); ++at)
    for (const std::string& prefix : rewrites_[at].prefixes) rewrite_of_.try_emplace(prefix, at);
  for (const auto& [prefix, at] : rewrite_of_) prefix_lengths_.push_back(prefix.size());
  // Leaves each length once, longest first: the prefixes "gh:", "gl:" and "git@x:" give 3, 3, 6
  // and end as 6, 3.
  std::ranges::sort(prefix_lengths_, std::greater<>());
  prefix_lengths_.erase(std::unique(prefix_lengths_.begin(), prefix_lengths_.end()), prefix_lengths_.end());
  // git reads every remote before it answers for one, and stops at any it cannot read.
  for (const RemoteSection& section : sections_) {
    refused_ = refused_ || std::ranges::any_of(section.fetch, [](const Value& v) { return git_refuses_refspec(v, true); });
    refused_ = refused_ || std::ranges::any_of(section.push, [](const Value& v) { return git_refuses_refspec(v, false); });
    refused_ = refused_ || (section.prune && !parses_as_bool(*section.prune));
  }
}

std::optional<std::string> RemoteConfig::fetch_url(std::string_view name) const {
  if (refused_ || !loads(name)) return std::nullopt;
  // loads() has already found the section, so find() cannot return null here.
  const RemoteSection& section = *find(name);
  // git fetches from the first URL; one left empty gives git nothing to fetch from.
  const std::string* url = section.url.empty() ? nullptr : text_of(section.url.front());
  if (!url) return std::nullopt;
  // The longest prefix wins, even an empty one; settle() kept the first base of each.
  for (std::size_t length : prefix_lengths_) {
    // With lengths 6 and 3 and the URL "gh:me/app", "gh:me/" is no rule but "gh:" is; under the
    // base "hub:" the result is "hub:me/app". The rewritten URL is not matched again.
    if (length > url->size()) continue;
    auto rule = rewrite_of_.find(std::string_view(*url).substr(0, length));
    if (rule != rewrite_of_.end()) return rewrites_[rule->second].base + url->substr(length);
  }
  return *url;
}

Result<RemoteConfig> read_config(git_config* config) {
  RemoteConfig remotes;
  auto walked = config::each_entry(config, [&](const config::Entry& entry) { remotes.take(entry); });
  if (!walked) return std::unexpected(std::move(walked.error()));
  // Only a complete walk is settled and returned; a broken one ends above, so callers never see
  // half of the remotes.
  remotes.settle();
  return remotes;
}

RemoteConfig parse_listing(std::string_view listing) {
  RemoteConfig remotes;
  while (!listing.empty()) {
    const std::size_t end = listing.find('\0');
    // A last record without its NUL is still taken whole, since substr() accepts npos as the
    // length.
    const std::string_view record = listing.substr(0, end);
    listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
    // The first line break ends the name; later ones belong to the value. "remote.origin.prune"
    // alone has no value, while the same name followed by a line break has an empty one.
    const std::size_t line_break = record.find('\n');
    const auto name = config::split_name(record.substr(0, line_break));
    if (!name) continue;
    std::optional<std::string_view> value;
    if (line_break != std::string_view::npos) value = record.substr(line_break + 1);
    remotes.take(config::Entry{*name, value, 0});
  }
  remotes.settle();
  return remotes;
}

std::vector<std::string> read_remotes(git_config* config, std::string_view name, std::string_view key) {
  std::vector<std::string> values;
  (void)each_remote_entry(config, [&](std::string_view subsection, const config::Entry& entry) {
    // A key without "=" comes out as an empty text here, so callers cannot tell the two apart.
    if (subsection == name && entry.name.key_is(key)) values.emplace_back(entry.value.value_or(""));
  });
  return values;
}

Result<std::vector<std::string>> section_names(git_config* config) {
  auto remotes = read_config(config);
  if (!remotes) return std::unexpected(std::move(remotes.error()));
  std::vector<std::string> names;
  for (const RemoteSection& section : remotes->sections()) names.push_back(section.name);
  return names;
}

Result<std::vector<std::string>> listed_names(git_config* config) {
  auto remotes = read_config(config);
  if (!remotes) return std::unexpected(std::move(remotes.error()));
  return remotes->listed();
}

Result<std::vector<std::string>> listed_names(git_repository* repo) {
  ConfigPtr config;
  // A snapshot holds the configuration still for the length of the walk.
  if (git_repository_config_snapshot(out(config), repo) != 0) return std::unexpected(library_failure());
  return listed_names(config.get());
}

std::optional<std::string> fetch_url(git_config* config, std::string_view name) {
  auto remotes = read_config(config);
  return remotes ? remotes->fetch_url(name) : std::nullopt;
}

std::optional<std::string> upstream_ref(git_config* config, std::string_view branch_ref) {
  constexpr std::string_view heads = "refs/heads/";
  if (!branch_ref.starts_with(heads)) return std::nullopt;
  const std::string_view branch = branch_ref.substr(heads.size());
  // These two own the texts that `remote` and `merge` point into, so they have to stay in scope to
  // the end of the function.
  const auto remote_value = last_value(config, "branch", branch, "remote");
  const auto merge_value = last_value(config, "branch", branch, "merge");
  const std::string* remote = text_of(remote_value);
  const std::string* merge = text_of(merge_value);
  if (!remote || !merge) return std::nullopt;
  // The remote "." is the repository itself, so the merge ref is already the upstream and no
  // refspec applies.
  if (*remote == ".") return *merge;
  auto remotes = read_config(config);
  // loads() also ensures that every fetch line has a value and parses, which the loop relies on
  // when it dereferences `text`.
  if (!remotes || !remotes->loads(*remote)) return std::nullopt;
  // The first fetch refspec whose source matches the merged ref maps it.
  for (const Value& text : remotes->find(*remote)->fetch) {
    git_refspec* spec = nullptr;
    if (git_refspec_parse(&spec, text->c_str(), true) != 0) return std::nullopt;
    const bool matches = git_refspec_src_matches(spec, merge->c_str());
    std::optional<std::string> mapped;
    if (matches) {
      git_buf buf = GIT_BUF_INIT;
      if (git_refspec_transform(&buf, spec, merge->c_str()) == 0) mapped = std::string(buf.ptr, buf.size);
      git_buf_dispose(&buf);
    }
    git_refspec_free(spec);
    // The first match ends the search even when its transform failed; the answer is then none, not
    // the next refspec's mapping.
    if (matches) return mapped;
  }
  return std::nullopt;
}

Status run_remote_command(const std::filesystem::path& folder, const std::vector<std::string>& args,
                          const std::vector<std::string>& hidden) {
  // Any exit status is accepted, so a failed git comes back as a result whose error text can be
  // examined below.
  auto ran = cli::collect({.folder = folder, .args = args, .input = "", .accepted = {.any = true}});
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (ran->status == 0) return {};
  if (args.size() > 1 && args[1] == "add" && failures::mentions(text::utf8_lossy(ran->err), failures::already_exists))
    return std::unexpected(CommandError(ErrorKind::remoteExists));
  CommandError failure = cli::failure_error(*ran);
  // Only a general git failure has its message rewritten; other kinds go back as they are.
  if (!failure.is(ErrorKind::git)) return std::unexpected(std::move(failure));
  std::string message = failure.text();
  for (const std::string& secret : hidden) {
    // An empty text is found at every position, so replacing it would never end.
    if (secret.empty()) continue;
    // The 5 is the length of "<url>": the search goes on behind the inserted text, so a hidden
    // text such as "url" is not found again inside it.
    for (std::size_t at = message.find(secret); at != std::string::npos; at = message.find(secret, at + 5))
      message.replace(at, secret.size(), "<url>");
  }
  return std::unexpected(CommandError::git(std::move(message), failure.exit_code()));
}

}  // namespace vorn::git::remotes
