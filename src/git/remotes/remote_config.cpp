#include "git/remotes/remote_config.hpp"

#include <git2.h>

#include <algorithm>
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

using Value = std::optional<std::string>;  // none for a key without "="

Value value_of(const config::Entry& entry) { return entry.value ? Value(*entry.value) : std::nullopt; }

// Walks every entry of every remote section, "remote.<subsection>.<key>".
template <class F>
Status each_remote_entry(git_config* config, F&& visit) {
  return config::each_entry(config, [&](const config::Entry& entry) {
    if (entry.name.subsection && entry.name.section_is("remote")) visit(*entry.name.subsection, entry);
  });
}

// What the library reads of one remote when it loads it (git_remote_lookup), in one walk.
struct RemoteLines {
  bool has_url = false;            // a "url" or "pushurl" line, even an empty one
  std::optional<Value> url;        // the last "url", as a single-value lookup answers it
  std::vector<Value> fetch, push;  // every refspec line
  std::optional<Value> prune, fetch_prune;
  std::vector<std::pair<std::string, std::string>> instead_of;  // (prefix, base) of url.<base>.insteadOf
};

RemoteLines read_lines(git_config* config, std::string_view name) {
  RemoteLines lines;
  (void)config::each_entry(config, [&](const config::Entry& entry) {
    const config::EntryName& n = entry.name;
    if (!n.subsection) {
      if (n.is("fetch", "prune")) lines.fetch_prune = value_of(entry);
    } else if (n.is("url", "insteadof")) {
      if (entry.value) lines.instead_of.emplace_back(*entry.value, *n.subsection);
    } else if (*n.subsection == name && n.section_is("remote")) {
      if (n.key_is("url")) lines.url = value_of(entry);
      if (n.key_is("url") || n.key_is("pushurl")) lines.has_url = true;
      if (n.key_is("fetch")) lines.fetch.push_back(value_of(entry));
      if (n.key_is("push")) lines.push.push_back(value_of(entry));
      if (n.key_is("prune")) lines.prune = value_of(entry);
    }
  });
  return lines;
}

bool parses_as_refspec(const Value& value, bool fetch) {
  if (!value) return false;
  git_refspec* spec = nullptr;
  const bool parsed = git_refspec_parse(&spec, value->c_str(), fetch) == 0;
  git_refspec_free(spec);
  return parsed;
}

bool parses_as_bool(const Value& value) {
  int ignored = 0;
  return !value || git_config_parse_bool(&ignored, value->c_str()) == 0;
}

// Whether the library would load the remote: a valid name with a URL line, refspecs
// that parse and prune settings that are booleans.
bool loads(const RemoteLines& lines, std::string_view name) {
  init_library();
  const std::string text(name);
  int valid = 0;
  if (text.find('\0') != std::string::npos || git_remote_name_is_valid(&valid, text.c_str()) != 0 || !valid)
    return false;
  if (!lines.has_url) return false;
  for (const Value& spec : lines.fetch)
    if (!parses_as_refspec(spec, true)) return false;
  for (const Value& spec : lines.push)
    if (!parses_as_refspec(spec, false)) return false;
  if (lines.prune) return parses_as_bool(*lines.prune);
  return !lines.fetch_prune || parses_as_bool(*lines.fetch_prune);
}

// A single-value lookup of section.<subsection>.key: the last line of the highest level.
std::optional<Value> last_value(git_config* config, std::string_view section, std::string_view subsection,
                                std::string_view key) {
  std::optional<Value> found;
  (void)config::each_entry(config, [&](const config::Entry& entry) {
    if (entry.name.subsection == subsection && entry.name.is(section, key)) found = value_of(entry);
  });
  return found;
}

// The value when it is there and not empty.
const std::string* text_of(const std::optional<Value>& value) {
  return value && *value && !(*value)->empty() ? &**value : nullptr;
}

}  // namespace

