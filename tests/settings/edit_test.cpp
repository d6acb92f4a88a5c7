/*
 * Runs the settings commands against a real store in a temporary folder and checks both the stored
 * document and the side effects. Each test builds an Env, sends a change through it, then reloads
 * the settings or compares the raw file text. A preferences change goes through validation, the
 * save, and then the avatar switch and the window restyling, so a refusal or failed save must
 * leave all of them alone. The table tests also fix which error wins when an input breaks several
 * rules.
 */
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "app/appearance.hpp"
#include "avatar/state.hpp"
#include "settings/edit.hpp"
#include "support/fake_window.hpp"
#include "support/fixtures.hpp"
#include "support/log_lines.hpp"

using namespace vorn;
using namespace vorn::settings;
using namespace vorn::test;
namespace fs = std::filesystem;

namespace {

// The managed state a settings command gets, around a private settings folder.
struct Env {
  // Declared first because the store's path is built from it, and destroyed last, after the
  // members that use it.
  TempDir dir;
  Store store{dir / "config", false};
  avatar::AvatarsState avatars{true};
  appearance::Look look;
  FakeWindow window;

  // The callback receives the preferences as saved and passes them to restyle, which compares them
  // with the look held in this Env. That look persists between calls, so the history within a test
  // matters.
  Status set(const Preferences& p) {
    return set_preferences(store, avatars, [&](const Preferences& saved) { appearance::restyle(window, look, saved); }, p);
  }
  // value() throws if loading fails, which ends the test with an error instead of comparing a
  // default document.
  Settings doc() { return load_settings(store).value(); }
  // An absent file gives an empty string, so a test can compare before and after without checking
  // that the file exists.
  std::string file() { return fs::exists(store.folder() / "settings.json") ? read_file(store.folder() / "settings.json") : ""; }
  // An executable script in the private folder.
  std::string program(const std::string& name) {
    fs::path p = dir / "bin" / name;
    fs::create_directories(p.parent_path());
    write_file(p, "#!/bin/sh\nexit 0\n");
    // Execute permission is what makes the script acceptable as an editor or shell.
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
};

::testing::AssertionResult ok(const Status& s) {
  if (s) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << s.error().message();
}

// Gives the code of a refusal, or nullopt for success. A failure of another kind also returns
// nullopt, but it records a test failure first, so it cannot pass for success.
std::optional<ErrorCode> refusal(const Status& s) {
  if (s) return std::nullopt;
  EXPECT_TRUE(s.error().is_refusal()) << s.error().message();
  return s.error().is_refusal() ? std::optional(s.error().kind().code()) : std::nullopt;
}

// Default preferences changed by `change`.
template <class F>
Preferences prefs(F change) {
  Preferences p;
  change(p);
  return p;
}

// The file template may use {path} and {line}, while the folder template has only {path}.
CustomEditor custom(std::string id, std::string program, std::string name = "Editor") {
  return {std::move(id), std::move(name), std::move(program), "-g {path}:{line}", "{path}"};
}

}  // namespace

TEST(LoadSettings, DefaultsWithoutAFileAndTheCurrentFormOtherwise) {
  Env env;
  EXPECT_EQ(env.doc(), Settings{});
  // Reading must not create the settings folder as a by-product.
  EXPECT_FALSE(fs::exists(env.store.folder()));

  fs::create_directories(env.store.folder());
  // An older document mixed with bad values: claudeRepos turns into an aiRepos entry for claude,
  // the override "Claude" is dropped for its capital, the font size "large" becomes zoom 110, and
  // the unknown theme "dusk" falls back to system.
  write_file(env.store.folder() / "settings.json",
             R"({"recentRepos":["/old"],"claudeRepos":["/w/a"],"aiOverrides":{"/w/a":"Claude"},)"
             R"("openTabs":["/w/a"],"preferences":{"fontSize":"large","theme":"dusk"}})");
  Settings s = env.doc();
  EXPECT_EQ(to_json(s).dump(),
            R"({"groups":[],"aliases":{},"baseBranches":{},"lastOpenRepo":null,"cloneParent":null,)"
            R"("aiRepos":{"/w/a":["claude"]},"aiOverrides":{},"openTabs":["/w/a"],"preferences":{"avatars":true,)"
            R"("diffMode":"inline","shell":{"kind":"default"},"editor":"vsCode","customEditors":[],"theme":"system",)"
            R"("zoom":110,"uiFont":{"kind":"default"},"codeFont":{"kind":"default"},"keybindings":{}},)"
            R"("profileFiles":[],"globalConfigConsent":false,"cliOffered":false,"lastSeenVersion":null})");
  // Loading writes nothing back.
  EXPECT_NE(env.file().find("recentRepos"), std::string::npos);
}

TEST(SetPreferences, CustomEditorListChecks) {
  Env env;
  std::string ed = env.program("ed");
  std::vector<CustomEditor> sixteen;
  // Sixteen is the largest list accepted. The ids differ, but all entries may share one program.
  for (int i = 0; i < 16; ++i) sixteen.push_back(custom("e" + std::to_string(i), ed));
  Preferences p;
  p.customEditors = sixteen;
  EXPECT_EQ(refusal(env.set(p)), std::nullopt);
  EXPECT_EQ(env.doc().preferences.customEditors.size(), 16u);

  // Seventeen are refused before any program is looked at.
  std::vector<CustomEditor> seventeen;
  // The programs are missing too, so getting editorInvalid and not editorNotFound shows that the
  // count is checked first.
  for (int i = 0; i < 17; ++i) seventeen.push_back(custom("n" + std::to_string(i), "/missing/ed"));
  p.customEditors = seventeen;
  EXPECT_EQ(refusal(env.set(p)), ErrorCode::editorInvalid);

  // Ids are compared with their case, so "a" and "A" can coexist while a repeated "a" is refused.
  // {file} is not a known placeholder, and {line} is refused in the folder template. A program has
  // to be an absolute path to an executable file, so a bare name, a relative path and a folder all
  // count as not found.
  struct Case {
    std::vector<CustomEditor> editors;
    std::optional<ErrorCode> code;
  } cases[] = {
      {{custom("a", ed, " \n Spaced \t")}, std::nullopt},
      {{custom("a", ed, "   ")}, ErrorCode::editorInvalid},
      {{custom("a", ed), custom("A", ed)}, std::nullopt},
      {{custom("a", ed), custom("a", ed)}, ErrorCode::editorInvalid},
      {{{"t", "T", ed, "{file}", "{path}"}}, ErrorCode::editorTemplateInvalid},
      {{{"t", "T", ed, "{path}", "{path} {line}"}}, ErrorCode::editorTemplateInvalid},
      {{custom("b", "ed")}, ErrorCode::editorNotFound},
      {{custom("b", "bin/ed")}, ErrorCode::editorNotFound},
      {{custom("b", env.dir.path().string())}, ErrorCode::editorNotFound},
      {{custom("b", "/missing/ed")}, ErrorCode::editorNotFound},
  };
  // Accepted cases are saved and become the state the next case is compared with. The id "b" is in
  // none of them, so its programs are checked each time.
  for (const Case& c : cases) EXPECT_EQ(refusal(env.set(prefs([&](Preferences& p) { p.customEditors = c.editors; }))), c.code) << c.editors[0].name;
  // Names are saved exactly as received.
  ASSERT_FALSE(env.doc().preferences.customEditors.empty());
  EXPECT_TRUE(ok(env.set(prefs([&](Preferences& p) { p.customEditors = {custom("a", ed, " \n Spaced \t")}; }))));
  EXPECT_EQ(env.doc().preferences.customEditors[0].name, " \n Spaced \t");
}

TEST(SetPreferences, OnlyNewOrChangedProgramsAreChecked) {
  Env env;
  std::string ed = env.program("ed");
  std::string plain = (env.dir / "bin" / "notes.txt").string();
  write_file(plain, "not a program");
  ASSERT_TRUE(ok(env.set(prefs([&](Preferences& p) { p.customEditors = {custom("a", ed)}; }))));
  // With the program gone, any later acceptance proves that the check was skipped, and any
  // editorNotFound proves that it ran.
  fs::remove(ed);
  // Unchanged: accepted although the program is gone.
  EXPECT_EQ(refusal(env.set(prefs([&](Preferences& p) { p.theme = Theme::dark; p.customEditors = {custom("a", ed)}; }))), std::nullopt);
  // One character of the program changed: checked again.
  EXPECT_EQ(refusal(env.set(prefs([&](Preferences& p) { p.customEditors = {custom("a", ed + "x")}; }))), ErrorCode::editorNotFound);
  // Same program under another id: checked too.
  EXPECT_EQ(refusal(env.set(prefs([&](Preferences& p) { p.customEditors = {custom("a", ed), custom("b", ed)}; }))),
            ErrorCode::editorNotFound);
  // This file does exist, but unlike the scripts from program() it was not given execute
  // permission.
  EXPECT_EQ(refusal(env.set(prefs([&](Preferences& p) { p.customEditors = {custom("c", plain)}; }))), ErrorCode::editorNotFound);
}

TEST(SetPreferences, EditorChoiceFallsBackWhenItsEditorIsGone) {
  Env env;
  std::string ed = env.program("ed");
  Preferences p;
  p.customEditors = {custom("mine", ed)};
  p.editor = EditorChoice::custom_editor("mine");
  ASSERT_TRUE(ok(env.set(p)));
  EXPECT_EQ(env.doc().preferences.editor, EditorChoice::custom_editor("mine"));
  // p.editor still names "mine" after its entry is removed. The save is accepted and stores the
  // default choice instead of refusing the dangling id.
  p.customEditors.clear();
  ASSERT_TRUE(ok(env.set(p)));
  EXPECT_EQ(env.doc().preferences.editor, EditorChoice{});
}

TEST(SetPreferences, FontFamiliesAreTrimmedAndBounded) {
  Env env;
  Preferences p;
  // The spaces and the tab at the ends are stripped before saving, unlike editor names, which are
  // kept as typed.
  p.uiFont = {FontChoice::Kind::family, "  Noto Sans \t"};
  p.codeFont = {FontChoice::Kind::family, std::string(128, 'c')};
  ASSERT_TRUE(ok(env.set(p)));
  EXPECT_EQ(env.doc().preferences.uiFont.family, "Noto Sans");
  EXPECT_EQ(env.doc().preferences.codeFont.family, std::string(128, 'c'));

  // The longest family is 128 characters, so 129 is refused. Blank text counts as empty after
  // trimming, and a newline inside the name cannot be trimmed away. The flag picks the font field,
  // so both fields are covered.
  struct Case {
    std::string family;
    bool code_font;
    ErrorCode code;
  } cases[] = {
      {std::string(129, 'x'), false, ErrorCode::nameTooLong},
      {" \t ", true, ErrorCode::nameEmpty},
      {"Noto\nSans", false, ErrorCode::nameControlChar},
  };
  for (const Case& c : cases) {
    Preferences q;
    (c.code_font ? q.codeFont : q.uiFont) = {FontChoice::Kind::family, c.family};
    EXPECT_EQ(refusal(env.set(q)), c.code) << c.family;
  }
}

TEST(SetPreferences, ShellPathChecks) {
  Env env;
  std::string shell = env.program("myshell");
  std::string batch = (env.dir / "bin" / "run.bat").string();
  write_file(batch, "@echo off");
  Preferences p;
  p.shell = {ShellChoice::Kind::path, shell};
  ASSERT_TRUE(ok(env.set(p)));
  EXPECT_EQ(env.doc().preferences.shell, p.shell);
  // The saved shell stays the same path, so its absence from now on shows whether it is looked up
  // again.
  fs::remove(shell);
  EXPECT_EQ(refusal(env.set(p)), std::nullopt);  // unchanged: not checked again

  // A path that is not absolute has its own error. An absolute one that is a folder, does not
  // exist or lacks execute permission is not a usable shell. None of these equals the saved path,
  // so each one is really checked.
  struct Case {
    std::string path;
    ErrorCode code;
  } cases[] = {
      {"bin/zsh", ErrorCode::pathNotAbsolute},
      {"zsh", ErrorCode::pathNotAbsolute},
      {batch, ErrorCode::shellNotFound},
      {env.dir.path().string(), ErrorCode::shellNotFound},
      {shell + "2", ErrorCode::shellNotFound},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusal(env.set(prefs([&](Preferences& p) { p.shell = {ShellChoice::Kind::path, c.path}; }))), c.code) << c.path;
  // Returning to the default shell needs no path and passes although the saved program no longer
  // exists.
  EXPECT_EQ(refusal(env.set(Preferences{})), std::nullopt);
}

TEST(SetPreferences, RestylesTheWindowOnlyForThemeOrZoom) {
  Env env;
  Preferences p;
  ASSERT_TRUE(ok(env.set(p)));  // no look yet: applied
  EXPECT_EQ(env.window.calls.size(), 5u);
  EXPECT_EQ(appearance::current_look(env.look), p);

  // Drops the calls of the first styling so that the next check sees only what this change causes.
  env.window.calls.clear();
  p.keybindings = {{"view.zoomIn", "Mod+Equal"}};
  p.uiFont = {FontChoice::Kind::system, {}};
  p.diffMode = DiffMode::split;
  ASSERT_TRUE(ok(env.set(p)));
  EXPECT_TRUE(env.window.calls.empty());

  p.zoom = 110;
  ASSERT_TRUE(ok(env.set(p)));
  // At 110 percent the size is 1100 by 700 multiplied by 1.1, which gives 1210 by 770. The zoom
  // goes to the window as the factor 1.1, not as a percentage.
  EXPECT_EQ(env.window.size, (appearance::Size{1210, 770}));
  EXPECT_DOUBLE_EQ(env.window.zoom.value(), 1.1);

  p.theme = Theme::dark;
  ASSERT_TRUE(ok(env.set(p)));
  EXPECT_EQ(env.window.background, appearance::dark_background);
  EXPECT_EQ(appearance::current_look(env.look), p);

  // A window step that fails is only logged.
  LogLines log;
  // The preferences are already saved when the window is restyled, so a failing zoom must not turn
  // the command into an error.
  env.window.fail_zoom = true;
  p.zoom = 120;
  EXPECT_TRUE(ok(env.set(p)));
  EXPECT_EQ(log.count("could not apply the window appearance"), 1);
}

TEST(SetPreferences, SwitchesAvatarsAfterTheSave) {
  Env env;
  ASSERT_TRUE(ok(env.set(prefs([](Preferences& p) { p.avatars = false; }))));
  EXPECT_FALSE(env.avatars.enabled());
  // Callers that need avatars get the avatarsOff error as soon as the switch is off, without
  // reloading the settings.
  auto off = env.avatars.require_enabled();
  ASSERT_FALSE(off);
  EXPECT_TRUE(off.error().is(ErrorCode::avatarsOff));
  ASSERT_TRUE(ok(env.set(prefs([](Preferences& p) { p.avatars = true; }))));
  EXPECT_TRUE(env.avatars.require_enabled());
}

TEST(SetPreferences, NothingChangesOnARefusalOrAFailedSave) {
  Env env;
  // Both values differ from the defaults, so a change that slipped through would show in the
  // avatar switch and in the look.
  Preferences before = prefs([](Preferences& p) {
    p.avatars = false;
    p.theme = Theme::light;
  });
  ASSERT_TRUE(ok(env.set(before)));
  std::string file = env.file();
  env.window.calls.clear();

  // The theme itself would be valid; the blank font alone must stop the entire change.
  Preferences refused = prefs([](Preferences& p) {
    p.theme = Theme::dark;
    p.uiFont = {FontChoice::Kind::family, " "};
  });
  EXPECT_EQ(refusal(env.set(refused)), ErrorCode::nameEmpty);
  // A folder that is not empty, standing under the name settings.json.tmp, makes the save fail
  // after validation has passed.
  fs::create_directories(env.store.folder() / "settings.json.tmp" / "blocker");
  // Avatars are on by default here while the saved value is off, so switching them before the save
  // would be noticed below.
  auto failed = env.set(prefs([](Preferences& p) { p.theme = Theme::dark; }));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(ErrorKind::settings));

