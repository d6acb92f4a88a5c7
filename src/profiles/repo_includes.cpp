/*
 * Finds the profile includes in a repository's configuration and rewrites them to match one
 * requested choice. A listing is reduced to RepoIncludes and then to a RepoIncludeState, from
 * which apply_scope computes the wanted state; if the file already matches, no edit is opened.
 * Otherwise the work is done on a copy: managed headers are marked, the old entries are unset, the
 * wanted sections go in at the top, and the marks are dropped. The copy is then listed again and
 * compared, and a step that fails abandons the edit.
 */
#include "profiles/repo_includes.hpp"

#include <strings.h>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "base/text.hpp"
#include "git/identity/config_edit.hpp"
#include "git/identity/global_edit.hpp"
#include "git/store/repo_keys.hpp"

namespace vorn::git::identity {

namespace fs = std::filesystem;

namespace {

// To git this is a comment line, so it changes no value. Git can drop the header of a section it
// has just emptied, but it keeps one that holds a comment, so the mark leaves that decision to
// tidy.
constexpr std::string_view edit_mark = "# vorn-edit-mark";

using git::global_rules::is_meaningful;
using git::global_rules::is_section_header_line;
using git::global_rules::trim_blank;

// ASCII letters compared without case; configuration text is not localised.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The lines of a text, each with its line feed (the last one may lack it).
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\nb" gives "a\n" and "b",
  // and an empty text gives no lines. Joining the pieces gives back the same bytes, which is what
  // keeps untouched lines unchanged.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    out.push_back(text.substr(0, len));
    text.remove_prefix(len);
  }
  return out;
}

// Whether the section of the header at `at` has no meaningful line before the next header.
bool section_empty(const std::vector<std::string_view>& lines, std::size_t at) {
  // The first meaningful line decides: a header means the section is empty, anything else means it
  // has content. Reaching the end of the text counts as empty too.
  for (std::size_t i = at + 1; i < lines.size(); ++i)
    if (is_meaningful(lines[i])) return is_section_header_line(lines[i]);
  return true;
}

// Only the first line feed is looked at: "a\r\nb\n" gives "\r\n", while a text with no line feed,
// or one that starts with it, gives "\n".
std::string_view eol_of(std::string_view text) {
  std::size_t nl = text.find('\n');
  return nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
}

constexpr std::string_view bom = "\xEF\xBB\xBF";

// Applied to both the profile file and the branch pattern, because managed_sections puts each of
// them on a single line of the configuration.
bool valid_include_value(std::string_view value) {
  return !text::trim(value).empty() && !text::has_control_char(value);
}

// The message holds because write_repo_includes_in abandons the edit when it gets this error.
CommandError unchecked() { return CommandError::io("the repo config edit could not be checked, nothing was changed"); }

}  // namespace

// A profile whose file does not expand is left out, so no include can match it and choose_file
// refuses it as unknown.
IdentityContext resolve_profile_paths(const fs::path& base, const std::vector<profiles::Profile>& profiles,
                                      const cli::EnvVars& extra) {
  IdentityContext context;
  context.base = base;
  context.home = home_dir(extra);
  for (const profiles::Profile& profile : profiles)
    if (auto path = expand_home(context.home, base, profile.file, std::nullopt))
      context.profiles.emplace_back(std::move(*path), profile);
  return context;
}

