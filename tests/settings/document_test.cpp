/*
 * Pins down the JSON form of the settings document, both the exact text written and what is
 * accepted when reading. Two literal texts, one of defaults and one with the fields changed, are
 * compared with the encoder's output and then decoded back. The remaining tests feed hand-written
 * JSON through decode_text, which parses first and decodes second, and look at the resulting
 * fields, the error text or the logged warnings. Most wrong types fail the whole decode, but the
 * two AI maps of the object form are cleaned entry by entry instead.
 */
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "settings/document.hpp"
#include "settings/json_read.hpp"
#include "support/log_lines.hpp"

using namespace vorn;
using namespace vorn::settings;
using nlohmann::json;
using vorn::test::LogLines;

namespace {

// Compared character by character with the encoder's output, so the two-space indent, the member
// order and the explicit nulls are all part of the expectation. A new settings field that gets
// written has to be added here and in full_text.
constexpr const char* default_text = R"({
  "groups": [],
  "aliases": {},
  "baseBranches": {},
  "lastOpenRepo": null,
  "cloneParent": null,
  "aiRepos": {},
  "aiOverrides": {},
  "openTabs": [],
  "preferences": {
    "avatars": true,
    "diffMode": "inline",
    "shell": {
      "kind": "default"
    },
    "editor": "vsCode",
    "customEditors": [],
    "theme": "system",
    "zoom": 100,
    "uiFont": {
      "kind": "default"
    },
    "codeFont": {
      "kind": "default"
    },
    "keybindings": {}
  },
  "profileFiles": [],
  "globalConfigConsent": false,
  "cliOffered": false,
  "lastSeenVersion": null
})";

// Every field away from its default.
Settings full_document() {
  // Must describe the same document as full_text below; a change to one needs the matching change
  // to the other.
  Settings s;
  // One group has a named colour and one a hue, because they are written differently: a string
  // such as "emphasised" against the bare number 212.
  s.groups = {{"g1", "Work", GroupColor::of_name(NamedGroupColor::emphasised), std::nullopt, {"/w/a", "/w/b"},
               "~/.gitconfig-work"},
              {"g2", "Sub", GroupColor::of_hue(212), "g1", {"/w/c"}, std::nullopt}};
  // Listed out of order on purpose of the comparison: the text has them sorted by byte value, so
  // "/W/z" comes first, as 'W' (0x57) is below 'w' (0x77).
  s.aliases = {{"/w/b", "Bee"}, {"/w/a", "Ay \"q\""}, {"/W/z", "Zed"}};
  s.baseBranches = {{"/w/a", "refs/heads/main"}};
  s.lastOpenRepo = "/w/a";
  s.cloneParent = "/w";
  s.aiRepos = {{"/w/a", {AiProvider::claude, AiProvider::copilot}}, {"/w/b", {AiProvider::copilot}}};
  s.aiOverrides = {{"/w/a", AiOverride::none}, {"/w/c", AiOverride::copilot}};
  s.openTabs = {"/w/a", "/w/b"};
  s.preferences.avatars = false;
  s.preferences.diffMode = DiffMode::split;
  s.preferences.shell = {ShellChoice::Kind::path, "/bin/zsh"};
  // Names the editor by the id "ed", which the customEditors entry on the next line supplies.
  s.preferences.editor = EditorChoice::custom_editor("ed");
  s.preferences.customEditors = {{"ed", "Ed", "/usr/bin/ed", "{path}", "{path}"}};
  s.preferences.theme = Theme::dark;
  s.preferences.zoom = 125;
  s.preferences.uiFont = {FontChoice::Kind::family, "Noto Sans"};
  // A system font has no family, and its JSON object then holds "kind" alone, without an empty
  // "family" member.
  s.preferences.codeFont = {FontChoice::Kind::system, {}};
  // A binding without a value is written as null and has to come back as an entry, not vanish from
  // the map.
  s.preferences.keybindings = {{"view.zoomIn", "Mod+Equal"}, {"view.zoomOut", std::nullopt}};
  s.profileFiles = {"/home/u/.gitconfig-a", "~/.gitconfig-b"};
  s.globalConfigConsent = true;
  s.cliOffered = true;
  s.lastSeenVersion = "1.0.0\u00e9";
  return s;
}

