#pragma once
// Global rules: conditional includes of the user's global git configuration that
// pick a profile file by folder, branch or remote. The records, their JSON form and
// the mapping between a condition and its text in the configuration.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vorn::git::global_rules {

// "default" is the unconditional include at the top of the global configuration;
// it is never written as, nor read from, a conditional include.
enum class ConditionKind : unsigned char { default_, folder, branch, remote, other };

std::string_view condition_kind_name(ConditionKind kind);

struct RuleCondition {
  ConditionKind kind = ConditionKind::default_;
  // The pattern of folder, branch and remote; the raw text of other; empty for default.
  std::string value;
  bool operator==(const RuleCondition&) const = default;
};

struct GlobalRule {
  RuleCondition condition;
  std::string file;  // the profile file as the user gave it ("~/" allowed)
  bool operator==(const GlobalRule&) const = default;
};

// The text between the quotes of an includeIf header; none for default.
std::optional<std::string> condition_text(const RuleCondition& condition);

// Classifies a condition text by its exact, case-sensitive prefix; never default.
RuleCondition parse_condition(std::string_view text);

// The header line of a rule without its line ending: [includeIf "<escaped condition>"].
std::string include_if_header(std::string_view condition);

// {"kind": ..., "pattern"|"raw": ...}; default has "kind" alone.
void to_json(nlohmann::ordered_json& j, const RuleCondition& condition);
// {"condition": ..., "file": ...}
void to_json(nlohmann::ordered_json& j, const GlobalRule& rule);

// Reads a condition object (its "kind" anywhere in it); the failure text says why.
std::expected<RuleCondition, std::string> condition_from_json(const nlohmann::json& value);
// Reads a rule from an object or from a two-element array in field order.
std::expected<GlobalRule, std::string> rule_from_json(const nlohmann::json& value);

}  // namespace vorn::git::global_rules