// The key is expected as git lists it, with section and variable names in lower case and the
// pattern's case kept: [includeIf "onbranch:Dev"] arrives as "includeif.onbranch:Dev.path".
std::optional<IncludeMatch> match_profile_include(const IdentityContext& context, std::string_view key,
                                                  std::string_view value) {
  constexpr std::string_view prefix = "includeif.onbranch:";
  constexpr std::string_view suffix = ".path";
  IncludeMatch match;
  if (key == "include.path") {
  } else if (key.size() >= prefix.size() + suffix.size() && key.starts_with(prefix) && key.ends_with(suffix)) {
    match.branch = std::string(key.substr(prefix.size(), key.size() - prefix.size() - suffix.size()));
  } else {
    return std::nullopt;
  }
  auto path = expand_home(context.home, context.base, value, std::nullopt);
  if (!path) return std::nullopt;
  // Expanded paths are compared, not the texts, so different spellings of one file match. If two
  // profiles resolve to the same path, the first in the list wins.
  for (const auto& [resolved, profile] : context.profiles) {
    if (resolved == *path) {
      match.profile = &profile;
      return match;
    }
  }
  return std::nullopt;
}

RepoIncludes include_paths(const IdentityContext& context, const ConfigListing& listing) {
  RepoIncludes out;
  for (const ConfigEntry& entry : listing) {
    // The last entry decides: "group" followed by another value leaves scopeGroup false while
    // scopeSeen stays true, a pair that includes_match rejects.
    if (entry.key == "vorn.scope") {
      out.scopeSeen = true;
      out.scopeGroup = entry.value == "group";
      continue;
    }
    auto match = match_profile_include(context, entry.key, entry.value);
    if (!match) continue;
    // The entry is kept with its original value because edit_copy unsets it by that exact text.
    // The matches and rules below record the profile's own file text instead, so that equal
    // choices compare equal however the include was spelled.
    out.entries.push_back(entry);
    const std::string& file = match->profile->file;
    out.matches.emplace_back(match->branch, file);
    if (match->branch) {
      // A repeated pattern is updated in its first position: a to x, b to y, a to z ends as a to
      // z, b to y. The matches still hold three items, so includes_match sees the duplicate and
      // the file is rewritten.
      auto rule = std::find_if(out.branchRules.begin(), out.branchRules.end(),
                               [&](const auto& r) { return r.first == *match->branch; });
      if (rule != out.branchRules.end())
        rule->second = file;
      else
        out.branchRules.emplace_back(*match->branch, file);
    } else {
      out.repoProfile = file;
    }
  }
  return out;
}

// The "branch" field is read only for the branch kind. A blank pattern passes here and is refused
// later by check_choice.
void from_json(const nlohmann::json& value, RepoScope& scope) {
  using fields::or_throw;
  if (!value.is_object()) throw std::invalid_argument(fields::not_a("a scope object"));
  const std::string kind = or_throw(fields::string(value, "kind"));
  if (kind == "repo") {
    scope = {RepoScope::Kind::repo, {}};
  } else if (kind == "group") {
    scope = {RepoScope::Kind::group, {}};
  } else if (kind == "branch") {
    scope = {RepoScope::Kind::branch, or_throw(fields::string(value, "branch"))};
  } else {
    throw std::invalid_argument(fields::unknown_variant(kind, "one of `repo`, `group`, `branch`"));
  }
}

RepoIncludeState state_of(const RepoIncludes& includes) {
  return {includes.branchRules, includes.repoProfile, includes.scopeGroup};
}

RepoIncludeState apply_scope(const RepoIncludeState& state, const RepoScope& scope,
                             const std::optional<std::string>& file) {
  RepoIncludeState out = state;
  switch (scope.kind) {
    case RepoScope::Kind::repo:
      if (file) {
        out.repoProfile = file;
        out.group = false;
      } else {
        // Clearing the repository scope clears the branch rules as well, whereas choosing a
        // profile for it keeps them.
        out = {};
      }
      break;
    case RepoScope::Kind::group:
      if (file) {
        out.repoProfile = file;
        out.group = true;
      } else if (out.group) {
        // Reached only when the plain include carries the group mark, so clearing the group choice
        // leaves a profile the repository chose for itself in place.
        out.repoProfile.reset();
        out.group = false;
      }
      break;
    case RepoScope::Kind::branch: {
      auto rule = std::find_if(out.branchRules.begin(), out.branchRules.end(),
                               [&](const auto& r) { return r.first == scope.branch; });
      // A known pattern keeps its position and a new one goes to the end; the order matters
      // because git lets a later matching include override an earlier one. Clearing a pattern that
      // has no rule changes nothing.
      if (file) {
        if (rule != out.branchRules.end())
          rule->second = *file;
        else
          out.branchRules.emplace_back(scope.branch, *file);
      } else if (rule != out.branchRules.end()) {
        out.branchRules.erase(rule);
      }
      break;
    }
  }
  return out;
}

