/*
 * Replaces the known rules in the user's global git configuration and adds missing conditional
 * includes of other kinds. write_rules checks the requested values, opens a lock copy and hands it
 * to edit_rules, then finishes the edit on success or abandons it on failure. edit_rules sets the
 * default include first, compares the rules in the copy with the request, lets git unset the old
 * entries and appends the new sections as text. It then reads the copy back through git, so known
 * rules that came out differently stop the edit before it is finished.
 */
#include "git/identity/rules_edit.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "git/identity/global_edit.hpp"
#include "git/identity/identity.hpp"

namespace vorn::git::global_rules {

namespace {

constexpr std::string_view rule_prefix = "includeif.";
constexpr std::string_view rule_suffix = ".path";

bool is_known(ConditionKind kind) {
  return kind == ConditionKind::folder || kind == ConditionKind::branch || kind == ConditionKind::remote;
}

bool is_rule_key(std::string_view key) {
  // The length test keeps prefix and suffix from sharing a dot: "includeif.path" passes the other
  // two tests with 14 characters, but 10 + 5 = 15 are needed.
  return key.size() >= rule_prefix.size() + rule_suffix.size() && key.starts_with(rule_prefix) &&
         key.ends_with(rule_suffix);
}

Status check_value(std::string_view value) {
  if (text::trim(value).empty() || text::has_control_char(value))
    return std::unexpected(CommandError::refused(ErrorCode::includeValueInvalid));
  return {};
}

std::vector<GlobalRule> known_of(const std::vector<GlobalRule>& rules) {
  std::vector<GlobalRule> out;
  for (const GlobalRule& r : rules)
    if (is_known(r.condition.kind)) out.push_back(r);
  return out;
}

bool same_known(const std::vector<GlobalRule>& a, const std::vector<GlobalRule>& b, const IncludeContext& context) {
  // Compared position by position, because git applies includes in file order and a later one can
  // override an earlier one. The same two rules in swapped order therefore count as a change.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].condition != b[i].condition || !same_include(a[i].file, b[i].file, context)) return false;
  return true;
}

bool holds_other(const std::vector<GlobalRule>& rules, const GlobalRule& other, const IncludeContext& context) {
  return std::any_of(rules.begin(), rules.end(), [&](const GlobalRule& r) {
    return r.condition == other.condition && same_include(r.file, other.file, context);
  });
}

Result<std::vector<GlobalRule>> rules_of(const GlobalConfigEdit& edit, const IncludeContext& context,
                                         identity::ConfigListing* listing = nullptr) {
  auto entries = identity::read_config_file(edit.lock);
  if (!entries) return std::unexpected(std::move(entries.error()));
  auto summary = identity::summarize_global(*entries, context.folder, context.profile_files, context.home);
  // The listing is moved out only after the summary has been made from it.
  if (listing) *listing = std::move(*entries);
  return std::move(summary.rules);
}

// Known rules are appended at the end; nothing that git reads as an include may
// stand below the first of them.
Status check_order(const identity::ConfigListing& entries) {
  // Removing and appending would carry the known rules past an include that now stands below them,
  // and so change which setting wins. A folder rule followed by an include.path is refused; the
  // same two entries the other way round pass, and so does a listing without known rules.
  auto first = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return is_managed_include_key(e.key); });
  for (auto it = first; it != entries.end(); ++it) {
    if (it->key == "include.path" || (is_rule_key(it->key) && !is_managed_include_key(it->key)))
      return std::unexpected(CommandError::refused(ErrorCode::globalRuleOrderBlocked));
  }
  return {};
}

// The text after the removals without the headers the removals emptied; sections
// that were empty before stay.
std::string clean_up(std::string_view before, std::string_view after, const std::vector<std::string>& removed) {
  auto empty_before = empty_rule_sections(before, removed);
  auto empty_after = empty_rule_sections(after, removed);
  auto lines = split_lines(after);
  std::vector<bool> dropped(lines.size(), false);
  for (const std::string& condition : removed) {
    // Counted per condition, so that as many empty sections stay as there were before. With one
    // empty section before and three after, the first in line order uses up the count and the
    // other two lose their header line; comments below a dropped header stay.
    auto count = std::count_if(empty_before.begin(), empty_before.end(), [&](const auto& s) { return s.second == condition; });
    for (const auto& [line, c] : empty_after) {
      if (c != condition) continue;
      if (count > 0)
        --count;
      else
        dropped[line] = true;
    }
  }
  // When the file began with a byte order mark directly followed by a removed header, git's
  // removal can leave a first line of only the mark and white space. That line is dropped too.
  if (!lines.empty() && before.starts_with(byte_order_mark)) {
    auto first_before = split_lines(before).front().substr(byte_order_mark.size());
    auto condition = identity::parse_include_if_header(first_before);
    bool removed_first = condition && std::find(removed.begin(), removed.end(), *condition) != removed.end();
    std::string_view first_after = lines.front();
    bool bare_mark = first_after.starts_with(byte_order_mark) &&
                     std::all_of(first_after.begin() + byte_order_mark.size(), first_after.end(),
                                 [](char c) { return text::is_ascii_space(c); });
    if (removed_first && bare_mark) dropped[0] = true;
  }
  std::string out;
  // The mark is part of the first line, so dropping that line would lose it; it is put back here.
  if (!lines.empty() && dropped[0] && after.starts_with(byte_order_mark)) out += byte_order_mark;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!dropped[i]) out += lines[i];
  return out;
}

