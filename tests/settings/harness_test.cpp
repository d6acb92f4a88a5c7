// The settings commands as the pages call them: through the vorn-harness
// executable, with its real set-up, in an isolated home.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "settings/document.hpp"
#include "support/fixtures.hpp"

using namespace vorn;
using namespace vorn::test;
// Member order matters in these answers.
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// A null args leaves the member out of the request altogether, which differs from sending an empty
// object.
struct Call {
  std::string cmd;
  ordered_json args;
};

// What one call was answered with: {"ok": ...}, {"err": {...}} or {"reject": "..."}.
using Answer = ordered_json;

// GoogleTest builds a new fixture for each test, so tests do not see each other's settings. Within
// one test the home stays while every run starts a new process, so a later load() shows what an
// earlier run really saved to disk.
class SettingsHarness : public ::testing::Test {
 protected:
  IsolatedHome home;

  fs::path settings_file() const { return home.config() / "settings.json"; }

  // One harness run; the calls may run at the same time, so order-dependent
  // steps go in separate runs. Answers in call order.
  std::vector<Answer> run(const std::vector<Call>& calls) {
    std::string input;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // The id is the index of the call, which is how an answer finds its slot again. Dumping
      // without indentation escapes line breaks inside strings, so an argument like "1.3.0\n"
      // still makes one input line.
      ordered_json line{{"id", i}, {"cmd", calls[i].cmd}, {"window", "main"}};
      if (!calls[i].args.is_null()) line["args"] = calls[i].args;
      input += line.dump() + "\n";
    }
    auto harness = vorn_executable().parent_path() / "vorn-harness";
    // The qualification is needed: inside this class the plain name run means the member function
    // and hides the helper from the test namespace.
    RunResult result = test::run({harness.string()}, {}, {}, input);
    // ASSERT macros only work in functions returning void, so a bad exit status is recorded here
    // and the parsing goes on.
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<Answer> answers(calls.size());
    std::size_t pos = 0;
    while (pos < result.out.size()) {
      std::size_t end = result.out.find('\n', pos);
      // The last line may lack its line break. The end is then the end of the output, and pos
      // moves past it, which ends the loop.
      if (end == std::string::npos) end = result.out.size();
      auto line = ordered_json::parse(result.out.substr(pos, end - pos));
      pos = end + 1;
      // Output without an id answers none of the calls.
      if (!line.contains("id")) continue;
      // Only the outcome is copied, not the id, so an answer can be compared whole with a constant
      // such as null_answer.
      Answer a = ordered_json::object();
      for (const char* key : {"ok", "err", "reject"})
        if (line.contains(key)) a[key] = line[key];
      // Answers may arrive in any order. An id outside the calls makes at() throw, and a call that
      // got no answer keeps a null value.
      answers.at(line["id"].get<std::size_t>()) = a;
    }
    return answers;
  }

  Answer call(const std::string& cmd, const ordered_json& args = ordered_json::object()) { return run({{cmd, args}}).at(0); }

  ordered_json load() {
    Answer a = call("load_settings");
    EXPECT_TRUE(a.contains("ok")) << a.dump();
    // After a refusal or rejection this yields a null document, so the caller's own comparisons
    // fail too.
    return a.value("ok", ordered_json());
  }
};

// The refusal's detail name, or what the answer was instead.
std::string refusal(const Answer& a) {
  // An error without a kind becomes "?", which matches none of the expected codes.
  if (a.contains("err")) return a["err"].value("kind", "?");
  return a.dump();
}

// What a command without a result answers on success: "ok" has to be there, holding null.
const Answer null_answer = {{"ok", nullptr}};

// Relies on ordered_json keeping members in the order they were parsed; a plain json would sort
// them by name.
std::vector<std::string> keys_of(const ordered_json& o) {
  std::vector<std::string> out;
  for (const auto& [k, v] : o.items()) out.push_back(k);
  return out;
}