bool includes_match(const RepoIncludes& current, const RepoIncludeState& wanted) {
  // This is the entry order managed_sections produces: the plain include, then the branch rules.
  // Since the whole list is compared in order, a duplicate or a plain include below a branch rule
  // is a mismatch even if the choices are the same.
  std::vector<std::pair<std::optional<std::string>, std::string>> expected;
  if (wanted.repoProfile) expected.emplace_back(std::nullopt, *wanted.repoProfile);
  for (const auto& [pattern, file] : wanted.branchRules) expected.emplace_back(pattern, file);
  return current.matches == expected && current.scopeGroup == wanted.group && current.scopeGroup == current.scopeSeen;
}

// Order is kept, so when edit_copy compares the lists from before and after, a moved entry shows
// up as well as a lost or altered one.
ConfigListing unmanaged_entries(const IdentityContext& context, const ConfigListing& listing) {
  ConfigListing out;
  for (const ConfigEntry& entry : listing)
    if (entry.key != "vorn.scope" && !match_profile_include(context, entry.key, entry.value)) out.push_back(entry);
  return out;
}

bool is_managed_header(std::string_view line) {
  std::string_view t = trim_blank(line);
  // "[ Include ]" passes, as the inside is trimmed and compared without case. "[include] # note"
  // does not end in a bracket, so it gets no mark and tidy does not drop it.
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
    std::string_view inner = trim_blank(t.substr(1, t.size() - 2));
    if (equals_ascii_nocase(inner, "include") || equals_ascii_nocase(inner, "vorn")) return true;
  }
  auto condition = parse_include_if_header(line);
  return condition && condition->size() >= 9 && condition->starts_with("onbranch:");
}

std::string managed_sections(const RepoIncludeState& state, std::string_view eol) {
  std::string out;
  auto line = [&](std::string_view text) {
    out += text;
    out += eol;
  };
  if (state.repoProfile) {
    line("[include]");
    line("\tpath = " + quote_value(*state.repoProfile));
    if (state.group) {
      line("[vorn]");
      line("\tscope = group");
    }
  }
  // Branch rules follow the plain include so that the profile of a matching branch overrides the
  // repository's. A rule from dev to b.conf gives the header [includeIf "onbranch:dev"] and a path
  // line for b.conf.
  for (const auto& [pattern, file] : state.branchRules) {
    line("[includeIf \"onbranch:" + escape_quoted(pattern) + "\"]");
    line("\tpath = " + quote_value(file));
  }
  return out;
}

namespace {

// Marks every managed header of the text (the byte-order mark already set aside) and
// notes, in order, whether each one's section was empty.
std::string mark_headers(std::string_view text, std::string_view eol, std::vector<bool>& was_empty) {
  std::vector<std::string_view> lines = split_lines(text);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (!is_managed_header(lines[i])) continue;
    // A header on a last line without a line feed needs one first, or the mark would become part
    // of the header line.
    if (!lines[i].ends_with('\n')) out += eol;
    out += edit_mark;
    out += eol;
    // One flag is added per mark, in text order, so tidy can pair the nth mark with the nth flag.
    // The test runs on the unmarked lines, before anything is unset.
    was_empty.push_back(section_empty(lines, i));
  }
  return out;
}

