#pragma once
// The user's preferences: the record under "preferences" in "settings.json", its
// lenient reading (with the legacy "fontSize"), its written form, the checks that
// loading and set_preferences share, and the repairs made after loading.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "editor/choice.hpp"
#include "editor/kind.hpp"
#include "base/error.hpp"

namespace vorn::settings {

// Keywords among the JSON names get a trailing underscore.
enum class DiffMode : std::uint8_t { inline_, split };
enum class Theme : std::uint8_t { light, dark, system };

std::string_view diff_mode_name(DiffMode mode);
std::string_view theme_name(Theme theme);

struct ShellChoice {
  enum class Kind : std::uint8_t { default_, path };
  Kind kind = Kind::default_;
  std::string path;  // only for Kind::path
  bool operator==(const ShellChoice&) const = default;
};

using editor::CustomEditor;
using editor::EditorChoice;

struct FontChoice {
  enum class Kind : std::uint8_t { default_, system, family };
  Kind kind = Kind::default_;
  std::string family;  // only for Kind::family
  bool operator==(const FontChoice&) const = default;
};

struct Preferences {
  bool avatars = true;
  DiffMode diffMode = DiffMode::inline_;
  ShellChoice shell;
  EditorChoice editor;
  std::vector<CustomEditor> customEditors;
  Theme theme = Theme::system;
  std::uint16_t zoom = 100;  // percent, a multiple of 5 from 70 to 150
  FontChoice uiFont;
  FontChoice codeFont;
  // Command id to chord; none removes the command's shortcut. Byte order of keys.
  std::map<std::string, std::optional<std::string>> keybindings;
  bool operator==(const Preferences&) const = default;
};

enum class TemplateRole : std::uint8_t { file, folder };

// Reads the preferences object leniently: unreadable lenient members fall back
// with a warning; "avatars", "diffMode", "shell" and a non-object value fail.
std::expected<Preferences, std::string> read_preferences(const nlohmann::json& value);

// The written form: all ten keys in field order.
nlohmann::ordered_json write_preferences(const Preferences& prefs);

// More than 16 editors, or a bad name, id or program, or a repeated id:
// editorInvalid; a bad template: editorTemplateInvalid. The first failing editor decides.
Status check_custom_editors(const std::vector<CustomEditor>& editors);
// The verdict of the template parser in the given role (editorTemplateInvalid).
Status check_editor_template(std::string_view text, TemplateRole role);
// The trimmed family name, or nameEmpty, nameTooLong (over 128) or nameControlChar.
Result<std::string> check_font_family(std::string_view name);

// The repairs loading makes: custom editors that fail the list check are dropped,
// a custom choice naming no kept editor becomes vsCode, unusable font families
// go back to the default.
void repair_preferences(Preferences& prefs);

// The avatars switch kept when a settings file cannot be used at all: the boolean
// at "/preferences/avatars" when the text is JSON and holds one there, else false.
bool rescued_avatars(std::string_view file_text);

}  // namespace vorn::settings
