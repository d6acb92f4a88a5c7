#pragma once
// Reading and changing "settings.json" for the settings commands: the document,
// the preferences, the seen version, and the open tabs and aliases. Each takes the
// store's lock, re-reads the file and, for a change, writes it back before the lock
// is released.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "settings/document.hpp"
#include "settings/store.hpp"

namespace vorn::avatar {
class AvatarsState;
}

namespace vorn::settings {

// How a custom editor's program is started. Every usable program here is started
// directly (binaries and "#!" scripts alike); `batchScript` is the form a
// platform with command-interpreter scripts would add.
struct EditorProgram {
  enum class Kind : std::uint8_t { direct, batchScript };
  Kind kind = Kind::direct;
  std::string program;  // the checked path text, unchanged
};

// The program when it is an existing file this user may execute; none otherwise.
// It does not check that the path is absolute: callers do that first.
std::optional<EditorProgram> check_editor_program(std::string_view program);

// load_settings: the document as loaded (repaired, defaults filled in).
Result<Settings> load_settings(Store& store);

// What the calling window does with newly saved preferences (its theme and zoom).
using Restyle = std::function<void(const Preferences& saved)>;

// set_preferences: checks and saves the whole preferences record, switches avatars
// (under the store's lock, right after the save), then hands the saved record to
// `restyle` once the lock is released.
Status set_preferences(Store& store, avatar::AvatarsState& avatars, const Restyle& restyle, Preferences prefs);

// set_seen_version: at most 64 characters, no control character; stored as given.
Status set_seen_version(Store& store, const std::string& version);

inline constexpr std::size_t max_tabs = 50;
inline constexpr std::size_t max_alias_chars = 64;

// set_tabs: the open tabs in order (absolute, distinct) and the active one.
Status set_tabs(Store& store, const std::vector<std::string>& tabs, const std::optional<std::string>& active);

// set_alias: the trimmed alias for the exact path text; none or blank removes it.
Status set_alias(Store& store, const std::string& path, const std::optional<std::string>& alias);

}  // namespace vorn::settings