Status edit_rules(const GlobalConfigEdit& edit, const std::optional<std::string>& default_file,
                  const std::vector<GlobalRule>& rules, const IncludeContext& context) {
  // Runs before the rules are read, so that the listing used below already holds the requested
  // default include.
  if (auto st = set_default_include(edit, default_file, context); !st) return st;
  identity::ConfigListing entries;
  auto present = rules_of(edit, context, &entries);
  if (!present) return std::unexpected(std::move(present.error()));
  const std::vector<GlobalRule> requested_known = known_of(rules);
  const bool changed = !same_known(known_of(*present), requested_known, context);
  std::vector<std::string> removals;
  if (!changed) {
    // With the known rules unchanged, only a rule of another kind that the file lacks still needs
    // writing. If none is missing, the copy stays as set_default_include left it.
    bool all_there = std::all_of(rules.begin(), rules.end(), [&](const GlobalRule& r) {
      return r.condition.kind != ConditionKind::other || holds_other(*present, r, context);
    });
    if (all_there) return {};
  } else {
    // A request without known rules only removes, so nothing can move below another include and
    // the order does not matter.
    if (!requested_known.empty())
      if (auto st = check_order(entries); !st) return st;
    for (const GlobalRule& r : known_of(*present)) {
      // One --unset-all clears every path under a condition, so two rules sharing a condition need
      // a single removal.
      std::string condition = *condition_text(r.condition);
      if (std::find(removals.begin(), removals.end(), condition) == removals.end()) removals.push_back(condition);
    }
  }

  // Read before git removes anything: clean_up needs this text to tell sections that were already
  // empty from those emptied now.
  auto before = read_copy(edit);
  if (!before) return std::unexpected(std::move(before.error()));
  for (const std::string& condition : removals) {
    auto st = identity::write_config_file(edit.lock, {"--unset-all", "--", std::string(rule_prefix) + condition + ".path"});
    if (!st) return st;
  }
  auto after = read_copy(edit);
  if (!after) return std::unexpected(std::move(after.error()));
  std::string out = changed ? clean_up(*before, *after, removals) : *after;
  const std::string eol(line_ending(out));
  // Without a final line ending the first appended header would run on in the file's last line.
  if (!out.empty() && out.back() != '\n') out += eol;
  // The default was handled by set_default_include. Other conditional includes are added only when
  // absent, and known rules only when their list changed, since only then were the old ones
  // removed. A present folder rule requested together with a new include of another kind thus
  // appends just the latter.
  for (const GlobalRule& r : rules) {
    if (r.condition.kind == ConditionKind::default_) continue;
    if (r.condition.kind == ConditionKind::other && holds_other(*present, r, context)) continue;
    if (is_known(r.condition.kind) && !changed) continue;
    out += include_if_header(*condition_text(r.condition)) + eol;
    out += "\tpath = " + identity::quote_value(r.file) + eol;
  }
  if (auto st = write_copy(edit, out); !st) return st;
  // Git itself reads the copy again, which shows whether the appended text means what was asked.
  // An error here makes write_rules abandon the edit.
  auto written = rules_of(edit, context);
  if (!written) return std::unexpected(std::move(written.error()));
  if (!same_known(known_of(*written), requested_known, context))
    return std::unexpected(CommandError::io("the global git config edit could not be checked, nothing was changed"));
  return {};
}

}  // namespace

bool is_managed_include_key(std::string_view key) {
  if (!is_rule_key(key)) return false;
  auto condition = key.substr(rule_prefix.size(), key.size() - rule_prefix.size() - rule_suffix.size());
  return is_known(parse_condition(condition).kind);
}

std::vector<std::pair<std::size_t, std::string>> empty_rule_sections(std::string_view text,
                                                                     const std::vector<std::string>& conditions) {
  auto lines = split_lines(text);
  std::vector<std::pair<std::size_t, std::string>> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // The mark would hide a header on the first line from the parser.
    if (i == 0 && line.starts_with(byte_order_mark)) line.remove_prefix(byte_order_mark.size());
    auto condition = identity::parse_include_if_header(line);
    if (!condition || std::find(conditions.begin(), conditions.end(), *condition) == conditions.end()) continue;
    bool empty = true;
    // The scan ends at the next line starting with "[", at the end of the text or at the first
    // line with other content. A header followed by "# note" and "[user]" is empty; one followed
    // by "path = x" is not.
    for (std::size_t k = i + 1; k < lines.size() && empty; ++k) {
      std::string_view t = lines[k];
      while (!t.empty() && text::is_ascii_space(t.front())) t.remove_prefix(1);
      if (!t.empty() && t.front() == '[') break;
      empty = t.empty() || t.front() == '#' || t.front() == ';';
    }
    if (empty) out.emplace_back(i, std::move(*condition));
  }
  return out;
}

Status write_rules(const std::optional<std::string>& default_file, const std::vector<GlobalRule>& rules, bool consent,
                   const std::vector<std::string>& profile_files) {
  auto located = locate_for_edit(consent);
  if (!located) return std::unexpected(std::move(located.error()));
  // The values are checked before open_edit, so a refused request never opens an edit.
  if (default_file)
    if (auto st = check_value(*default_file); !st) return st;
  for (const GlobalRule& r : rules) {
    if (auto st = check_value(r.file); !st) return st;
    if (r.condition.kind != ConditionKind::default_)
      if (auto st = check_value(r.condition.value); !st) return st;
  }
  IncludeContext context = include_context(*located, profile_files);
  auto edit = open_edit(located->config);
  if (!edit) return std::unexpected(std::move(edit.error()));
  if (auto st = edit_rules(*edit, default_file, rules, context); !st) {
    edit->abandon();
    return st;
  }
  return edit->finish();
}

}  // namespace vorn::git::global_rules
