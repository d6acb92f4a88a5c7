#pragma once
// Repository groups: named, coloured, nestable; a top-level group may name an
// identity profile file that every repository below it uses.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorn::settings {

enum class NamedGroupColor : std::uint8_t { secondary, emphasised, plavenStack, plavenVacation, plavenBillable };
inline constexpr int named_group_color_count = 5;
std::string_view group_color_name(NamedGroupColor color);

// A named colour or a hue (valid hues are 0..359; larger ones are repaired on load).
struct GroupColor {
  bool is_hue = false;
  NamedGroupColor named = NamedGroupColor::secondary;
  std::uint16_t hue = 0;
  static GroupColor of_name(NamedGroupColor n) { return {false, n, 0}; }
  static GroupColor of_hue(std::uint16_t h) { return {true, NamedGroupColor::secondary, h}; }
  bool operator==(const GroupColor& o) const {
    return is_hue == o.is_hue && (is_hue ? hue == o.hue : named == o.named);
  }
};

struct RepoGroup {
  std::string id;
  std::string name;
  std::optional<GroupColor> color;   // none on a subgroup: it inherits one
  std::optional<std::string> parent;  // id of the enclosing group; none at top level
  std::vector<std::string> repos;     // work-tree paths as given, not normalised
  std::optional<std::string> profile;
  bool operator==(const RepoGroup&) const = default;
};

inline constexpr std::string_view group_color_error = "data did not match any variant of untagged enum GroupColor";

// Reads one group record (an object, or an array of the values in field order).
// Repeated keys are refused by the text reader before this runs.
std::expected<RepoGroup, std::string> read_group(const nlohmann::json& value);
nlohmann::ordered_json write_group(const RepoGroup& group);

// Restores the load-time invariants, with a warning per repair.
void repair_groups(std::vector<RepoGroup>& groups);
// Drops a subgroup's colour where it equals the colour it inherits.
void clear_inherited_colors(std::vector<RepoGroup>& groups);
// Each grouped repository (as spelled in its group) to the profile of its
// top-level group; repositories in `excluded` (by comparison key) and those
// without a profile are absent.
std::map<std::string, std::string> group_profiles(const std::vector<RepoGroup>& groups,
                                                  const std::vector<std::string>& excluded);

}  // namespace vorn::settings