  EXPECT_EQ(env.file(), file);
  EXPECT_EQ(env.doc().preferences, before);
  EXPECT_FALSE(env.avatars.enabled());
  EXPECT_EQ(appearance::current_look(env.look), before);
  EXPECT_TRUE(env.window.calls.empty());
}

TEST(SetSeenVersion, StoredAsGivenWithinBounds) {
  Env env;
  // An empty version is a stored value of its own and is written as "", not as null.
  ASSERT_TRUE(ok(set_seen_version(env.store, "")));
  EXPECT_EQ(env.doc().lastSeenVersion, std::optional<std::string>(""));
  EXPECT_NE(env.file().find(R"("lastSeenVersion": "")"), std::string::npos);

  // 7 + 55 + 1 + 1 makes 64 characters in 65 bytes, since é takes two. The outer spaces count
  // towards the limit and are kept.
  std::string sixty_four = " 1.2.3-" + std::string(55, 'b') + "é ";
  ASSERT_EQ(sixty_four.size(), 65u);  // 64 characters
  ASSERT_TRUE(ok(set_seen_version(env.store, sixty_four)));
  EXPECT_EQ(env.doc().lastSeenVersion, sixty_four);

  std::string file = env.file();
  // With 65 characters and a newline both rules are broken, and the length is reported first.
  EXPECT_EQ(refusal(set_seen_version(env.store, std::string(64, 'v') + "\n")), ErrorCode::nameTooLong);
  EXPECT_EQ(refusal(set_seen_version(env.store, "1.0.0\n")), ErrorCode::nameControlChar);
  EXPECT_EQ(env.file(), file);
}