constexpr const char* full_text = R"({
  "groups": [
    {
      "id": "g1",
      "name": "Work",
      "color": "emphasised",
      "parent": null,
      "repos": [
        "/w/a",
        "/w/b"
      ],
      "profile": "~/.gitconfig-work"
    },
    {
      "id": "g2",
      "name": "Sub",
      "color": 212,
      "parent": "g1",
      "repos": [
        "/w/c"
      ],
      "profile": null
    }
  ],
  "aliases": {
    "/W/z": "Zed",
    "/w/a": "Ay \"q\"",
    "/w/b": "Bee"
  },
  "baseBranches": {
    "/w/a": "refs/heads/main"
  },
  "lastOpenRepo": "/w/a",
  "cloneParent": "/w",
  "aiRepos": {
    "/w/a": [
      "claude",
      "copilot"
    ],
    "/w/b": [
      "copilot"
    ]
  },
  "aiOverrides": {
    "/w/a": "none",
    "/w/c": "copilot"
  },
  "openTabs": [
    "/w/a",
    "/w/b"
  ],
  "preferences": {
    "avatars": false,
    "diffMode": "split",
    "shell": {
      "kind": "path",
      "path": "/bin/zsh"
    },
    "editor": {
      "custom": "ed"
    },
    "customEditors": [
      {
        "id": "ed",
        "name": "Ed",
        "program": "/usr/bin/ed",
        "fileArgs": "{path}",
        "folderArgs": "{path}"
      }
    ],
    "theme": "dark",
    "zoom": 125,
    "uiFont": {
      "kind": "family",
      "family": "Noto Sans"
    },
    "codeFont": {
      "kind": "system"
    },
    "keybindings": {
      "view.zoomIn": "Mod+Equal",
      "view.zoomOut": null
    }
  },
  "profileFiles": [
    "/home/u/.gitconfig-a",
    "~/.gitconfig-b"
  ],
  "globalConfigConsent": true,
  "cliOffered": true,
  "lastSeenVersion": "1.0.0é"
})";

// Either stage can fail, and both report a string, so a test that expects a failure sees the
// message of whichever stage stopped first.
std::expected<Settings, std::string> decode_text(const std::string& text) {
  auto parsed = parse_json_text(text);
  if (!parsed) return std::unexpected(parsed.error());
  return decode(*parsed);
}

}  // namespace

TEST(SettingsDocument, DefaultsAreWrittenInFull) {
  EXPECT_EQ(to_json_text(Settings{}).value(), default_text);
  // An empty object is a complete document: each absent member takes its default.
  EXPECT_EQ(decode_text("{}").value(), Settings{});
  EXPECT_EQ(decode_text(default_text).value(), Settings{});
}

TEST(SettingsDocument, EveryKeyRoundTripsInItsFormAndOrder) {
  Settings s = full_document();
  EXPECT_EQ(to_json_text(s).value(), full_text);
  auto back = decode_text(full_text);
  ASSERT_TRUE(back) << back.error();
  // Equality after decoding also catches a field that is written but never read back.
  EXPECT_EQ(*back, s);
  // The compact form is the same document, members in the same order.
  EXPECT_EQ(to_json(s).dump(), nlohmann::ordered_json::parse(full_text).dump());
  // Parsing into ordered_json above keeps the members in text order, where the plain json type
  // would sort them and hide a wrong order.
  EXPECT_TRUE(to_json(s).dump().starts_with(R"({"groups":[{"id":"g1","name":"Work","color":"emphasised",)"));
  EXPECT_NE(to_json(s).dump().find(R"("aliases":{"/W/z":"Zed","/w/a":"Ay \"q\"","/w/b":"Bee"},"baseBranches")"),
            std::string::npos);
}