TEST_F(SettingsHarness, LoadSettingsAnswersTheDefaultsWithoutWritingAFile) {
  ordered_json doc = load();
  EXPECT_EQ(doc, settings::to_json(settings::Settings{}));
  // Spelled out because the comparison above would still hold if the library's defaults and the
  // answer changed together.
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"groups", "aliases", "baseBranches", "lastOpenRepo",
                                                     "cloneParent", "aiRepos", "aiOverrides", "openTabs",
                                                     "preferences", "profileFiles", "globalConfigConsent",
                                                     "cliOffered", "lastSeenVersion"}));
  EXPECT_TRUE(doc["lastOpenRepo"].is_null());
  EXPECT_TRUE(doc["lastSeenVersion"].is_null());
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(SettingsHarness, LoadSettingsAnswersTheCurrentFormOfAnOlderFile) {
  write_file(settings_file(), R"({
    "cliOffered": true,
    "recentRepos": ["/old/one"],
    "claudeRepos": ["/repo/a"],
    "somethingElse": 5,
    "openTabs": ["/repo/a"],
    "preferences": {"theme": "dark", "fontSize": "large"}
  })");
  ordered_json doc = load();
  // The same thirteen members as in the default document: unknown ones are gone and absent ones
  // are filled in.
  EXPECT_EQ(doc.size(), 13u);
  EXPECT_FALSE(doc.contains("recentRepos"));
  EXPECT_FALSE(doc.contains("claudeRepos"));
  EXPECT_FALSE(doc.contains("somethingElse"));
  // The older claudeRepos list lives on here, each path becoming a key that names claude.
  EXPECT_EQ(doc["aiRepos"], (ordered_json{{"/repo/a", {"claude"}}}));
  EXPECT_EQ(doc["cliOffered"], true);
  EXPECT_EQ(doc["preferences"]["theme"], "dark");
  // Derived from the older "fontSize": "large" becomes a zoom of 110, and the old key does not
  // appear in the list below.
  EXPECT_EQ(doc["preferences"]["zoom"], 110);
  EXPECT_EQ(keys_of(doc["preferences"]),
            (std::vector<std::string>{"avatars", "diffMode", "shell", "editor", "customEditors", "theme", "zoom",
                                      "uiFont", "codeFont", "keybindings"}));
}

TEST_F(SettingsHarness, SetTabsStoresTheTabsAndTheActiveOne) {
  std::vector<std::string> fifty;
  // Fifty tabs are still accepted; the next test shows that fifty-one are refused.
  for (int i = 0; i < 50; ++i) fifty.push_back("/repos/r" + std::to_string(i));
  EXPECT_EQ(call("set_tabs", {{"tabs", fifty}, {"active", "/repos/r7"}}), null_answer);
  ordered_json doc = load();
  EXPECT_EQ(doc["openTabs"], fifty);
  EXPECT_EQ(doc["lastOpenRepo"], "/repos/r7");

  // "active" null or left out: no active tab.
  EXPECT_EQ(call("set_tabs", {{"tabs", {"/a", "/b"}}}), null_answer);
  // The call replaces the active tab as well, so "/repos/r7" from the step before does not linger.
  EXPECT_TRUE(load()["lastOpenRepo"].is_null());
  EXPECT_EQ(call("set_tabs", {{"tabs", ordered_json::array()}, {"active", nullptr}}), null_answer);
  doc = load();
  EXPECT_EQ(doc["openTabs"], ordered_json::array());
  EXPECT_TRUE(doc["lastOpenRepo"].is_null());
}