// Drops the marks again, and the headers of sections that only the removals emptied.
std::string tidy(std::string_view text, const std::vector<bool>& was_empty, bool drop_final_eol) {
  std::vector<std::string_view> lines = split_lines(text);
  std::string out;
  std::size_t marked = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Both the header and the mark below it are required; all other lines are copied as they are.
    bool has_mark = i + 1 < lines.size() && is_managed_header(lines[i]) && trim_blank(lines[i + 1]) == edit_mark;
    if (!has_mark) {
      out += lines[i];
      continue;
    }
    bool emptied = false;
    // A section that was empty before the edit keeps its header. For one that had content, the
    // search starts after the mark: with "[include]", the mark and then "[core]", it stops at
    // "[core]", so the "[include]" line is dropped.
    if (marked < was_empty.size() && !was_empty[marked]) {
      std::size_t next = i + 2;
      while (next < lines.size() && !is_meaningful(lines[next])) ++next;
      emptied = next == lines.size() || is_section_header_line(lines[next]);
    }
    // Counted for kept headers too, otherwise the later flags would belong to the wrong sections.
    ++marked;
    if (!emptied) out += lines[i];
    ++i;  // the mark
  }
  // Takes off at most one line end, so that a file which did not end in a line feed does not gain
  // one from the marking.
  if (drop_final_eol) {
    if (out.ends_with("\r\n"))
      out.resize(out.size() - 2);
    else if (out.ends_with('\n'))
      out.pop_back();
  }
  return out;
}

// Tells a successful "no profile", which clears the choice, apart from a refusal.
struct Chosen {
  std::optional<std::string> file;
};

Result<Chosen> choose_file(const IdentityContext& context, const std::optional<std::string>& file) {
  if (!file) return Chosen{};
  auto path = expand_home(context.home, context.base, *file, std::nullopt);
  if (!path) return std::unexpected(CommandError::refused(ErrorCode::unknownProfile));
  for (const auto& [resolved, profile] : context.profiles) {
    if (resolved != *path) continue;
    if (!valid_include_value(profile.file)) return std::unexpected(CommandError::refused(ErrorCode::includeValueInvalid));
    // The profile's stored text is returned rather than the caller's spelling, because
    // include_paths records the same text and the two are later compared as strings.
    return Chosen{profile.file};
  }
  return std::unexpected(CommandError::refused(ErrorCode::unknownProfile));
}

// Steps on the open copy; the caller abandons the edit on failure.
Status edit_copy(const global_rules::GlobalConfigEdit& edit, const IdentityContext& context, const RepoScope& scope,
                 const std::optional<std::string>& file, const cli::EnvVars& extra) {
  // The copy is listed afresh and the decision repeated on it, since the file may have changed
  // between the caller's listing and the opening of the edit.
  auto listing = read_config_file(edit.lock, extra);
  if (!listing) return std::unexpected(std::move(listing.error()));
  RepoIncludes current = include_paths(context, *listing);
  RepoIncludeState wanted = apply_scope(state_of(current), scope, file);
  if (includes_match(current, wanted)) return {};

  auto bytes = global_rules::read_copy(edit);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string_view text = *bytes;
  // The byte-order mark is set aside because a header on the first line would otherwise not begin
  // with its bracket. It goes back as the first bytes of the result, ahead of the new sections.
  bool had_bom = text.starts_with(bom);
  if (had_bom) text.remove_prefix(bom.size());
  std::string_view eol = eol_of(text);
  std::vector<bool> was_empty;
  if (auto st = global_rules::write_copy(edit, mark_headers(text, eol, was_empty)); !st) return st;

  // With --fixed-value git compares the value as literal text; without it, dots and other signs in
  // a path would act as a pattern. Includes of other files under the same key stay.
  for (const ConfigEntry& entry : current.entries)
    if (auto st = write_config_file(edit.lock, {"--fixed-value", "--unset-all", "--", entry.key, entry.value}, extra);
        !st)
      return st;
  // One run removes all the scope entries. It is skipped when none was seen, because git reports
  // unsetting a missing key as a failure.
  if (current.scopeSeen)
    if (auto st = write_config_file(edit.lock, {"--unset-all", "--", "vorn.scope"}, extra); !st) return st;

  auto removed = global_rules::read_copy(edit);
  if (!removed) return std::unexpected(std::move(removed.error()));
  // The text still shows the bytes from before the marking, so this asks how the original file
  // ended.
  bool drop_final_eol = !text.empty() && !text.ends_with('\n');
  std::string result = had_bom ? std::string(bom) : std::string();
  // At the top, the includes are read before the rest of the file, so a value set in the
  // repository's own sections below still overrides the profile's.
  result += managed_sections(wanted, eol);
  result += tidy(*removed, was_empty, drop_final_eol);
  if (auto st = global_rules::write_copy(edit, result); !st) return st;

  auto check = read_config_file(edit.lock, extra);
  if (!check) return std::unexpected(std::move(check.error()));
  RepoIncludes written = include_paths(context, *check);
  // Settings that are not managed here must read exactly as before. The test after it asks that
  // the choices read back are the wanted ones; if either fails, the copy is not put in place.
  if (unmanaged_entries(context, *listing) != unmanaged_entries(context, *check)) return std::unexpected(unchecked());
  if (written.scopeGroup != wanted.group || written.repoProfile != wanted.repoProfile ||
      written.branchRules != wanted.branchRules || !includes_match(written, wanted))
    return std::unexpected(unchecked());
  return {};
}

}  // namespace

