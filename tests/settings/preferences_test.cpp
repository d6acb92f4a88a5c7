/*
 * Exercises the preferences part of the settings document: reading it from JSON, writing it back,
 * checking custom editors and fonts, and repairing what the checks refuse. Reading has two grades
 * of failure: some members fall back to their default with a logged warning, others fail the whole
 * read. Reading keeps text as it stands; trimming, length limits and a choice of a missing editor
 * are left to repair_preferences. LogLines has to exist before the call it watches, and warnings
 * are compared by exact text.
 */
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "avatar/state.hpp"
#include "support/fixtures.hpp"
#include "support/log_lines.hpp"
#include "settings/edit.hpp"
#include "settings/preferences.hpp"

using namespace vorn;
using namespace vorn::settings;
using nlohmann::json;
using vorn::test::LogLines;

namespace {

constexpr const char* unreadable_pref = "dropped an unreadable preference";
constexpr const char* unreadable_editor = "dropped an unreadable custom editor";
constexpr const char* unreadable_appearance = "dropped an unreadable appearance preference";

// The defaults form an editor that passes check_custom_editors, so a test that changes one field
// fails for that field alone. The file template may use {path} and {line}, while a folder template
// with {line} is refused.
CustomEditor make_editor(std::string id, std::string name = "Ed", std::string program = "/usr/bin/ed") {
  return {std::move(id), std::move(name), std::move(program), "-g {path}:{line}", "{path}"};
}

// Spelled out by hand instead of through write_preferences, so the reading tests do not depend on
// the writer.
json editor_json(const CustomEditor& e) {
  return {{"id", e.id}, {"name", e.name}, {"program", e.program}, {"fileArgs", e.fileArgs}, {"folderArgs", e.folderArgs}};
}

}  // namespace

