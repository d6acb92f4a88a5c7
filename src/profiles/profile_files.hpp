#pragma once
// What a profile file holds and how one comes into being: the display name's rule,
// the file name derived from it, creating the file in the home folder, writing a
// profile's fields key by key with git's "config -f", and listing a file among the
// settings' profiles.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/identity/identity.hpp"
#include "profiles/profiles.hpp"

namespace vorn::settings {
struct Settings;
}

namespace vorn::profiles {

// The profile as the user interface edits it; every field but the name may be null.
struct ProfileFields {
  std::string name;
  std::optional<std::string> userName;
  std::optional<std::string> email;
  std::optional<Signing> signing;
  std::optional<std::string> github;
  std::optional<git::identity::AiChoice> ai;
};
// A missing "name", or an "ai" other than null, "claude", "copilot" or "none", throws
// the reader's error.
void from_json(const nlohmann::json& j, ProfileFields& out);

// The trimmed display name, or nameEmpty, nameTooLong (over 64 characters) or
// nameControlChar.
Result<std::string> check_name(std::string_view name);

// ".gitconfig-" and the slug of the trimmed name; nameEmpty when the name has no
// letter or digit.
Result<std::string> file_name(std::string_view trimmed);

// A new, empty file for the display name in the home folder, created only when no
// file of that name exists (profileFileExists otherwise). Nothing exists on failure.
Result<std::filesystem::path> create_file(const std::filesystem::path& home, std::string_view name);

// What one write of a key needs: the file's values before the operation.
struct WriteContext {
  git::identity::ConfigMap current;
  std::filesystem::path file;
};

// Sets the key (or unsets it, for none) unless the file already holds that.
Status set_key(const WriteContext& context, const std::string& key, const std::optional<std::string>& value);

// Checks the fields, then writes the keys whose values change. Earlier keys stay
// written when a later one fails. The file is created by git's first write.
Status write_contents(const std::filesystem::path& file, const ProfileFields& fields);

// Lists the path in the document's profile files unless a listed path names the same
// file: includeValueInvalid, pathNotAbsolute or tooManyProfiles otherwise.
Status register_file(settings::Settings& settings, const std::string& path);

// The checks of a profile path as text: not blank, no control character
// (includeValueInvalid), absolute or under "~/" (pathNotAbsolute).
Status check_profile_path(std::string_view path);

inline constexpr std::size_t max_profiles = 16;

}  // namespace vorn::profiles