TEST_F(SettingsHarness, SetTabsRefusesAtTheFirstProblemAndWritesNothing) {
  // Puts a file in place, so that the comparison at the end can show that no refusal altered it.
  ASSERT_EQ(call("set_tabs", {{"tabs", {"/kept"}}, {"active", "/kept"}}), null_answer);
  std::string before = read_file(settings_file());
  std::vector<std::string> many;
  // The list is both too long and starts with a relative path, so the expected code tells which
  // check comes first.
  for (int i = 0; i < 51; ++i) many.push_back(i == 0 ? "relative" : "/r" + std::to_string(i));

  struct Case {
    ordered_json args;
    std::string code;
  };
  // Tabs are checked front to back: "rel" comes before the second "/a" in one list and after it in
  // the next, and the code changes with it. The active tab has to match an open one exactly, so
  // neither "/A" nor "/a/" stands for "/a". A drive letter path does not count as absolute.
  const std::vector<Case> cases = {
      {{{"tabs", many}, {"active", nullptr}}, "tooManyTabs"},  // before any path is looked at
      {{{"tabs", {"/a", "rel", "/a"}}, {"active", nullptr}}, "pathNotAbsolute"},
      {{{"tabs", {"/a", "/a", "rel"}}, {"active", nullptr}}, "duplicateTab"},
      {{{"tabs", {"/a", "C:/a"}}, {"active", nullptr}}, "pathNotAbsolute"},
      {{{"tabs", {"/a", "/b"}}, {"active", "/A"}}, "activeTabNotOpen"},
      {{{"tabs", {"/a", "/b"}}, {"active", "/a/"}}, "activeTabNotOpen"},
      {{{"tabs", ordered_json::array()}, {"active", "/a"}}, "activeTabNotOpen"},
  };
  std::vector<Call> calls;
  // One run can hold all the cases, since each is refused and none changes what another would see.
  for (const Case& c : cases) calls.push_back({"set_tabs", c.args});
  auto answers = run(calls);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(refusal(answers[i]), cases[i].code) << cases[i].args;
  EXPECT_EQ(read_file(settings_file()), before);

  // Arguments that cannot be read are rejected before the store is touched.
  Answer bad = call("set_tabs", {{"tabs", "/a"}});
  ASSERT_TRUE(bad.contains("reject")) << bad;
  // rfind with position 0 can only match at the start, so this is a prefix test. The rest of the
  // message, about the wrong type, is left open.
  EXPECT_EQ(bad["reject"].get<std::string>().rfind("invalid args `tabs` for command `set_tabs`: ", 0), 0u) << bad;
  EXPECT_EQ(call("set_tabs", ordered_json::object())["reject"],
            "invalid args `tabs` for command `set_tabs`: command set_tabs missing required key tabs");
}

TEST_F(SettingsHarness, SetAliasTrimsStoresAndRemoves) {
  // That makes 65 bytes but 64 characters, which is still within the limit.
  std::string sixty_four = "\xc3\xa9" + std::string(63, 'a');  // a two-byte character counts once
  auto answers = run({{"set_alias", {{"path", "/repos/work"}, {"alias", "  Work \t"}}},
                      {"set_alias", {{"path", "/repos/long"}, {"alias", sixty_four}}},
                      {"set_alias", {{"path", "/repos/gone"}, {"alias", "Gone"}}},
                      {"set_alias", {{"path", "/repos/blank"}, {"alias", "Blank"}}}});
  for (const Answer& a : answers) EXPECT_EQ(a, null_answer);
  // The order differs from that of the calls: entries come back sorted by path, so the result does
  // not depend on which call finished first.
  EXPECT_EQ(load()["aliases"], (ordered_json{{"/repos/blank", "Blank"},
                                             {"/repos/gone", "Gone"},
                                             {"/repos/long", sixty_four},
                                             {"/repos/work", "Work"}}));

  // Null, a blank text or a left-out alias removes the entry (and still saves).
  answers = run({{"set_alias", {{"path", "/repos/gone"}, {"alias", nullptr}}},
                 {"set_alias", {{"path", "/repos/blank"}, {"alias", " \u3000 "}}},
                 {"set_alias", {{"path", "/repos/none"}}}});
  for (const Answer& a : answers) EXPECT_EQ(a, null_answer);
  EXPECT_EQ(load()["aliases"], (ordered_json{{"/repos/long", sixty_four}, {"/repos/work", "Work"}}));
}