namespace {

// The refusals that need no file: the profile must be a resolved profile and the
// texts written must be usable include values.
Result<Chosen> check_choice(const IdentityContext& context, const RepoScope& scope,
                            const std::optional<std::string>& file) {
  auto chosen = choose_file(context, file);
  if (!chosen) return chosen;
  // The pattern is checked even when no file is given, so clearing a rule with a blank pattern is
  // refused too.
  if (scope.kind == RepoScope::Kind::branch && !valid_include_value(scope.branch))
    return std::unexpected(CommandError::refused(ErrorCode::includeValueInvalid));
  return chosen;
}

}  // namespace

Status write_repo_includes_in(const IdentityContext& context, const fs::path& config, const ConfigListing& listing,
                              const RepoScope& scope, const std::optional<std::string>& file,
                              const cli::EnvVars& extra) {
  auto chosen = check_choice(context, scope, file);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  RepoIncludes current = include_paths(context, listing);
  // Decided on the caller's listing, so a choice already in place is answered without opening an
  // edit, even while another one holds the lock file.
  if (includes_match(current, apply_scope(state_of(current), scope, chosen->file))) return {};

  auto edit = global_rules::open_edit(config, CommandError(ErrorKind::repoBusy));
  if (!edit) return std::unexpected(std::move(edit.error()));
  if (auto st = edit_copy(*edit, context, scope, chosen->file, extra); !st) {
    edit->abandon();
    return st;
  }
  return edit->finish();
}

Status write_repo_includes(const fs::path& repo, const RepoScope& scope, const std::optional<std::string>& file,
                           const std::vector<profiles::Profile>& profiles, const cli::EnvVars& extra) {
  IdentityContext context = resolve_profile_paths(repo, profiles, extra);
  // Checked before git is asked for anything, so an unknown profile is refused first.
  // write_repo_includes_in repeats the check for callers that come with their own listing.
  if (auto chosen = check_choice(context, scope, file); !chosen) return std::unexpected(std::move(chosen.error()));
  auto config = git_common_dir(repo, extra);
  if (!config) return std::unexpected(std::move(config.error()));
  auto listing = read_config_file(*config, extra);
  if (!listing) return std::unexpected(std::move(listing.error()));
  return write_repo_includes_in(context, *config, *listing, scope, file, extra);
}

}  // namespace vorn::git::identity