TEST(SettingsDocument, LegacyAndUnknownKeysAreNeverWritten) {
  // The retired claudeRepos list is still read into its own field, whereas recentRepos is passed
  // over whatever its shape, so the nested array in it causes no error.
  auto s = decode_text(R"({"claudeRepos":["/w/x"],"recentRepos":{"anything":[1,2]},"fontSize":"x"})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->claudeRepos, std::vector<std::string>{"/w/x"});
  std::string text = to_json_text(*s).value();
  EXPECT_EQ(text.find("claudeRepos"), std::string::npos);
  EXPECT_EQ(text.find("recentRepos"), std::string::npos);
}

TEST(SettingsDocument, ShapeFailuresNameTheRecord) {
  // The array form of the document has 14 places, so the fifteenth element makes it too long. A
  // group has six: four elements stop before the required repos, and seven are one too many. The
  // reported length is the number of elements found.
  const std::pair<const char*, const char*> cases[] = {
      {R"("settings")", "invalid type: expected struct Settings"},
      {R"([[],{},{},null,null,{},{},[],[],{},[],false,false,null,"extra"])", "invalid length 15, expected struct Settings"},
      {R"([[["i","N",null,null]]])", "invalid length 4, expected struct RepoGroup"},
      {R"({"groups":[["i","N",null,null,[],null,7]]})", "invalid length 7, expected struct RepoGroup"},
      {R"({"groups":["g"]})", "invalid type: expected struct RepoGroup"},
      {R"({"groups":[{"name":"n","repos":[]}]})", "missing field `id`"},
  };
  for (const auto& [text, failure] : cases) {
    auto read = decode_text(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), failure) << text;
  }
  // The array form may end early; the fields left out keep their defaults.
  auto short_form = decode_text(R"([[["i","N",null,null,["/r"]]],{"/r":"R"}])");
  ASSERT_TRUE(short_form) << short_form.error();
  // Stops the test here if the list is empty, since the next line indexes it.
  ASSERT_EQ(short_form->groups.size(), 1u);
  EXPECT_EQ(short_form->groups[0].repos, std::vector<std::string>{"/r"});
  EXPECT_EQ(short_form->aliases.at("/r"), "R");
  // This place lies beyond the two elements given, so the default false must show.
  EXPECT_FALSE(short_form->cliOffered);
}

TEST(SettingsDocument, WrongTypesFailTheDecode) {
  // One wrong element spoils the whole document: "openTabs" with a single number fails instead of
  // losing that entry. Names are matched with their case, so "Split" is not a diff mode, and null
  // does not stand for an absent map, list or flag.
  const char* cases[] = {
      R"({"aliases":null})",
      R"({"aliases":{"/a":1}})",
      R"({"baseBranches":[]})",
      R"({"cliOffered":null})",
      R"({"globalConfigConsent":"true"})",
      R"({"openTabs":["/a",1]})",
      R"({"profileFiles":"/a"})",
      R"({"claudeRepos":[null]})",
      R"({"lastOpenRepo":5})",
      R"({"cloneParent":{}})",
      R"({"lastSeenVersion":[]})",
      R"({"groups":{}})",
      R"({"groups":[{"id":"a","name":"n"}]})",
      R"({"groups":[{"id":"a","name":"n","repos":[],"color":"red"}]})",
      R"({"preferences":[]})",
      R"({"preferences":{"diffMode":"Split"}})",
      R"("settings")",
      "42",
      "null",
      R"([[],{},{},null,null,{},{},[],[],{},[],false,false,null,"extra"])",
  };
  for (const char* c : cases) EXPECT_FALSE(decode_text(c)) << c;
}

TEST(SettingsDocument, ArrayFormReadsByPosition) {
  // The elements fill, in order, groups, aliases, baseBranches, lastOpenRepo, cloneParent,
  // aiRepos, aiOverrides, claudeRepos and openTabs. An enum value may be a string or an object
  // with one null member, so {"claude":null} reads as claude.
  auto s = decode_text(R"([[["g","G",3,null,["/r"]]],{"/a":"A"},{},"/a",null,{"/a":["copilot",{"claude":null}]},)"
                       R"({"/a":{"none":null}},["/legacy"],["/a"]])");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->groups.size(), 1u);
  EXPECT_EQ(s->aliases.at("/a"), "A");
  EXPECT_EQ(s->lastOpenRepo, "/a");
  EXPECT_EQ(s->aiRepos.at("/a"), (std::vector<AiProvider>{AiProvider::copilot, AiProvider::claude}));
  EXPECT_EQ(s->aiOverrides.at("/a"), AiOverride::none);
  EXPECT_EQ(s->claudeRepos, std::vector<std::string>{"/legacy"});
  EXPECT_EQ(s->openTabs, std::vector<std::string>{"/a"});
  // Preferences is the tenth place and only nine are given.
  EXPECT_EQ(s->preferences, Preferences{});
  EXPECT_EQ(decode_text("[]").value(), Settings{});
  // No clean-up pass for this form: an unknown tool fails.
  EXPECT_FALSE(decode_text(R"([[],{},{},null,null,{"/a":["gemini"]}])"));
}