// Covers members whose bad value costs just that value. A present zoom decides alone, even when
// unreadable: the string "100" leaves the default 100 with one warning, and fontSize large is not
// consulted. Likewise zoom 90 hides fontSize 7, which gives no warning. List elements are dropped
// singly: of four customEditors the number, the one without folderArgs and the one with a numeric
// name go, and the first stays.
TEST(ReadPreferences, LenientMembersFallBackWithWarnings) {
  struct Case {
    const char* name;
    json input;
    std::function<void(Preferences&)> expect;  // applied to the defaults
    std::vector<std::string> warnings;
  } cases[] = {
      {"empty object", json::object(), [](Preferences&) {}, {}},
      {"fontSize larger", {{"fontSize", "larger"}}, [](Preferences& p) { p.zoom = 125; }, {}},
      {"fontSize small", {{"fontSize", "small"}}, [](Preferences& p) { p.zoom = 90; }, {}},
      {"fontSize bad", {{"fontSize", "Large"}}, [](Preferences&) {}, {unreadable_appearance}},
      {"zoom string wins over fontSize", {{"zoom", "100"}, {"fontSize", "large"}}, [](Preferences&) {},
       {unreadable_appearance}},
      {"zoom null", {{"zoom", nullptr}}, [](Preferences&) {}, {unreadable_appearance}},
      {"zoom with bad fontSize", {{"zoom", 90}, {"fontSize", 7}}, [](Preferences& p) { p.zoom = 90; }, {}},
      {"diffMode as object", {{"diffMode", {{"split", nullptr}}}}, [](Preferences& p) { p.diffMode = DiffMode::split; },
       {}},
      {"theme object", {{"theme", {{"dark", nullptr}}}}, [](Preferences&) {}, {unreadable_pref}},
      {"theme dark", {{"theme", "dark"}}, [](Preferences& p) { p.theme = Theme::dark; }, {}},
      {"editor custom string", {{"editor", "custom"}}, [](Preferences&) {}, {unreadable_pref}},
      {"editor null", {{"editor", nullptr}}, [](Preferences&) {}, {unreadable_pref}},
      {"editor zed", {{"editor", "zed"}}, [](Preferences& p) { p.editor = EditorChoice::builtin(editor::EditorKind::zed); },
       {}},
      {"editor Zed", {{"editor", "Zed"}}, [](Preferences&) {}, {unreadable_pref}},
      {"editor custom id", {{"editor", {{"custom", "x"}, {"other", 1}}}},
       [](Preferences& p) { p.editor = EditorChoice::custom_editor("x"); }, {}},
      {"editor custom number", {{"editor", {{"custom", 3}}}}, [](Preferences&) {}, {unreadable_pref}},
      {"customEditors object", {{"customEditors", json::object()}}, [](Preferences&) {}, {unreadable_editor}},
      {"customEditors elements",
       {{"customEditors",
         {editor_json(make_editor("a")), 5, {{"id", "b"}, {"name", "B"}, {"program", "/p"}, {"fileArgs", "{path}"}},
          {{"id", "c"}, {"name", 1}, {"program", "/p"}, {"fileArgs", "{path}"}, {"folderArgs", "{path}"}}}}},
       [](Preferences& p) { p.customEditors = {make_editor("a")}; }, {unreadable_editor, unreadable_editor, unreadable_editor}},
      {"fonts", {{"uiFont", {{"family", " Inter "}, {"kind", "family"}}}, {"codeFont", {{"kind", "system"}}}},
       [](Preferences& p) {
         // The blanks around the name survive reading; repair_preferences trims them later.
         p.uiFont = {FontChoice::Kind::family, " Inter "};
         p.codeFont = {FontChoice::Kind::system, {}};
       },
       {}},
      {"font family without name", {{"uiFont", {{"kind", "family"}}}, {"codeFont", "system"}}, [](Preferences&) {},
       {unreadable_pref, unreadable_pref}},
      {"keybindings mixed", {{"keybindings", {{"a", "Mod+A"}, {"b", nullptr}, {"c", 3}}}},
       [](Preferences& p) { p.keybindings = {{"a", "Mod+A"}, {"b", std::nullopt}}; }, {"dropped an unreadable keybinding"}},
      {"keybindings array", {{"keybindings", json::array()}}, [](Preferences&) {}, {"dropped unreadable keybindings"}},
      {"shell path", {{"shell", {{"path", "/bin/zsh"}, {"kind", "path"}, {"x", 1}}}},
       [](Preferences& p) { p.shell = {ShellChoice::Kind::path, "/bin/zsh"}; }, {}},
      {"unknown key", {{"colour", "blue"}, {"avatars", false}}, [](Preferences& p) { p.avatars = false; }, {}},
  };
  for (auto& c : cases) {
    LogLines log;
    auto read = read_preferences(c.input);
    ASSERT_TRUE(read) << c.name << ": " << read.error();
    Preferences expected;
    c.expect(expected);
    EXPECT_EQ(*read, expected) << c.name;
    EXPECT_EQ(log.texts(), c.warnings) << c.name;
  }
}

TEST(ReadPreferences, ZoomIsSteppedAndClamped) {
  // Zoom goes to the nearest multiple of 5 within 70 to 150. 112 / 5 = 22.4 gives 22 steps, or
  // 110; 112.5 / 5 = 22.5 rounds up to 23, or 115. 72.5 gives 75, where rounding ties to even
  // would give 70. 67 is nearest to 65 but is raised to the minimum. 1e300 does not fit an int, so
  // the value must be bounded before it is converted.
  std::pair<json, int> cases[] = {{112, 110}, {112.5, 115}, {72.5, 75}, {67, 70},  {1000, 150},
                                  {-20, 70},  {100.0, 100}, {147.4, 145}, {150, 150}, {1e300, 150}};
  for (auto& [zoom, expected] : cases) {
    auto read = read_preferences(json{{"zoom", zoom}, {"fontSize", "small"}});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->zoom, expected) << zoom;
  }
}

