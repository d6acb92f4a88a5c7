#pragma once
// Git's configuration through git itself as the identity features use it
// (reading and writing one file with "config -f", the home folder and the
// path rules by which the program agrees with git about which file an include names,
// and the summary of the user's global configuration).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "git/run/cli.hpp"
#include "git/identity/global_rules.hpp"

namespace vorn::git::identity {

// One record of "config -z --list": key as git prints it (section and variable in
// lower case, subsection as written), value as text (invalid UTF-8 replaced).
struct ConfigEntry {
  std::string key;
  std::string value;
  bool operator==(const ConfigEntry&) const = default;
};
// The records in file order; repeated keys are kept.
using ConfigListing = std::vector<ConfigEntry>;
// Key to value; the later of repeated keys wins.
using ConfigMap = std::map<std::string, std::string>;

// The AI tool a repository or profile uses.
enum class AiChoice : unsigned char { claude, copilot, none };
std::string_view ai_choice_name(AiChoice choice);
// "claude", "copilot" or "none" exactly; anything else is none.
std::optional<AiChoice> parse_ai_choice(std::string_view text);

// What the global configuration does with profiles, from its own entries only.
struct GlobalConfig {
  std::optional<std::string> default_profile;  // JSON "default"
  std::vector<global_rules::GlobalRule> rules;
  std::vector<std::string> includes;
  bool setsUser = false;
  bool operator==(const GlobalConfig&) const = default;
};
void to_json(nlohmann::ordered_json& j, const GlobalConfig& global);

// The summary together with the folder of the global configuration file (none when
// GIT_CONFIG_GLOBAL switches the global configuration off).
struct GlobalConfigAt {
  GlobalConfig global;
  std::optional<std::filesystem::path> folder;
};

// The home folder with the extra environment consulted first: a name present there
// decides (an empty value counts as unset), otherwise the process environment. HOME,
// else the home folder of the user's entry in the password database, as
// paths::home_dir() finds it.
std::optional<std::filesystem::path> home_dir(const cli::EnvVars& extra);

// Existing paths in their canonical form; a missing file in an existing folder as the
// folder's canonical form joined with its name; anything else unchanged. Only compare
// results of this with each other.
std::filesystem::path canonical_path(const std::filesystem::path& path);

// "~" alone and "~/rest" against the home folder (kept as written without one), then
// joined onto `base` when still relative. Nothing is looked up on disk.
std::filesystem::path resolve_config_path(std::string_view text, const std::optional<std::filesystem::path>& home,
                                          const std::optional<std::filesystem::path>& base);

// Byte-equal, or equal component by component once both are resolved as above.
bool same_config_path(std::string_view a, std::string_view b, const std::optional<std::filesystem::path>& home,
                      const std::filesystem::path& folder);

// A stored path expanded as git expands an include: "~" forms against the home (none
// without one), absolute texts canonical, relative texts against the folder of
// `relative_to` (itself taken against `base` when relative). A relative text without
// `relative_to` gives none: stored profile paths are absolute or home-relative.
std::optional<std::filesystem::path> expand_home(const std::optional<std::filesystem::path>& home,
                                                 const std::filesystem::path& base, std::string_view text,
                                                 const std::optional<std::filesystem::path>& relative_to);

// Parses git's "-z" listing: NUL-ended records, key up to the first line feed.
ConfigListing parse_config_listing(std::string_view bytes);

// git config -f <file> -z --list, run in the file's folder. Include entries are not
// followed. A missing or malformed file is the runner's error.
Result<ConfigListing> read_config_file(const std::filesystem::path& file, const cli::EnvVars& extra = {});

// The same listing as a map.
Result<ConfigMap> config_map(const std::filesystem::path& file);

// "commit.gpgsign" as git reads a boolean: none when unset; the refusal
// signingKeyInvalid when git rejects the value.
Result<std::optional<bool>> read_gpgsign(const std::filesystem::path& file);

// git config -f <file> <args...>; exit 0 or 5 (unsetting an absent key) succeed.
// Other exits go through cli::failure_error (repoBusy for a locked file).
Status write_config_file(const std::filesystem::path& file, const cli::Args& args, const cli::EnvVars& extra = {});

// Locates the global configuration the way git picks the file it writes to and
// summarises it. Fails with io "the home directory is unknown" without a home folder,
// or with git's error for a file git cannot read. GIT_CONFIG_GLOBAL set but empty
// gives an empty summary and no folder.
Result<GlobalConfigAt> global_config_path(const std::vector<std::string>& profile_files);

// One pass over the listing: plain includes, includeIf rules, whether it sets the
// user, and the default (the first entry, when it includes a listed profile).
GlobalConfig summarize_global(const ConfigListing& listing, const std::filesystem::path& folder,
                              const std::vector<std::string>& profile_files,
                              const std::optional<std::filesystem::path>& home);

// A name or e-mail for a commit: no character below U+0020, none of U+007F to U+009F,
// no "<" or ">"; Unicode white space trimmed; then 1 to max_chars characters. The
// trimmed text, or the refusal `identityInvalid`.
Result<std::string> check_ident_text(std::string_view value, std::size_t max_chars);

// The condition of an includeIf section header line, or none for any other line.
std::optional<std::string> parse_include_if_header(std::string_view line);

}  // namespace vorn::git::identity
