/*
 * Translates include conditions between records, the text inside an includeIf header, and JSON.
 * The kinds table supplies the names, JSON fields and prefixes for both directions, so a condition
 * written by condition_text and read by parse_condition, or sent through to_json and
 * condition_from_json, uses the same words each way. The JSON readers report bad input as a
 * failure text; nothing here touches a file or keeps state between calls.
 */
#include "git/identity/global_rules.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"

namespace vorn::git::global_rules {
namespace {

struct KindInfo {
  ConditionKind kind;
  std::string_view name;
  std::string_view field;   // JSON field of the variant, empty for default
  std::string_view prefix;  // condition text prefix of the known kinds
};

// Rows must stand in the enum's order, because info() uses the enum value as the index.
constexpr std::array<KindInfo, 5> kinds = {{
    {ConditionKind::default_, "default", "", ""},
    {ConditionKind::folder, "folder", "pattern", "gitdir:"},
    {ConditionKind::branch, "branch", "pattern", "onbranch:"},
    {ConditionKind::remote, "remote", "pattern", "hasconfig:remote.*.url:"},
    {ConditionKind::other, "other", "raw", ""},
}};

const KindInfo& info(ConditionKind kind) { return kinds[std::size_t(kind)]; }

constexpr std::string_view unknown_kind_text =
    "unknown variant, expected one of `default`, `folder`, `branch`, `remote`, `other`";

}  // namespace

std::string_view condition_kind_name(ConditionKind kind) { return info(kind).name; }

std::optional<std::string> condition_text(const RuleCondition& condition) {
  switch (condition.kind) {
    case ConditionKind::default_:
      return std::nullopt;
    case ConditionKind::other:
      return condition.value;
    default:
      return std::string(info(condition.kind).prefix) + condition.value;
  }
}

RuleCondition parse_condition(std::string_view text) {
  for (ConditionKind kind : {ConditionKind::folder, ConditionKind::branch, ConditionKind::remote}) {
    std::string_view prefix = info(kind).prefix;
    // The prefix is cut off: "onbranch:main" gives branch with "main". "gitdir/i:~/w/" matches no
    // prefix and becomes other with its whole text, so condition_text returns it unchanged.
    if (text.starts_with(prefix)) return {kind, std::string(text.substr(prefix.size()))};
  }
  return {ConditionKind::other, std::string(text)};
}

std::string include_if_header(std::string_view condition) {
  std::string out = "[includeIf \"";
  for (char c : condition) {
    // An unescaped quote would end the condition early; a"b is written as a\"b.
    // identity::parse_include_if_header undoes this.
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out += "\"]";
  return out;
}

void to_json(nlohmann::ordered_json& j, const RuleCondition& condition) {
  const KindInfo& k = info(condition.kind);
  j = nlohmann::ordered_json::object();
  j["kind"] = k.name;
  if (!k.field.empty()) j[std::string(k.field)] = condition.value;
}

void to_json(nlohmann::ordered_json& j, const GlobalRule& rule) {
  j = nlohmann::ordered_json::object();
  // Writing through j["condition"] first creates the member, which fixes its place before "file"
  // in the ordered object.
  to_json(j["condition"], rule.condition);
  j["file"] = rule.file;
}

std::expected<RuleCondition, std::string> condition_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(fields::not_a("an object"));
  auto tag = fields::string(value, "kind");
  if (!tag) return std::unexpected(std::move(tag.error()));
  const std::string& name = *tag;
  for (const KindInfo& k : kinds) {
    if (k.name != name) continue;
    RuleCondition out{k.kind, {}};
    // Default needs no further member, so a "pattern" beside it is ignored.
    if (k.field.empty()) return out;
    auto field = fields::string(value, k.field);
    if (!field) return std::unexpected(std::move(field.error()));
    out.value = std::move(*field);
    return out;
  }
  return std::unexpected(std::string(unknown_kind_text));
}

std::expected<GlobalRule, std::string> rule_from_json(const nlohmann::json& value) {
  auto f = fields::Record::read(value, {"condition", "file"}, "a rule object or array",
                                fields::Form::object_or_array_uncounted);
  if (!f) return std::unexpected(std::move(f.error()));
  // Positions follow the name list above: 0 is condition, 1 is file.
  auto parsed = condition_from_json(f->at(0));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto file = f->string(1);
  if (!file) return std::unexpected(std::move(file.error()));
  return GlobalRule{std::move(*parsed), std::move(*file)};
}

}  // namespace vorn::git::global_rules
