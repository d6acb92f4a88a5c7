/*
 * Checks the translations a global rule goes through: between git's includeIf condition text and a
 * typed condition, between that text and a section header, and between rules and JSON. Conditions
 * and headers are tested in both directions, because text read from a user's configuration has to
 * be written back unchanged. Unrecognised input is answered differently at each step:
 * parse_condition keeps it whole under the kind other, the header parser gives no value, and the
 * JSON readers give an error text.
 */
#include "git/identity/global_rules.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "git/identity/identity.hpp"

namespace vorn::git::global_rules {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A known prefix is cut off and the rest becomes the value, so "gitdir:" alone is a folder rule
// with an empty value. Under the kind other the whole text stays, as with "gitdir/i:~/work/";
// without its prefix it could not be written back as the same condition.
TEST(ParseCondition, ClassifiesByExactCaseSensitivePrefix) {
  struct Case {
    std::string text;
    ConditionKind kind;
    std::string value;
  } cases[] = {
      {"gitdir:~/work/", ConditionKind::folder, "~/work/"},
      {"gitdir/i:~/work/", ConditionKind::other, "gitdir/i:~/work/"},
      {"GITDIR:~/work/", ConditionKind::other, "GITDIR:~/work/"},
      {"onbranch:feature/**", ConditionKind::branch, "feature/**"},
      {"hasconfig:remote.*.url:https://github.com/acme/**", ConditionKind::remote, "https://github.com/acme/**"},
      {"hasconfig:remote.origin.url:https://x/**", ConditionKind::other, "hasconfig:remote.origin.url:https://x/**"},
      {"gitdir:", ConditionKind::folder, ""},
      {"", ConditionKind::other, ""},
  };
  for (const auto& c : cases) {
    RuleCondition got = parse_condition(c.text);
    EXPECT_EQ(got.kind, c.kind) << c.text;
    EXPECT_EQ(got.value, c.value) << c.text;
    // Every parsed condition writes back to the text it came from.
    EXPECT_EQ(condition_text(got), c.text);
  }
}

TEST(ConditionText, DefaultHasNoneAndIsNeverParsed) {
  EXPECT_EQ(condition_text({ConditionKind::default_, ""}), std::nullopt);
  EXPECT_EQ(condition_text({ConditionKind::branch, "main"}), "onbranch:main");
  EXPECT_EQ(condition_text({ConditionKind::remote, "x"}), "hasconfig:remote.*.url:x");
  EXPECT_EQ(condition_text({ConditionKind::other, "weird"}), "weird");
  // The default kind has no includeIf text of its own, so the word "default" found in a file must
  // not turn into the default rule.
  for (const char* text : {"default", "", "default:"}) EXPECT_NE(parse_condition(text).kind, ConditionKind::default_);
}

TEST(IncludeIfHeader, EscapesQuotesAndBackslashesAndParsesBack) {
  for (std::string condition : {std::string("gitdir:~/a \"b\"\\c/"), std::string("onbranch:x"), std::string(""),
                                std::string("gitdir:\\\\server\\share\\")}) {
    std::string header = include_if_header(condition);
    EXPECT_EQ(git::identity::parse_include_if_header(header), condition) << header;
    // Indentation before the header and a CRLF after it are no part of the condition.
    EXPECT_EQ(git::identity::parse_include_if_header("  " + header + "\r\n"), condition);
  }
  // Pins the escaped form itself. The round trip above would still pass if writer and parser
  // shared the same mistake.
  EXPECT_EQ(include_if_header("gitdir:a\"b\\c"), "[includeIf \"gitdir:a\\\"b\\\\c\"]");
}

// The section name matches in any case and with blanks around it, but the condition must stand in
// quotes. It runs to the last quote before the bracket, so an unescaped quote inside is kept:
// "a"b" gives a"b. A pair of backslashes before the closing quote is one escaped backslash and
// leaves that quote in force.
TEST(ParseIncludeIfHeader, RecognisesOnlyIncludeIfSectionLines) {
  struct Case {
    std::string line;
    std::optional<std::string> condition;
  } cases[] = {
      {"[includeIf \"gitdir:~/w/\"]", "gitdir:~/w/"},
      {"\t[ INCLUDEIF\t\"onbranch:x\" ]\n", "onbranch:x"},
      {"[includeif\"x\"]", "x"},
      {"[includeIf \"\"]", ""},
      {"[includeIf \"a\\\\\"]", "a\\"},
      {"[includeIf \"a\\\"]", std::nullopt},  // the closing quote is escaped
      {"[includeIf \"a\"b\"]", "a\"b"},
      {"[include]", std::nullopt},
      {"[includeIf gitdir:x]", std::nullopt},
      {"[includeIf \"x\"", std::nullopt},
      {"includeIf \"x\"]", std::nullopt},
      {"[includeIf \"]", std::nullopt},
      {"[includeIf \"\xff\"]", std::nullopt},  // not UTF-8
      {"[user]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(git::identity::parse_include_if_header(c.line), c.condition) << c.line;
}

TEST(RuleJson, WrittenWithKindFirstAndReadWithTheTagAnywhere) {
  // ordered_json keeps fields in the order they were added, so dump() shows the order the writer
  // chose; plain json would sort them by name and hide it.
  EXPECT_EQ(ordered_json(RuleCondition{ConditionKind::folder, "~/w/"}).dump(),
            R"({"kind":"folder","pattern":"~/w/"})");
  EXPECT_EQ(ordered_json(RuleCondition{ConditionKind::other, "x"}).dump(), R"({"kind":"other","raw":"x"})");
  EXPECT_EQ(ordered_json(RuleCondition{ConditionKind::default_, ""}).dump(), R"({"kind":"default"})");
  EXPECT_EQ(ordered_json(GlobalRule{{ConditionKind::branch, "main"}, "~/.gitconfig-work"}).dump(),
            R"({"condition":{"kind":"branch","pattern":"main"},"file":"~/.gitconfig-work"})");

  // The pattern comes before the tag here, so the reader must look fields up by name and cannot
  // rely on kind being first.
  auto read = condition_from_json(json::parse(R"({"pattern":"p","kind":"remote"})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (RuleCondition{ConditionKind::remote, "p"}));
  // In the array form the position gives the meaning: condition first, then file.
  auto from_array = rule_from_json(json::parse(R"([{"kind":"default"},"/f"])"));
  ASSERT_TRUE(from_array);
  EXPECT_EQ(*from_array, (GlobalRule{{ConditionKind::default_, ""}, "/f"}));
  auto from_object = rule_from_json(json::parse(R"({"file":"/g","condition":{"kind":"other","raw":"r"}})"));
  ASSERT_TRUE(from_object);
  EXPECT_EQ(*from_object, (GlobalRule{{ConditionKind::other, "r"}, "/g"}));
}

TEST(RuleJson, RefusesWhatDoesNotDecode) {
  auto unknown = condition_from_json(json::parse(R"({"kind":"tag","pattern":"x"})"));
  ASSERT_FALSE(unknown);
  // The message for an unknown kind has to name each accepted kind, so a kind added later belongs
  // in this list too.
  for (const char* kind : {"default", "folder", "branch", "remote", "other"})
    EXPECT_NE(unknown.error().find(kind), std::string::npos) << unknown.error();
  for (const char* bad : {R"({"kind":"folder"})", R"({"kind":"folder","pattern":3})", R"({"pattern":"x"})",
                          R"("folder")"})
    EXPECT_FALSE(condition_from_json(json::parse(bad))) << bad;
  // In turn: an array that is too short, an object without a file, a file that is null, and a
  // value that is neither object nor array.
  for (const char* bad : {R"([{"kind":"default"}])", R"({"condition":{"kind":"default"}})",
                          R"({"condition":{"kind":"default"},"file":null})", "7"})
    EXPECT_FALSE(rule_from_json(json::parse(bad))) << bad;
  // A rule's array form of another length has always answered without the count.
  EXPECT_EQ(rule_from_json(json::parse(R"([{"kind":"default"},"/f",1])")).error(), "invalid length: expected 2 elements");
  EXPECT_EQ(rule_from_json(json::parse("7")).error(), "invalid type: expected a rule object or array");
}

}  // namespace
}  // namespace vorn::git::global_rules