TEST_F(SettingsHarness, SetAliasRefusals) {
  ASSERT_EQ(call("set_alias", {{"path", "/repos/work"}, {"alias", "Work"}}), null_answer);
  std::string before = read_file(settings_file());
  struct Case {
    ordered_json args;
    std::string code;
  };
  // Length is measured after trimming: the second alias has 68 characters as sent and 65 without
  // its outer spaces. The path is checked even when a null alias would only remove an entry.
  const std::vector<Case> cases = {
      {{{"path", "/r"}, {"alias", std::string(65, 'a')}}, "nameTooLong"},
      {{{"path", "/r"}, {"alias", "  " + std::string(64, 'a') + "x "}}, "nameTooLong"},
      {{{"path", "/r"}, {"alias", "two\twords"}}, "nameControlChar"},
      {{{"path", "/r"}, {"alias", "two\xc2\x85words"}}, "nameControlChar"},  // U+0085
      {{{"path", "repos/work"}, {"alias", nullptr}}, "pathNotAbsolute"},
      {{{"path", "C:\\repos\\work"}, {"alias", "W"}}, "pathNotAbsolute"},
  };
  std::vector<Call> calls;
  for (const Case& c : cases) calls.push_back({"set_alias", c.args});
  auto answers = run(calls);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(refusal(answers[i]), cases[i].code) << cases[i].args;
  EXPECT_EQ(read_file(settings_file()), before);
  // Control characters at the ends are trimmed away.
  EXPECT_EQ(call("set_alias", {{"path", "/r"}, {"alias", "\tEnds\xc2\x85"}}), null_answer);
  EXPECT_EQ(load()["aliases"]["/r"], "Ends");
}

TEST_F(SettingsHarness, SetSeenVersion) {
  EXPECT_EQ(call("set_seen_version", {{"version", ""}}), null_answer);
  EXPECT_EQ(load()["lastSeenVersion"], "");  // empty text, not null
  EXPECT_EQ(call("set_seen_version", {{"version", std::string(64, '1')}}), null_answer);
  EXPECT_EQ(load()["lastSeenVersion"], std::string(64, '1'));
  EXPECT_EQ(call("set_seen_version", {{"version", " 1.2.0 "}}), null_answer);
  EXPECT_EQ(load()["lastSeenVersion"], " 1.2.0 ");  // not trimmed

  // The first version is too long at 65 characters and also ends in a control character; the
  // length is reported, so it is checked first. A number is not refused with a code but rejected
  // as unreadable.
  auto answers = run({{"set_seen_version", {{"version", std::string(64, '1') + "\n"}}},
                      {"set_seen_version", {{"version", "1.3.0\n"}}},
                      {"set_seen_version", {{"version", 130}}}});
  EXPECT_EQ(refusal(answers[0]), "nameTooLong");
  EXPECT_EQ(refusal(answers[1]), "nameControlChar");
  ASSERT_TRUE(answers[2].contains("reject")) << answers[2];
  EXPECT_EQ(load()["lastSeenVersion"], " 1.2.0 ");
}

// Default preferences with some members replaced.
ordered_json prefs(const ordered_json& changes = ordered_json::object()) {
  ordered_json p = settings::to_json(settings::Settings{})["preferences"];
  // Each change replaces a whole member. Assigning to an existing key keeps its position, so the
  // result can still be compared with a loaded document, where order counts.
  for (const auto& [k, v] : changes.items()) p[k] = v;
  return p;
}

TEST_F(SettingsHarness, SetPreferencesSavesTheRepairedRecord) {
  ordered_json sent = prefs({{"theme", "purple"},
                     {"zoom", 93},
                     {"diffMode", "split"},
                     {"customEditors", {5, {{"id", "x"}}}},
                     {"editor", {{"custom", "gone"}}},
                     {"uiFont", {{"kind", "family"}, {"family", "  Inter  "}}},
                     {"keybindings", {{"commit", "Ctrl+Enter"}, {"push", nullptr}}}});
  EXPECT_EQ(call("set_preferences", {{"preferences", sent}}), null_answer);
  ordered_json saved = load()["preferences"];
  // Values that can be read but not used are replaced, not refused: an unknown theme becomes
  // "system" and a zoom of 93 becomes 95.
  EXPECT_EQ(saved["theme"], "system");
  EXPECT_EQ(saved["zoom"], 95);
  EXPECT_EQ(saved["diffMode"], "split");
  EXPECT_EQ(saved["customEditors"], ordered_json::array());
  // Follows from the line above: neither entry of customEditors is a usable editor, so the list
  // ends up empty, the choice "gone" points at nothing and the default editor takes over.
  EXPECT_EQ(saved["editor"], "vsCode");
  EXPECT_EQ(saved["uiFont"], (ordered_json{{"kind", "family"}, {"family", "Inter"}}));
  EXPECT_EQ(saved["keybindings"], (ordered_json{{"commit", "Ctrl+Enter"}, {"push", nullptr}}));

  // Out of range, and the older "fontSize" when "zoom" is absent; absent keys take their defaults.
  EXPECT_EQ(call("set_preferences", {{"preferences", {{"zoom", 300}}}}), null_answer);
  // 300 is brought down to 150. The other members are back at their defaults, so a call replaces
  // the stored record and does not merge into it.
  EXPECT_EQ(load()["preferences"], prefs({{"zoom", 150}}));
  EXPECT_EQ(call("set_preferences", {{"preferences", {{"fontSize", "larger"}, {"avatars", false}}}}), null_answer);
  saved = load()["preferences"];
  // "larger" stands for 125; the stored 150 is not carried over when "zoom" is missing.
  EXPECT_EQ(saved["zoom"], 125);
  EXPECT_EQ(saved["avatars"], false);
}