// Unlike the lenient members, a wrong avatars, diffMode or shell fails the read as a whole, as
// does a document that is not an object. diffMode may also be an object with one key whose value
// is null; a second key or a value of 1 is refused. shell must be an object with a known kind, and
// kind path needs a string path.
TEST(ReadPreferences, StrictMembersFailTheRead) {
  json cases[] = {
      json::array(),
      "prefs",
      nullptr,
      {{"avatars", "yes"}},
      {{"avatars", nullptr}},
      {{"diffMode", "Split"}},
      {{"diffMode", nullptr}},
      {{"diffMode", {{"split", 1}}}},
      {{"diffMode", {{"split", nullptr}, {"inline", nullptr}}}},
      {{"shell", {{"kind", "path"}}}},
      {{"shell", {{"kind", "path"}, {"path", 4}}}},
      {{"shell", {{"kind", "bash"}}}},
      {{"shell", "default"}},
      {{"shell", json::object()}},
  };
  for (const json& c : cases) EXPECT_FALSE(read_preferences(c)) << c.dump();
}

TEST(WritePreferences, AllTenKeysInOrder) {
  Preferences p;
  p.avatars = false;
  p.diffMode = DiffMode::split;
  p.shell = {ShellChoice::Kind::path, "/bin/fish"};
  p.editor = EditorChoice::custom_editor("mine");
  p.customEditors = {make_editor("mine", " Mine ", "/opt/ed")};
  p.theme = Theme::light;
  p.zoom = 135;
  p.uiFont = {FontChoice::Kind::family, "Noto Sans"};
  p.codeFont = {FontChoice::Kind::system, {}};
  p.keybindings = {{"view.zoomIn", "Mod+Equal"}, {"B", std::nullopt}};
  // Text is compared instead of parsed values because the order of the keys is part of the check.
  // The keybindings come out by byte value, B (0x42) before v (0x76), and a binding without a
  // chord is kept as null.
  EXPECT_EQ(write_preferences(p).dump(),
            R"({"avatars":false,"diffMode":"split","shell":{"kind":"path","path":"/bin/fish"},)"
            R"("editor":{"custom":"mine"},"customEditors":[{"id":"mine","name":" Mine ","program":"/opt/ed",)"
            R"("fileArgs":"-g {path}:{line}","folderArgs":"{path}"}],"theme":"light","zoom":135,)"
            R"("uiFont":{"kind":"family","family":"Noto Sans"},"codeFont":{"kind":"system"},)"
            R"("keybindings":{"B":null,"view.zoomIn":"Mod+Equal"}})");
  EXPECT_EQ(write_preferences(Preferences{}).dump(),
            R"({"avatars":true,"diffMode":"inline","shell":{"kind":"default"},"editor":"vsCode",)"
            R"("customEditors":[],"theme":"system","zoom":100,"uiFont":{"kind":"default"},)"
            R"("codeFont":{"kind":"default"},"keybindings":{}})");
  auto back = read_preferences(json::parse(write_preferences(p).dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
}

// A list far longer than anyone types by hand goes through reading, saving, the
// file and every later settings call whole and in byte order.
TEST(Keybindings, LongListSurvivesEverySettingsCall) {
  constexpr int count = 20'000;
  json bindings = json::object();
  std::map<std::string, std::optional<std::string>> expected;
  int unreadable = 0;
  for (int i = 0; i < count; ++i) {
    // 7919 shares no factor with 20,000, so the products modulo 20,000 visit each number from 0 to
    // 19,999 once in scattered order: 0, 7919, 15838, 3757. The ids are unique but not inserted
    // sorted.
    std::string id = "cmd." + std::to_string(i * 7919 % count);
    // Tested first, so i = 999 counts as unreadable though it is also divisible by 3. This happens
    // 20 times and leaves 19,980 expected bindings.
    if (i % 1000 == 999) {
      bindings[id] = i;  // dropped on reading
      ++unreadable;
    } else if (i % 3 == 0) {
      bindings[id] = nullptr;
      expected[id] = std::nullopt;
    } else {
      bindings[id] = "Mod+" + std::to_string(i);
      expected[id] = "Mod+" + std::to_string(i);
    }
  }

  // Stays alive to the end of the test, so the last size check also shows that the later calls log
  // nothing new.
  LogLines log;
  auto read = read_preferences(json{{"theme", "dark"}, {"keybindings", bindings}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->keybindings, expected);
  EXPECT_EQ(log.count("dropped an unreadable keybinding"), unreadable);
  EXPECT_EQ(log.size(), std::size_t(unreadable));

  test::TempDir dir;
  Store store(dir / "config", false);
  avatar::AvatarsState avatars(true);
  ASSERT_TRUE(set_preferences(store, avatars, {}, *read));

  // The file holds the list in byte order of the ids, each once.
  std::string text = test::read_file(dir / "config" / "settings.json");
  auto file = json::parse(text);
  const json& written = file["preferences"]["keybindings"];
  ASSERT_EQ(written.size(), expected.size());
  std::size_t at = text.find("\"keybindings\"");
  for (const auto& [id, chord] : expected) {
    EXPECT_EQ(written[id], chord ? json(*chord) : json(nullptr)) << id;
    // The search resumes at the previous id, so an id written earlier than its place is not found.
    // The closing quote and colon keep cmd.1 from matching inside cmd.10.
    at = text.find("\"" + id + "\":", at);
    ASSERT_NE(at, std::string::npos) << id << " out of order";
  }

  // Later calls load, repair and save the document with the list in it.
  ASSERT_TRUE(set_alias(store, "/repos/a", "A"));
  auto doc = load_settings(store);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->preferences.keybindings, expected);
  EXPECT_EQ(doc->preferences.theme, Theme::dark);
  EXPECT_EQ(doc->aliases.at("/repos/a"), "A");
  EXPECT_EQ(log.size(), std::size_t(unreadable));
}

TEST(CheckCustomEditors, FirstFailingEditorDecides) {
  auto code = [](const std::vector<CustomEditor>& list) -> std::optional<ErrorCode> {
    auto s = check_custom_editors(list);
    if (s) return std::nullopt;
    EXPECT_TRUE(s.error().is_refusal());
    return s.error().kind().code();
  };
  std::vector<CustomEditor> sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back(make_editor("e" + std::to_string(i)));
  EXPECT_EQ(code(sixteen), std::nullopt);
  // Sixteen editors are the limit; the seventeenth refuses the list although it is valid by
  // itself.
  sixteen.push_back(make_editor("e16"));
  EXPECT_EQ(code(sixteen), ErrorCode::editorInvalid);

  CustomEditor bad_template = make_editor("t");
  bad_template.fileArgs = "{file}";
  CustomEditor bad_folder = make_editor("f");
  bad_folder.folderArgs = "{path}:{line}";
  // Has both a bad template and a blank name. The expected editorInvalid shows that an editor's
  // own fields are checked before its templates.
  CustomEditor bad_both = bad_template;
  bad_both.name = "  ";

  // Names are trimmed before they are searched for control characters, so tabs and line breaks at
  // the ends pass while U+0085 inside does not. A program may have 1024 characters: the slash plus
  // 1023 passes, plus 1024 fails. Ids differing in letter case are distinct. In the last row the
  // first editor's template error wins over the second editor's empty id, so editors are checked
  // one after another.
  struct Case {
    std::vector<CustomEditor> list;
    std::optional<ErrorCode> code;
  } cases[] = {
      {{make_editor("a", " \n Word \t")}, std::nullopt},
      {{make_editor("a", "   ")}, ErrorCode::editorInvalid},
      {{make_editor("a", std::string(64, 'n'))}, std::nullopt},
      {{make_editor("a", std::string(65, 'n'))}, ErrorCode::editorInvalid},
      {{make_editor("a", "a\u0085b")}, ErrorCode::editorInvalid},
      {{make_editor("")}, ErrorCode::editorInvalid},
      {{make_editor(" a ")}, std::nullopt},
      {{make_editor(std::string(65, 'i'))}, ErrorCode::editorInvalid},
      {{make_editor("a", "Ed", "")}, ErrorCode::editorInvalid},
      {{make_editor("a", "Ed", "/" + std::string(1023, 'p'))}, std::nullopt},
      {{make_editor("a", "Ed", "/" + std::string(1024, 'p'))}, ErrorCode::editorInvalid},
      {{make_editor("a", "Ed", "/bin/e\td")}, ErrorCode::editorInvalid},
      {{make_editor("a"), make_editor("A")}, std::nullopt},
      {{make_editor("a"), make_editor("a")}, ErrorCode::editorInvalid},
      {{bad_template}, ErrorCode::editorTemplateInvalid},
      {{bad_folder}, ErrorCode::editorTemplateInvalid},
      {{bad_both}, ErrorCode::editorInvalid},
      {{bad_template, make_editor("x", "")}, ErrorCode::editorTemplateInvalid},
  };
  for (const Case& c : cases) EXPECT_EQ(code(c.list), c.code) << c.list.front().id << "/" << c.list.front().name;
}

// The result is the trimmed name. Tabs at the ends and the ideographic space U+3000 count as
// blanks, so a lone U+3000 gives nameEmpty, while a control character inside the name gives
// nameControlChar.
TEST(CheckFontFamily, TrimsAndBounds) {
  EXPECT_EQ(check_font_family("  Fira Code ").value(), "Fira Code");
  EXPECT_EQ(check_font_family(std::string(128, 'f')).value(), std::string(128, 'f'));
  EXPECT_TRUE(check_font_family(std::string(129, 'f')).error().is(ErrorCode::nameTooLong));
  EXPECT_TRUE(check_font_family(" \u3000 ").error().is(ErrorCode::nameEmpty));
  EXPECT_TRUE(check_font_family("Fira\u0007Code").error().is(ErrorCode::nameControlChar));
  EXPECT_TRUE(check_font_family("\tFira\t").has_value());
}

TEST(RepairPreferences, DropsWhatTheChecksRefuse) {
  Preferences p;
  for (int i = 0; i < 20; ++i) p.customEditors.push_back(make_editor("e" + std::to_string(i)));
  // The two invalid entries stand near the front, where they would use up places if they counted.
  // Keeping the first 16 of the 22 entries would end at e13; dropping the invalid ones first ends
  // at e15.
  p.customEditors.insert(p.customEditors.begin() + 1, make_editor("e0"));  // repeated id
  CustomEditor bad = make_editor("bad");
  bad.fileArgs = "'{path}";
  p.customEditors.insert(p.customEditors.begin() + 2, bad);
  p.editor = EditorChoice::custom_editor("e19");
  p.uiFont = {FontChoice::Kind::family, "  Inter  "};
  p.codeFont = {FontChoice::Kind::family, std::string(129, 'x')};

  LogLines log;
  repair_preferences(p);
  ASSERT_EQ(p.customEditors.size(), 16u);
  EXPECT_EQ(p.customEditors.front().id, "e0");
  EXPECT_EQ(p.customEditors.back().id, "e15");
  // Two invalid entries plus e16 to e19, which exceed the limit.
  EXPECT_EQ(log.count(unreadable_editor), 2 + 4);
  EXPECT_EQ(p.editor, EditorChoice{});  // e19 did not survive; no warning for that
  EXPECT_EQ(p.uiFont, (FontChoice{FontChoice::Kind::family, "Inter"}));
  EXPECT_EQ(p.codeFont, FontChoice{});
  EXPECT_EQ(log.count(unreadable_pref), 1);
  EXPECT_EQ(log.size(), 7u);
}

// The answer is false wherever no true can be read, although the switch is on by default. The text
// must parse as a JSON object, yet the rest need not fit the settings: cliOffered null and a group
// with its id twice do not hide the switch.
TEST(RescuedAvatars, OnlyABooleanInReadableJsonKeepsTheSwitch) {
  struct Case {
    std::string text;
    bool avatars;
  } cases[] = {
      {R"({"preferences":{"avatars":true},"cliOffered":null})", true},
      {R"({"preferences":{"avatars":false}})", false},
      {R"({"preferences":{"avatars":"yes"}})", false},
      {R"({"preferences":{}})", false},
      {R"([{"preferences":{"avatars":true}}])", false},
      {R"(garbage "preferences":{"avatars":true})", false},
      {"\xEF\xBB\xBF{\"preferences\":{\"avatars\":true}}", false},
      {R"({"groups":[{"id":"a","id":"b","name":"n","repos":[]}],"preferences":{"avatars":true}})", true},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(rescued_avatars(c.text), c.avatars) << c.text;
}