TEST(SetTabs, StoresTabsAndActiveTab) {
  Env env;
  std::vector<std::string> fifty;
  // Fifty tabs is the most allowed.
  for (int i = 0; i < 50; ++i) fifty.push_back("/w/r" + std::to_string(i));
  ASSERT_TRUE(ok(set_tabs(env.store, fifty, "/w/r7")));
  EXPECT_EQ(env.doc().openTabs, fifty);
  EXPECT_EQ(env.doc().lastOpenRepo, "/w/r7");

  // Two spellings of one folder are two tabs.
  ASSERT_TRUE(ok(set_tabs(env.store, {"/w/a", "/w//a", "/w/a/"}, std::nullopt)));
  EXPECT_EQ(env.doc().openTabs.size(), 3u);
  // Passing no active tab clears the one stored by the previous call.
  EXPECT_EQ(env.doc().lastOpenRepo, std::nullopt);

  ASSERT_TRUE(ok(set_tabs(env.store, {}, std::nullopt)));
  EXPECT_TRUE(env.doc().openTabs.empty());
}

TEST(SetTabs, RefusalsInOrder) {
  Env env;
  ASSERT_TRUE(ok(set_tabs(env.store, {"/w/a", "/w/b"}, "/w/b")));
  std::string file = env.file();
  // Each of these paths is wrong as well, yet the count of 51 has to be reported first.
  std::vector<std::string> fifty_one_relative(51, "relative");
  struct Case {
    std::vector<std::string> tabs;
    std::optional<std::string> active;
    ErrorCode code;
  } cases[] = {
      {fifty_one_relative, std::nullopt, ErrorCode::tooManyTabs},
      {{"/w/a", "rel", "/w/a"}, std::nullopt, ErrorCode::pathNotAbsolute},
      {{"/w/a", "/w/a", "rel"}, std::nullopt, ErrorCode::duplicateTab},
      {{"C:\\w\\a"}, std::nullopt, ErrorCode::pathNotAbsolute},
      {{}, "/w/a", ErrorCode::activeTabNotOpen},
      {{"/w/a"}, "/W/a", ErrorCode::activeTabNotOpen},
      {{"/w/a"}, "/w/a/", ErrorCode::activeTabNotOpen},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(set_tabs(env.store, c.tabs, c.active)), c.code);
  EXPECT_EQ(env.file(), file);
}

