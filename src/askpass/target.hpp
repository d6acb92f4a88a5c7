#pragma once
// What the user interface shows with a network run's prompts: the operation the
// user started, on a repository or for a clone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace vorn::askpass {

enum class RepoOp : std::uint8_t { fetch, push, pushTag, deleteRemoteBranch, deleteRemoteTag, clone };
std::string_view repo_op_name(RepoOp op);

struct CloneTarget {
  std::uint32_t id = 0;
  std::string name;
  bool operator==(const CloneTarget&) const = default;
};

struct RepoTarget {
  std::string path;
  RepoOp op = RepoOp::fetch;
  bool operator==(const RepoTarget&) const = default;
};

// clone {id, name}, repo {path, op} or none; a run with none shows no prompts.
struct PromptTarget {
  std::variant<std::monostate, CloneTarget, RepoTarget> value;

  static PromptTarget none() { return {}; }
  static PromptTarget clone(std::uint32_t id, std::string name) { return {CloneTarget{id, std::move(name)}}; }
  static PromptTarget repo(std::string path, RepoOp op) { return {RepoTarget{std::move(path), op}}; }
  bool is_none() const { return std::holds_alternative<std::monostate>(value); }
  // The repository folder of a repo target.
  std::optional<std::string> repo_folder() const;
  bool operator==(const PromptTarget&) const = default;
};

// {"clone":{"id":..,"name":..}} or {"repo":{"path":..,"op":..}}; null for none.
void to_json(nlohmann::ordered_json& j, const PromptTarget& target);

}  // namespace vorn::askpass
