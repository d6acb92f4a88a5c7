#pragma once
// Identity profiles: git configuration files that each hold one identity. The
// record, how a file's keys become its fields, reading one file (with a process-wide
// cache of parsed files), the consistent spelling of the files the global
// configuration names, and loading every profile.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/identity/identity.hpp"

namespace vorn::settings {
class Store;
}

namespace vorn::profiles {

enum class SigningFormat : unsigned char { openpgp, ssh };
std::string_view signing_format_name(SigningFormat format);

// Commit signing of a profile.
struct Signing {
  SigningFormat format = SigningFormat::openpgp;
  std::string key;
  bool signCommits = false;
  bool operator==(const Signing&) const = default;
};
// {"format", "key", "signCommits"}
void to_json(nlohmann::ordered_json& j, const Signing& signing);

struct Profile {
  std::string file;  // as listed (profileFiles or the global configuration), not expanded
  std::string name;  // "vorn.name", else fallback_name() of the file
  std::optional<std::string> userName;
  std::optional<std::string> email;
  std::optional<Signing> signing;  // present exactly when "user.signingkey" has a value
  std::optional<std::string> github;
  std::optional<git::identity::AiChoice> ai;
  bool missing = false;  // the file could not be read as a profile
  bool operator==(const Profile&) const = default;
};
// {"file", "name", "userName", "email", "signing", "github", "ai", "missing"}
void to_json(nlohmann::ordered_json& j, const Profile& profile);

// Every profile: the registered files in list order, then the other files the global
// configuration includes (default, includes, rules), each file once. Fails only when
// the global configuration cannot be located or read.
Result<std::vector<Profile>> load_all(const std::vector<std::string>& profile_files);

// The profiles when `enabled`, read under the settings lock from "settings.json"'s
// profile files; an empty list, with nothing touched, otherwise.
Result<std::vector<Profile>> load_if_enabled(settings::Store& store, bool enabled);

// The profile file a commit names, as `listed` (load_if_enabled) holds it: none without
// a name, and `profileFileMissing` when the name matches no listed profile or a missing
// one.
Result<std::optional<std::string>> commit_profile_file(const std::vector<Profile>& listed,
                                                       const std::optional<std::string>& profile);

// Reads the candidate files of the registered list and the (respelled) global summary.
std::vector<Profile> read_files(const std::vector<std::string>& profile_files, const git::identity::GlobalConfig& global,
                                const std::optional<std::filesystem::path>& home,
                                const std::optional<std::filesystem::path>& folder);

// The summary with every file text spelled one way per file: relative texts made
// absolute against the folder, and a later spelling of an earlier file replaced by the
// earlier text. Applying it twice changes nothing more.
git::identity::GlobalConfig canonical_global_texts(const git::identity::GlobalConfig& global,
                                                   const std::optional<std::filesystem::path>& home,
                                                   const std::optional<std::filesystem::path>& folder);

// One profile as listed; never fails (an unreadable file gives a missing profile).
Profile read_profile(std::string_view file, const std::optional<std::filesystem::path>& home);

// The parsed file through the cache; its file field is the path as text.
Result<Profile> read_values(const std::filesystem::path& path);

// The parsed file, bypassing the cache.
Result<Profile> parse_profile_file(const std::filesystem::path& path);

// The name a file gives a profile without "vorn.name": ".gitconfig-work" -> "work",
// ".work" -> "work".
std::string fallback_name(const std::filesystem::path& path);

// Drops the cache entry of the path, if any.
void forget_cached(const std::filesystem::path& path);

// Whether two profile paths name the same file: byte-equal, or equal once "~" forms
// are expanded against `home` and both are resolved through the file system (links
// followed; a missing file by its folder). Never fails.
bool same_file(std::string_view a, std::string_view b, const std::optional<std::filesystem::path>& home);

// A missing profile for the text as listed.
Profile missing_profile(std::string_view file);

namespace testing {
// The number of cached entries, and whether a path has one.
std::size_t cached_count();
bool is_cached(const std::filesystem::path& path);
// Stores an entry the way a read does (a full cache is emptied first).
void remember(const std::filesystem::path& path, const Profile& profile);
}  // namespace testing

}  // namespace vorn::profiles