TEST(SetAlias, TrimsStoresAndRemoves) {
  Env env;
  ASSERT_TRUE(ok(set_alias(env.store, "/w/a", "  Work repo \t")));
  EXPECT_EQ(env.doc().aliases.at("/w/a"), "Work repo");
  // U+0085 and the tab are control characters, but at the ends they are trimmed before the control
  // check; only inside the alias are they refused.
  ASSERT_TRUE(ok(set_alias(env.store, "/w/a", "\u0085Other\u0009")));
  EXPECT_EQ(env.doc().aliases.at("/w/a"), "Other");
  // 63 + 1 characters reach the limit of 64 exactly, although the text is 65 bytes long.
  std::string sixty_four = std::string(63, 'a') + "é";
  ASSERT_TRUE(ok(set_alias(env.store, "/w/b", sixty_four)));
  EXPECT_EQ(env.doc().aliases.at("/w/b"), sixty_four);

  // An alias that is blank after trimming removes the entry, just as nullopt does.
  ASSERT_TRUE(ok(set_alias(env.store, "/w/a", "   ")));
  EXPECT_FALSE(env.doc().aliases.contains("/w/a"));
  ASSERT_TRUE(ok(set_alias(env.store, "/w/b", std::nullopt)));
  EXPECT_TRUE(env.doc().aliases.empty());

  // Removing an alias that does not exist still saves the document.
  Env fresh;
  ASSERT_TRUE(ok(set_alias(fresh.store, "/w/none", std::nullopt)));
  EXPECT_EQ(fresh.file(), to_json_text(Settings{}).value());
}

