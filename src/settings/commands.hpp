#pragma once
// Bodies of the settings commands: reading the document, replacing the
// preferences, recording the seen version, and the open tabs and aliases. Each
// takes the store's lock, re-reads "settings.json" and, for a change, writes it
// back before the lock is released.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "settings/document.hpp"
#include "settings/store.hpp"

namespace vorn::avatar {
class AvatarsState;
}
namespace vorn::appearance {
class Look;
class Window;
}  // namespace vorn::appearance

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

// set_preferences: checks and saves the whole preferences record, then switches
// avatars and restyles the calling window when the theme or zoom changed.
Status set_preferences(Store& store, avatar::AvatarsState& avatars, appearance::Look& look,
                       appearance::Window& window, Preferences prefs);

// set_seen_version: at most 64 characters, no control character; stored as given.
Status set_seen_version(Store& store, const std::string& version);

inline constexpr std::size_t max_tabs = 50;
inline constexpr std::size_t max_alias_chars = 64;

// set_tabs: the open tabs in order (absolute, distinct) and the active one.
Status set_tabs(Store& store, const std::vector<std::string>& tabs, const std::optional<std::string>& active);

// set_alias: the trimmed alias for the exact path text; none or blank removes it.
Status set_alias(Store& store, const std::string& path, const std::optional<std::string>& alias);

}  // namespace vorn::settings