TEST_F(SettingsHarness, SetPreferencesRejectsWhatItCannotRead) {
  ASSERT_EQ(call("set_preferences", {{"preferences", prefs({{"theme", "dark"}})}}), null_answer);
  std::string before = read_file(settings_file());
  // The first four are not objects at all. The others are complete records with a single
  // unreadable member, so that member must be the cause. An unknown diffMode is rejected, unlike
  // the unknown theme in the test before.
  const std::vector<ordered_json> unreadable = {
      "dark", 5, nullptr, ordered_json::array(),
      prefs({{"avatars", "yes"}}),
      prefs({{"diffMode", "wide"}}),
      prefs({{"shell", {{"kind", "path"}}}}),
      prefs({{"shell", {{"kind", "bash"}}}}),
  };
  std::vector<Call> calls;
  for (const ordered_json& p : unreadable) calls.push_back({"set_preferences", {{"preferences", p}}});
  // The missing argument gets the same message prefix, so the loop below covers it along with the
  // others.
  calls.push_back({"set_preferences", ordered_json::object()});
  auto answers = run(calls);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_TRUE(answers[i].contains("reject")) << answers[i];
    EXPECT_EQ(answers[i]["reject"].get<std::string>().rfind("invalid args `preferences` for command `set_preferences`: ", 0),
              0u)
        << answers[i];
  }
  EXPECT_EQ(read_file(settings_file()), before);
}

