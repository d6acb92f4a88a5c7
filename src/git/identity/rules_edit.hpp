#pragma once
// Writing the global rules: the known rules (folder, branch, remote) are managed as
// one list, removed and appended at the end of the global configuration when they
// change; other conditional includes are never removed.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "git/identity/global_rules.hpp"

namespace vorn::git::global_rules {

// The key of a known rule's include: "includeif.<folder, branch or remote condition>.path".
bool is_managed_include_key(std::string_view key);

// The includeIf sections of the text whose condition is in the list and that hold
// nothing but blank and comment lines: their line index and condition, in line order.
std::vector<std::pair<std::size_t, std::string>> empty_rule_sections(std::string_view text,
                                                                     const std::vector<std::string>& conditions);

// The whole edit of set_global_rules on the global configuration, through its lock
// copy: the default include and the rules as requested, or nothing at all.
Status write_rules(const std::optional<std::string>& default_file, const std::vector<GlobalRule>& rules, bool consent,
                   const std::vector<std::string>& profile_files);

}  // namespace vorn::git::global_rules