TEST(SetAlias, Refusals) {
  Env env;
  ASSERT_TRUE(ok(set_alias(env.store, "/w/a", "A")));
  std::string file = env.file();
  // The path is checked before the alias, and even when the call would only remove one. For the
  // length case, 64 + 1 gives 65 characters.
  struct Case {
    std::string path;
    std::optional<std::string> alias;
    ErrorCode code;
  } cases[] = {
      {"w/a", std::nullopt, ErrorCode::pathNotAbsolute},
      {"w/a", "x", ErrorCode::pathNotAbsolute},
      {"/w/a", std::string(64, 'a') + "é", ErrorCode::nameTooLong},
      {"/w/a", "two\twords", ErrorCode::nameControlChar},
      {"/w/a", "two\u0085words", ErrorCode::nameControlChar},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(set_alias(env.store, c.path, c.alias)), c.code) << c.path;
  // The file must be the same text after all the refusals, so none of them may save.
  EXPECT_EQ(env.file(), file);
}

TEST(CheckEditorProgram, ExecutableFilesAreStartedDirectly) {
  Env env;
  std::string ed = env.program("code");
  auto found = check_editor_program(ed);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, EditorProgram::Kind::direct);
  // The path comes back as given, without being resolved or rewritten.
  EXPECT_EQ(found->program, ed);
  std::string cmd = (env.dir / "bin" / "run.cmd").string();
  // Neither a .cmd file without execute permission nor a folder whose name ends in .bat is
  // accepted: the extension does not make up for it.
  write_file(cmd, "echo");
  EXPECT_FALSE(check_editor_program(cmd));
  fs::create_directories(env.dir / "bin" / "dir.bat");
  EXPECT_FALSE(check_editor_program((env.dir / "bin" / "dir.bat").string()));
  EXPECT_FALSE(check_editor_program("/no/such/editor"));
}