// An executable script, and a plain file that is not executable.
struct Programs {
  // Has to stay the first member: members are initialised in declaration order, and the two below
  // already write into this directory.
  TempDir dir;
  std::string script = make("tool", "#!/bin/sh\nexit 0\n", true);
  std::string plain = make("tool.bat", "echo hi\r\n", false);
  std::string make(const std::string& name, const std::string& body, bool exec) {
    write_file(dir / name, body);
    // Sets the mode outright, so whether the file can be executed does not depend on the umask.
    fs::permissions(dir / name, exec ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    return (dir / name).string();
  }
};

// The default arguments form a valid editor as long as the program exists, so a case spells out
// just the part it wants to break.
ordered_json editor(const std::string& id, const std::string& program, const std::string& file_args = "{path}",
            const std::string& folder_args = "{path}", const std::string& name = "Editor") {
  return {{"id", id}, {"name", name}, {"program", program}, {"fileArgs", file_args}, {"folderArgs", folder_args}};
}

TEST_F(SettingsHarness, SetPreferencesChecksShellsEditorsTemplatesAndFonts) {
  Programs bin;
  ordered_json seventeen = ordered_json::array();
  // The program does not exist either, yet the expected code is editorInvalid, so the size of the
  // list is judged before any program is looked up.
  for (int i = 0; i < 17; ++i) seventeen.push_back(editor("e" + std::to_string(i), "/missing/editor"));
  auto family = [](const std::string& name) { return ordered_json{{"kind", "family"}, {"family", name}}; };
  auto shell = [](const std::string& path) { return ordered_json{{"kind", "path"}, {"path", path}}; };

  struct Case {
    ordered_json changes;
    std::string code;  // empty: accepted
  };
  // Neighbouring cases mark the limits. Ids "a" and "a" clash while "a" and "A" do not. "{line}"
  // is allowed in the file template but not in the folder one, and a template needs "{path}". A
  // program must be an executable file: a bare name, a file without the execute bit and a
  // directory all count as not found. Font names may have 128 characters, not 129.
  const std::vector<Case> cases = {
      {{{"customEditors", seventeen}}, "editorInvalid"},
      {{{"customEditors", {editor("a", bin.script, "{path}", "{path}", "   ")}}}, "editorInvalid"},
      {{{"customEditors", {editor("a", bin.script), editor("a", bin.script)}}}, "editorInvalid"},
      {{{"customEditors", {editor("a", bin.script, "{file}")}}}, "editorTemplateInvalid"},
      {{{"customEditors", {editor("a", bin.script, "{path}", "{path}:{line}")}}}, "editorTemplateInvalid"},
      {{{"customEditors", {editor("a", "tool")}}}, "editorNotFound"},
      {{{"customEditors", {editor("a", bin.plain)}}}, "editorNotFound"},
      {{{"customEditors", {editor("a", bin.dir.path().string())}}}, "editorNotFound"},
      {{{"customEditors", {editor("a", bin.script, "-g {path}:{line}"), editor("A", bin.script)}}}, ""},
      {{{"uiFont", family("   ")}}, "nameEmpty"},
      {{{"codeFont", family(std::string(129, 'f'))}}, "nameTooLong"},
      {{{"codeFont", family(std::string(128, 'f'))}}, ""},
      {{{"uiFont", family("Mono\x7f")}}, "nameControlChar"},
      {{{"shell", shell("bin/sh")}}, "pathNotAbsolute"},
      {{{"shell", shell(bin.plain)}}, "shellNotFound"},
      {{{"shell", shell(bin.dir.path().string())}}, "shellNotFound"},
      {{{"shell", shell(bin.script)}}, ""},
  };
  std::vector<Call> calls;
  for (const Case& c : cases) calls.push_back({"set_preferences", {{"preferences", prefs(c.changes)}}});
  // Accepted cases overwrite each other's preferences in no fixed order, so the test looks at the
  // answers and not at what is stored.
  auto answers = run(calls);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].code.empty()) {
      EXPECT_EQ(answers[i], null_answer) << cases[i].changes;
    } else {
      EXPECT_EQ(refusal(answers[i]), cases[i].code) << cases[i].changes;
    }
  }
}

TEST_F(SettingsHarness, StoredProgramsAreNotCheckedAgainAndARefusalKeepsThePreferences) {
  Programs bin;
  ordered_json stored = prefs({{"shell", {{"kind", "path"}, {"path", bin.script}}},
                       {"customEditors", {editor("ed", bin.script)}},
                       {"editor", {{"custom", "ed"}}},
                       {"theme", "light"}});
  ASSERT_EQ(call("set_preferences", {{"preferences", stored}}), null_answer);
  // From here on, looking at either program again would fail, so a successful save proves that the
  // check was skipped.
  fs::remove(bin.script);  // both programs vanish

  // The same shell and the same editor pass unchanged; only the theme changes.
  ordered_json next = stored;
  next["theme"] = "dark";
  EXPECT_EQ(call("set_preferences", {{"preferences", next}}), null_answer);
  EXPECT_EQ(load()["preferences"], next);

  // A changed program is looked at again; the refusal leaves everything as it was.
  std::string before = read_file(settings_file());
  ordered_json changed = next;
  // The id stays "ed", so a changed program path alone is enough to bring the check back.
  changed["customEditors"][0]["program"] = bin.script + "2";
  // Valid by itself, and sent to show that one bad member keeps the whole record from being saved:
  // the zoom read back below is still the default 100.
  changed["zoom"] = 120;
  EXPECT_EQ(refusal(call("set_preferences", {{"preferences", changed}})), "editorNotFound");
  EXPECT_EQ(read_file(settings_file()), before);
  EXPECT_EQ(load()["preferences"]["zoom"], 100);
}

}  // namespace