TEST(SettingsDocument, AiMapsAreCleanedEntryByEntry) {
  struct Case {
    const char* text;
    std::map<std::string, std::vector<AiProvider>> repos;
    std::map<std::string, AiOverride> overrides;
    // Expected log texts in order. In the literals below, \x1F is closed off in a string of its
    // own because a hex escape would otherwise swallow the 'a' of "ai" as another digit.
    std::vector<std::string> warnings;
  } cases[] = {
      {R"({"aiRepos":null})", {}, {}, {"dropped an unreadable setting map\x1F" "ai repos"}},
      {R"({"aiOverrides":[]})", {}, {}, {"dropped an unreadable setting map\x1F" "ai overrides"}},
      {R"({"aiRepos":{"/a":["claude","gemini","copilot"]}})",
       {{"/a", {AiProvider::claude, AiProvider::copilot}}}, {}, {"dropped an unknown ai provider"}},
      {R"({"aiRepos":{"/a":[],"/b":"claude","/c":[{"copilot":null}],"/d":["x",null]}})",
       {{"/c", {AiProvider::copilot}}}, {},
       {"dropped an unreadable ai repo entry", "dropped an unknown ai provider", "dropped an unknown ai provider"}},
      {R"({"aiOverrides":{"/a":"Claude","/b":"claude","/c":{"none":null},"/d":"none"}})", {},
       {{"/b", AiOverride::claude}, {"/d", AiOverride::none}},
       {"dropped an unknown ai override", "dropped an unknown ai override"}},
  };
  // An entry left with no known tool is dropped: "/d" logs two unknown tools and disappears, while
  // the empty list of "/a" goes without a warning. The object spelling {"none":null} is refused
  // for overrides here, although the array form takes it.
  for (const Case& c : cases) {
    // Created anew for each case so that warnings of earlier cases are not counted.
    LogLines log;
    auto s = decode_text(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error();
    EXPECT_EQ(s->aiRepos, c.repos) << c.text;
    EXPECT_EQ(s->aiOverrides, c.overrides) << c.text;
    EXPECT_EQ(log.texts(), c.warnings) << c.text;
  }
}

TEST(SettingsDocument, AllowingAndWithdrawingAiTools) {
  Settings s;
  set_repo_ai_allowed(s, "/w/a", AiProvider::claude, true);
  set_repo_ai_allowed(s, "/w/a", AiProvider::copilot, true);
  EXPECT_EQ(s.aiRepos.at("/w/a"), (std::vector<AiProvider>{AiProvider::claude, AiProvider::copilot}));
  // Allowing a tool twice must not list it twice.
  set_repo_ai_allowed(s, "/w/a", AiProvider::copilot, true);
  EXPECT_EQ(s.aiRepos.at("/w/a").size(), 2u);
  set_repo_ai_allowed(s, "/w/a", AiProvider::claude, false);
  EXPECT_EQ(s.aiRepos.at("/w/a"), std::vector<AiProvider>{AiProvider::copilot});
  // Withdrawing from a repository that has no entry must not create an empty one.
  set_repo_ai_allowed(s, "/w/b", AiProvider::claude, false);
  EXPECT_FALSE(s.aiRepos.contains("/w/b"));
  // Taking away the last tool removes the map entry itself.
  set_repo_ai_allowed(s, "/w/a", AiProvider::copilot, false);
  EXPECT_TRUE(s.aiRepos.empty());
}

TEST(SettingsText, StrictReading) {
  // Refused are empty or blank text, a byte order mark, anything after the first value, a trailing
  // comma, a comment and a string that is not valid UTF-8. Whitespace around the value is fine, as
  // the check after the loop shows.
  const char* bad[] = {"", "   ", "\xEF\xBB\xBF{}", "{", "{} {}", "{}x", "{\"a\":1,}", "// c\n{}", "\"\xFF\""};
  for (const char* t : bad) EXPECT_FALSE(parse_json_text(t)) << t;
  EXPECT_TRUE(parse_json_text(" \n{}\t\r\n "));
  // The limit is inclusive: exactly max_json_depth nested arrays parse and one more is refused.
  std::string deep = std::string(max_json_depth, '[') + std::string(max_json_depth, ']');
  EXPECT_TRUE(parse_json_text(deep));
  std::string deeper = std::string(max_json_depth + 1, '[') + std::string(max_json_depth + 1, ']');
  EXPECT_FALSE(parse_json_text(deeper));
  // Far past the limit the parser must still return an error instead of running out of stack.
  std::string very_deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(parse_json_text(very_deep));
}