std::vector<std::string> read_remotes(git_config* config, std::string_view name, std::string_view key) {
  std::vector<std::string> values;
  (void)each_remote_entry(config, [&](std::string_view subsection, const config::Entry& entry) {
    if (subsection == name && entry.name.key_is(key)) values.emplace_back(entry.value.value_or(""));
  });
  return values;
}

Result<std::vector<std::string>> section_names(git_config* config) {
  std::vector<std::string> names;
  auto walked = each_remote_entry(config, [&](std::string_view subsection, const config::Entry&) {
    if (std::ranges::find(names, subsection) == names.end()) names.emplace_back(subsection);
  });
  if (!walked) return std::unexpected(walked.error());
  return names;
}

Result<std::vector<std::string>> listed_names(git_config* config) {
  std::vector<std::string> names;
  auto walked = each_remote_entry(config, [&](std::string_view subsection, const config::Entry& entry) {
    if (entry.name.key_is("url") || entry.name.key_is("pushurl")) names.emplace_back(subsection);
  });
  if (!walked) return std::unexpected(walked.error());
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Result<std::vector<std::string>> listed_names(git_repository* repo) {
  ConfigPtr config;
  if (git_repository_config_snapshot(out(config), repo) != 0) return std::unexpected(library_failure());
  return listed_names(config.get());
}

std::optional<std::string> fetch_url(git_config* config, std::string_view name) {
  const RemoteLines lines = read_lines(config, name);
  const std::string* url = text_of(lines.url);
  if (!url || !loads(lines, name)) return std::nullopt;
  // The longest prefix given wins; of equal ones, the first.
  const std::pair<std::string, std::string>* rule = nullptr;
  for (const auto& candidate : lines.instead_of) {
    if (!std::string_view(*url).starts_with(candidate.first)) continue;
    if (candidate.first.size() > (rule ? rule->first.size() : 0)) rule = &candidate;
  }
  if (!rule) return *url;
  return rule->second + url->substr(rule->first.size());
}

std::optional<std::string> upstream_ref(git_config* config, std::string_view branch_ref) {
  constexpr std::string_view heads = "refs/heads/";
  if (!branch_ref.starts_with(heads)) return std::nullopt;
  const std::string_view branch = branch_ref.substr(heads.size());
  const auto remote_value = last_value(config, "branch", branch, "remote");
  const auto merge_value = last_value(config, "branch", branch, "merge");
  const std::string* remote = text_of(remote_value);
  const std::string* merge = text_of(merge_value);
  if (!remote || !merge) return std::nullopt;
  if (*remote == ".") return *merge;
  const RemoteLines lines = read_lines(config, *remote);
  if (!loads(lines, *remote)) return std::nullopt;
  // The first fetch refspec whose source matches the merged ref maps it.
  for (const Value& text : lines.fetch) {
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
    if (matches) return mapped;
  }
  return std::nullopt;
}

Status run_remote_command(const std::filesystem::path& folder, const std::vector<std::string>& args,
                          const std::vector<std::string>& hidden) {
  auto ran = cli::collect({.folder = folder, .args = args, .input = "", .accepted = {.any = true}});
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (ran->status == 0) return {};
  if (args.size() > 1 && args[1] == "add" && failures::mentions(text::utf8_lossy(ran->err), failures::already_exists))
    return std::unexpected(CommandError(ErrorKind::remoteExists));
  CommandError failure = cli::failure_error(*ran);
  if (!failure.is(ErrorKind::git)) return std::unexpected(std::move(failure));
  std::string message = failure.text();
  for (const std::string& secret : hidden) {
    if (secret.empty()) continue;
    for (std::size_t at = message.find(secret); at != std::string::npos; at = message.find(secret, at + 5))
      message.replace(at, secret.size(), "<url>");
  }
  return std::unexpected(CommandError::git(std::move(message), failure.exit_code()));
}

}  // namespace vorn::git::remotes
