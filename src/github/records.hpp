#pragma once
// GitHub's REST answers, read into records that carry only the fields the program
// uses, and the repository row the user interface receives and the saved lists keep.
//
// Every record ignores keys it does not name. Optional texts and numbers accept null
// or a missing key as none; a flag accepts only true or false (missing is false); an
// unsigned number must be a whole non-negative JSON integer. Anything else fails the
// whole reply, as does a key repeated in one object (the strict reader's rule).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorn::github {

struct RawOwner {
  std::optional<std::string> login;
  std::optional<std::uint64_t> id;
};

struct RawRepo {
  std::optional<std::string> full_name;
  std::optional<std::string> clone_url;
  bool private_ = false;
  bool fork = false;
  bool archived = false;
  std::optional<std::string> pushed_at;
  std::optional<std::string> description;
  std::optional<RawOwner> owner;
  std::optional<std::uint64_t> size;
};

struct RawOrg {
  std::optional<std::uint64_t> id;
  std::optional<std::string> login;
};

struct RawParent {
  std::string full_name;
  std::string clone_url;
  std::string ssh_url;
};

struct RawFork {
  bool fork = false;
  std::optional<RawParent> parent;
};

// One row of the repository list.
struct GithubRepo {
  std::string fullName;
  std::string cloneUrl;
  bool private_ = false;
  bool fork = false;
  bool archived = false;
  std::optional<std::int64_t> pushed;
  std::optional<std::string> description;
  std::string owner;
  std::uint64_t ownerId = 0;
  std::uint64_t sizeKb = 0;
  bool operator==(const GithubRepo&) const = default;
};

// The decoders take the text of a whole reply body; none of them says why it failed.
inline constexpr std::size_t max_reply_depth = 128;
std::optional<std::vector<RawRepo>> decode_repos(std::string_view body);
std::optional<std::vector<RawOrg>> decode_orgs(std::string_view body);
std::optional<RawFork> decode_fork(std::string_view body);

// The row of a repository entry, or none when it lacks a full name or a clone URL.
std::optional<GithubRepo> to_row(const RawRepo& raw);

// The row's ten keys, always present, in their fixed order.
nlohmann::ordered_json row_json(const GithubRepo& row);

}  // namespace vorn::github
