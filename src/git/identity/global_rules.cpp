#include "git/identity/global_rules.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

namespace vorn::git::global_rules {
namespace {

struct KindInfo {
  ConditionKind kind;
  std::string_view name;
  std::string_view field;   // JSON field of the variant, empty for default
  std::string_view prefix;  // condition text prefix of the known kinds
};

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
    if (text.starts_with(prefix)) return {kind, std::string(text.substr(prefix.size()))};
  }
  return {ConditionKind::other, std::string(text)};
}

std::string include_if_header(std::string_view condition) {
  std::string out = "[includeIf \"";
  for (char c : condition) {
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
  to_json(j["condition"], rule.condition);
  j["file"] = rule.file;
}

std::expected<RuleCondition, std::string> condition_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(std::string("invalid type: expected an object"));
  auto tag = value.find("kind");
  if (tag == value.end()) return std::unexpected(std::string("missing field `kind`"));
  if (!tag->is_string()) return std::unexpected(std::string("invalid type for `kind`: expected a string"));
  const std::string& name = tag->get_ref<const std::string&>();
  for (const KindInfo& k : kinds) {
    if (k.name != name) continue;
    RuleCondition out{k.kind, {}};
    if (k.field.empty()) return out;
    auto field = value.find(std::string(k.field));
    if (field == value.end()) return std::unexpected("missing field `" + std::string(k.field) + "`");
    if (!field->is_string())
      return std::unexpected("invalid type for `" + std::string(k.field) + "`: expected a string");
    out.value = field->get<std::string>();
    return out;
  }
  return std::unexpected(std::string(unknown_kind_text));
}

std::expected<GlobalRule, std::string> rule_from_json(const nlohmann::json& value) {
  const nlohmann::json* condition = nullptr;
  const nlohmann::json* file = nullptr;
  if (value.is_array()) {
    if (value.size() != 2) return std::unexpected(std::string("invalid length: expected 2 elements"));
    condition = &value[0];
    file = &value[1];
  } else if (value.is_object()) {
    auto c = value.find("condition");
    if (c == value.end()) return std::unexpected(std::string("missing field `condition`"));
    auto f = value.find("file");
    if (f == value.end()) return std::unexpected(std::string("missing field `file`"));
    condition = &*c;
    file = &*f;
  } else {
    return std::unexpected(std::string("invalid type: expected a rule object or array"));
  }
  auto parsed = condition_from_json(*condition);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!file->is_string()) return std::unexpected(std::string("invalid type for `file`: expected a string"));
  return GlobalRule{std::move(*parsed), file->get<std::string>()};
}

}  // namespace vorn::git::global_rules
