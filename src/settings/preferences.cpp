/*
 * Converts the preferences record to and from JSON and checks it for saving and loading. Reading
 * looks only at types and known names: a bad `avatars`, `diffMode` or `shell` fails the whole
 * read, while other unreadable values are dropped with a warning and leave the default. Length,
 * uniqueness and template rules live in separate checks. A save refuses what breaks them;
 * repair_preferences uses the same checks but drops the offending entry instead.
 */
#include "settings/preferences.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/fields.hpp"
#include "editor/template.hpp"
#include "base/logging.hpp"
#include "settings/json_read.hpp"
#include "settings/json_write.hpp"
#include "base/text.hpp"

namespace vorn::settings {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A save with more is refused; on repair, entries beyond the sixteenth good one are dropped.
constexpr std::size_t max_custom_editors = 16;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// "kind" may stand anywhere in the object; other keys are ignored.
std::optional<std::string> kind_of(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("kind");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A missing key and a value of another type give the same answer, so callers cannot tell them
// apart.
std::optional<std::string> string_member(const json& value, const char* key) {
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<FontChoice> read_font(const json& value) {
  auto kind = kind_of(value);
  if (!kind) return std::nullopt;
  if (*kind == "default") return FontChoice{};
  if (*kind == "system") return FontChoice{FontChoice::Kind::system, {}};
  if (*kind == "family") {
    // The family text is taken as it stands; check_font_family trims and tests it later.
    if (auto family = string_member(value, "family")) return FontChoice{FontChoice::Kind::family, *family};
  }
  return std::nullopt;
}

std::optional<CustomEditor> read_custom_editor(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = string_member(value, "id");
  auto name = string_member(value, "name");
  auto program = string_member(value, "program");
  auto file_args = string_member(value, "fileArgs");
  auto folder_args = string_member(value, "folderArgs");
  // All five members must be strings, or the editor is dropped as a whole. Empty strings get
  // through here; check_custom_editors decides on them.
  if (!id || !name || !program || !file_args || !folder_args) return std::nullopt;
  return CustomEditor{*id, *name, *program, *file_args, *folder_args};
}

std::uint16_t zoom_from_number(double z) {
  // Rounds to the nearest multiple of 5, then clamps: 97 gives 95, 98 gives 100, 60 gives 70.
  // Clamping before the cast keeps large numbers within the integer type.
  double stepped = std::round(z / 5.0) * 5.0;
  return std::uint16_t(std::clamp(stepped, 70.0, 150.0));
}

std::uint16_t read_zoom(const json& v) {
  auto zoom = v.find("zoom");
  // A `zoom` key settles the matter even when unreadable; `fontSize` is looked at only when there
  // is no `zoom`.
  if (zoom != v.end()) {
    if (zoom->is_number()) return zoom_from_number(zoom->get<double>());
    logging::warn(logging::modules::settings, "dropped an unreadable appearance preference");
    return 100;
  }
  auto size = v.find("fontSize");
  // Having neither key is normal and gives no warning.
  if (size == v.end()) return 100;
  if (size->is_string()) {
    const std::string& s = size->get_ref<const std::string&>();
    if (s == "small") return 90;
    if (s == "default") return 100;
    if (s == "large") return 110;
    if (s == "larger") return 125;
  }
  logging::warn(logging::modules::settings, "dropped an unreadable appearance preference");
  return 100;
}

// Writes only what the kind needs, so a family name left in a default or system choice does not
// reach the file.
ordered_json write_font(const FontChoice& font) {
  ordered_json o = ordered_json::object();
  switch (font.kind) {
    case FontChoice::Kind::default_: o["kind"] = "default"; break;
    case FontChoice::Kind::system: o["kind"] = "system"; break;
    case FontChoice::Kind::family:
      o["kind"] = "family";
      o["family"] = font.family;
      break;
  }
  return o;
}

bool bounded(std::string_view text, std::size_t max) {
  // Counts characters, not bytes, and refuses empty text.
  std::size_t n = text::char_count(text);
  return n >= 1 && n <= max && !text::has_control_char(text);
}

}  // namespace

std::string_view diff_mode_name(DiffMode mode) { return mode == DiffMode::split ? "split" : "inline"; }

std::string_view theme_name(Theme theme) {
  switch (theme) {
    case Theme::light: return "light";
    case Theme::dark: return "dark";
    case Theme::system: break;
  }
  return "system";
}

std::expected<Preferences, std::string> read_preferences(const json& v) {
  if (!v.is_object()) return fail("invalid type: expected struct Preferences");
  // Starts from the defaults, so an absent key simply keeps its default value.
  Preferences p;

  if (auto it = v.find("avatars"); it != v.end()) {
    if (!it->is_boolean()) return fail(fields::wrong_type("avatars", "a boolean"));
    p.avatars = it->get<bool>();
  }

  if (auto it = v.find("diffMode"); it != v.end()) {
    // Besides "split", the form {"split": null} is accepted. Anything that yields no name equals
    // neither string and fails.
    auto name = enum_variant(*it);
    if (name == "inline") p.diffMode = DiffMode::inline_;
    else if (name == "split") p.diffMode = DiffMode::split;
    else return fail("unknown variant for `diffMode`, expected `inline` or `split`");
  }

  if (auto it = v.find("shell"); it != v.end()) {
    auto kind = kind_of(*it);
    if (kind == "default") {
      p.shell = ShellChoice{};
    } else if (kind == "path") {
      auto path = string_member(*it, "path");
      if (!path) return fail("missing or invalid field `path` in `shell`");
      p.shell = ShellChoice{ShellChoice::Kind::path, *path};
    } else {
      return fail("invalid value for `shell`");
    }
  }

  if (auto it = v.find("editor"); it != v.end()) {
    std::optional<EditorChoice> choice;
    if (it->is_object()) {
      // Whether the id belongs to a listed editor is not tested here, as `customEditors` is read
      // further down; repair_preferences does that.
      if (auto id = string_member(*it, "custom")) choice = EditorChoice::custom_editor(*id);
    }
    if (!choice && it->is_string()) {
      if (auto kind = editor::kind_from_name(it->get_ref<const std::string&>())) choice = EditorChoice::builtin(*kind);
    }
    if (choice) {
      p.editor = *choice;
    } else {
      logging::warn(logging::modules::settings, "dropped an unreadable preference");
    }
  }

  if (auto it = v.find("customEditors"); it != v.end()) {
    if (!it->is_array()) {
      logging::warn(logging::modules::settings, "dropped an unreadable custom editor");
    } else {
      // Elements are judged one by one, so a bad one does not cost the others.
      for (const json& element : *it) {
        if (auto editor = read_custom_editor(element)) p.customEditors.push_back(std::move(*editor));
        else logging::warn(logging::modules::settings, "dropped an unreadable custom editor");
      }
    }
  }

  if (auto it = v.find("theme"); it != v.end()) {
    // A value that is not a string matches none of the names and ends in the same warning as an
    // unknown one.
    std::string_view name = it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : "";
    if (name == "light") p.theme = Theme::light;
    else if (name == "dark") p.theme = Theme::dark;
    else if (name == "system") p.theme = Theme::system;
    else logging::warn(logging::modules::settings, "dropped an unreadable preference");
  }

  for (auto [key, font] : {std::pair{"uiFont", &p.uiFont}, std::pair{"codeFont", &p.codeFont}}) {
    auto it = v.find(key);
    if (it == v.end()) continue;
    if (auto read = read_font(*it)) *font = *read;
    else logging::warn(logging::modules::settings, "dropped an unreadable preference");
  }

  // Takes the whole object because the zoom can come from either of two keys.
  p.zoom = read_zoom(v);

  if (auto it = v.find("keybindings"); it != v.end()) {
    if (!it->is_object()) {
      logging::warn(logging::modules::settings, "dropped unreadable keybindings");
    } else {
      // The object's members come in byte order already, so each goes in at the end.
      for (auto& [command, chord] : it->items()) {
        // A null chord is kept as an entry without a value, which differs from a command that is
        // not listed, and is written back as null.
        if (chord.is_null()) p.keybindings.emplace_hint(p.keybindings.end(), command, std::nullopt);
        else if (chord.is_string()) p.keybindings.emplace_hint(p.keybindings.end(), command, chord.get<std::string>());
        else logging::warn(logging::modules::settings, "dropped an unreadable keybinding");
      }
    }
  }
  return p;
}

ordered_json write_preferences(const Preferences& p) {
  // The ordered object keeps insertion order, so the order of these assignments is the order in
  // the file.
  ordered_json o = ordered_json::object();
  o["avatars"] = p.avatars;
  o["diffMode"] = diff_mode_name(p.diffMode);
  ordered_json shell = ordered_json::object();
  if (p.shell.kind == ShellChoice::Kind::path) {
    shell["kind"] = "path";
    shell["path"] = p.shell.path;
  } else {
    shell["kind"] = "default";
  }
  o["shell"] = std::move(shell);
  // The nested braces build an object with one member, {"custom": id}; a built-in editor is
  // written as a plain string. read_preferences tells the two apart by type.
  if (p.editor.custom) o["editor"] = ordered_json{{"custom", *p.editor.custom}};
  else o["editor"] = editor::kind_name(p.editor.kind);
  ordered_json editors = ordered_json::array();
  for (const CustomEditor& e : p.customEditors) {
    ordered_json eo = ordered_json::object();
    eo["id"] = e.id;
    eo["name"] = e.name;
    eo["program"] = e.program;
    eo["fileArgs"] = e.fileArgs;
    eo["folderArgs"] = e.folderArgs;
    editors.push_back(std::move(eo));
  }
  o["customEditors"] = std::move(editors);
  o["theme"] = theme_name(p.theme);
  o["zoom"] = p.zoom;
  o["uiFont"] = write_font(p.uiFont);
  o["codeFont"] = write_font(p.codeFont);
  o["keybindings"] = object_from_map(p.keybindings, [](const std::optional<std::string>& chord) {
    return chord ? ordered_json(*chord) : ordered_json(nullptr);
  });
  return o;
}

Status check_editor_template(std::string_view text, TemplateRole role) {
  // Only the success of the parse matters here; the parsed template is discarded and an error is
  // passed on unchanged.
  auto parsed = editor::template_::parse(text, role == TemplateRole::folder);
  if (!parsed) return std::unexpected(parsed.error());
  return {};
}

Status check_custom_editors(const std::vector<CustomEditor>& editors) {
  auto refuse = [](ErrorCode c) { return std::unexpected(CommandError::refused(c)); };
  if (editors.size() > max_custom_editors) return refuse(ErrorCode::editorInvalid);
  std::unordered_set<std::string_view> ids;
  for (const CustomEditor& e : editors) {
    // The name is measured without surrounding blanks but not changed, while id and program are
    // measured as given.
    if (!bounded(text::trim(e.name), 64) || !bounded(e.id, 64) || !bounded(e.program, 1024))
      return refuse(ErrorCode::editorInvalid);
    // The set holds views into `editors`, which stays unchanged during the loop.
    if (!ids.insert(e.id).second) return refuse(ErrorCode::editorInvalid);
    if (auto s = check_editor_template(e.fileArgs, TemplateRole::file); !s) return s;
    if (auto s = check_editor_template(e.folderArgs, TemplateRole::folder); !s) return s;
  }
  return {};
}

Result<std::string> check_font_family(std::string_view name) {
  // The limits apply to the trimmed text, which is also the result; callers store that in place of
  // their input.
  std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) return std::unexpected(CommandError::refused(ErrorCode::nameEmpty));
  if (text::char_count(trimmed) > 128) return std::unexpected(CommandError::refused(ErrorCode::nameTooLong));
  if (text::has_control_char(trimmed)) return std::unexpected(CommandError::refused(ErrorCode::nameControlChar));
  return std::string(trimmed);
}

void repair_preferences(Preferences& p) {
  std::vector<CustomEditor> kept;
  for (CustomEditor& editor : p.customEditors) {
    kept.push_back(std::move(editor));
    // Each editor is tried together with those already kept. As that list passed before, a failure
    // is down to the newest entry, which goes. Of two editors with the same id, the first
    // therefore stays.
    if (!check_custom_editors(kept)) {
      kept.pop_back();
      logging::warn(logging::modules::settings, "dropped an unreadable custom editor");
    }
  }
  p.customEditors = std::move(kept);

  // Must follow the clean-up of the list, so that a choice naming an editor just dropped is reset
  // as well.
  if (p.editor.custom) {
    bool known = std::any_of(p.customEditors.begin(), p.customEditors.end(),
                             [&](const CustomEditor& e) { return e.id == *p.editor.custom; });
    if (!known) p.editor = EditorChoice{};
  }

  for (FontChoice* font : {&p.uiFont, &p.codeFont}) {
    if (font->kind != FontChoice::Kind::family) continue;
    // Success also stores the trimmed name; a name that fails returns the font to its default.
    if (auto checked = check_font_family(font->family)) {
      font->family = std::move(*checked);
    } else {
      logging::warn(logging::modules::settings, "dropped an unreadable preference");
      *font = FontChoice{};
    }
  }
}

bool rescued_avatars(std::string_view file_text) {
  // Passing false lets a repeated key in a group record through, so that such a fault elsewhere in
  // the text does not hide this switch. Text that does not parse, a document written as an array,
  // or a value other than true answers false.
  auto parsed = parse_json_text(file_text, false);
  if (!parsed || !parsed->is_object()) return false;
  auto prefs = parsed->find("preferences");
  if (prefs == parsed->end() || !prefs->is_object()) return false;
  auto avatars = prefs->find("avatars");
  return avatars != prefs->end() && avatars->is_boolean() && avatars->get<bool>();
}

}  // namespace vorn::settings
