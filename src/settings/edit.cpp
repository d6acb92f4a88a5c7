/*
 * Applies setting changes as callbacks run by the store: each setter checks its input, then edits
 * the document it is handed, or answers with a refusal code. Assignments come after the checks, so
 * a refused call leaves that document as it was. Saving preferences also compares the new record
 * with the stored one, so that only changed programs and shells are looked up on disk. Afterwards
 * it switches avatars and passes the record on for restyling.
 */
#include "settings/edit.hpp"

#include <algorithm>
#include <unordered_set>

#include "avatar/state.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "editor/detect.hpp"
#include "terminal/child.hpp"

namespace vorn::settings {
namespace {

std::unexpected<CommandError> refuse(ErrorCode code) { return std::unexpected(CommandError::refused(code)); }

// Only programs that differ from the stored ones touch the file system, so a
// stored editor whose program has since gone does not block other changes.
Status check_new_programs(const Preferences& stored, const Preferences& wanted) {
  // Editors are matched by id: a renamed editor with the same program is not checked again, while
  // a known program under a new id is.
  for (const CustomEditor& editor : wanted.customEditors) {
    auto same = std::find_if(stored.customEditors.begin(), stored.customEditors.end(),
                             [&](const CustomEditor& old) { return old.id == editor.id; });
    if (same != stored.customEditors.end() && same->program == editor.program) continue;
    // The absolute path test comes first because check_editor_program does not make it; both
    // failures give the same code.
    if (!paths::is_absolute_path(editor.program) || !check_editor_program(editor.program))
      return refuse(ErrorCode::editorNotFound);
  }
  return {};
}

Status check_new_shell(const ShellChoice& stored, const ShellChoice& wanted) {
  if (wanted.kind != ShellChoice::Kind::path) return {};
  // An unchanged path passes even if its file has gone; switching from the default shell to a path
  // is checked.
  if (stored.kind == ShellChoice::Kind::path && stored.path == wanted.path) return {};
  if (!paths::is_absolute_path(wanted.path)) return refuse(ErrorCode::pathNotAbsolute);
  if (!terminal::is_executable_file(wanted.path)) return refuse(ErrorCode::shellNotFound);
  return {};
}

}  // namespace

std::optional<EditorProgram> check_editor_program(std::string_view program) {
  // The launcher starts only what passes this same test.
  if (editor::is_usable_program(std::string(program)))
    return EditorProgram{EditorProgram::Kind::direct, std::string(program)};
  return std::nullopt;
}

Result<Settings> load_settings(Store& store) { return store.read(); }

Status set_preferences(Store& store, avatar::AvatarsState& avatars, const Restyle& restyle, Preferences prefs) {
  // This corrects `prefs` itself, not a copy, so `restyle` later receives exactly what was saved,
  // with trimmed font names and any reset editor choice.
  auto checked = [&](Settings& doc) -> Status {
    if (auto s = check_custom_editors(prefs.customEditors); !s) return s;
    if (auto s = check_new_programs(doc.preferences, prefs); !s) return s;
    if (prefs.editor.custom) {
      bool listed = std::any_of(prefs.customEditors.begin(), prefs.customEditors.end(),
                                [&](const CustomEditor& e) { return e.id == *prefs.editor.custom; });
      // Choosing an editor that is not in the list is no error: removing the chosen editor falls
      // back to the default choice.
      if (!listed) prefs.editor = EditorChoice{};
    }
    for (FontChoice* font : {&prefs.uiFont, &prefs.codeFont}) {
      if (font->kind != FontChoice::Kind::family) continue;
      auto family = check_font_family(font->family);
      if (!family) return std::unexpected(family.error());
      font->family = std::move(*family);
    }
    if (auto s = check_new_shell(doc.preferences.shell, prefs.shell); !s) return s;
    // Copied, not moved, because `restyle` still needs the record after the update.
    doc.preferences = prefs;
    return {};
  };
  // The avatars switch follows the file before another change can come between.
  auto switch_avatars = [&](const Settings& doc) { avatars.set_enabled(doc.preferences.avatars); };
  if (auto s = store.update(checked, switch_avatars); !s) return s;
  if (restyle) restyle(prefs);
  return {};
}

Status set_seen_version(Store& store, const std::string& version) {
  return store.update([&](Settings& doc) -> Status {
    // Counted in characters, not bytes: 64 pass, 65 are refused.
    if (text::char_count(version) > 64) return refuse(ErrorCode::nameTooLong);
    if (text::has_control_char(version)) return refuse(ErrorCode::nameControlChar);
    doc.lastSeenVersion = version;
    return {};
  });
}

Status set_tabs(Store& store, const std::vector<std::string>& tabs, const std::optional<std::string>& active) {
  return store.update([&](Settings& doc) -> Status {
    if (tabs.size() > max_tabs) return refuse(ErrorCode::tooManyTabs);
    std::unordered_set<std::string_view> seen;
    for (const std::string& tab : tabs) {
      if (!paths::is_absolute_path(tab)) return refuse(ErrorCode::pathNotAbsolute);
      // Tabs are compared by exact text, so "/a" and "/a/" count as two.
      if (!seen.insert(tab).second) return refuse(ErrorCode::duplicateTab);
    }
    // With an empty tab list, only a call without an active tab passes.
    if (active && !seen.contains(*active)) return refuse(ErrorCode::activeTabNotOpen);
    doc.openTabs = tabs;
    doc.lastOpenRepo = active;
    return {};
  });
}

Status set_alias(Store& store, const std::string& path, const std::optional<std::string>& alias) {
  return store.update([&](Settings& doc) -> Status {
    if (!paths::is_absolute_path(path)) return refuse(ErrorCode::pathNotAbsolute);
    std::string_view trimmed = alias ? text::trim(*alias) : std::string_view();
    if (trimmed.empty()) {
      doc.aliases.erase(path);
    } else {
      // The limit applies after trimming, so blanks around a 64-character alias do not make it too
      // long.
      if (text::char_count(trimmed) > max_alias_chars) return refuse(ErrorCode::nameTooLong);
      if (text::has_control_char(trimmed)) return refuse(ErrorCode::nameControlChar);
      doc.aliases[path] = std::string(trimmed);
    }
    return {};
  });
}

}  // namespace vorn::settings
