/*
 * Checks how parse cuts an editor template into arguments, each a list of text, path and line
 * parts. Words are split by shell-like rules for quotes, backslashes and comments, while
 * placeholders are matched by exact name. A template needs {path}, and one for a folder may not
 * use {line}. Expected values are written as part lists and compared after merged has evened out
 * the parser's splits.
 */
#include <gtest/gtest.h>

#include "editor/template.hpp"

using namespace vorn;
using namespace vorn::editor::template_;
using Kind = TemplatePart::Kind;

namespace {

TemplatePart text(std::string t) { return {Kind::text, std::move(t)}; }
TemplatePart path() { return {Kind::path, {}}; }
TemplatePart line() { return {Kind::line, {}}; }

// Joins adjacent text parts, which the parser may leave split at braces.
EditorTemplate merged(EditorTemplate t) {
  // For --x={path1} the parser may give --x= and {path1} as two texts; merging makes both forms
  // compare equal. An argument with no parts, which '' produces, stays in the list as an empty
  // one.
  for (TemplateArg& arg : t) {
    TemplateArg out;
    for (TemplatePart& p : arg) {
      if (p.kind == Kind::text && !out.empty() && out.back().kind == Kind::text) out.back().text += p.text;
      else out.push_back(std::move(p));
    }
    arg = std::move(out);
  }
  return t;
}

}  // namespace

TEST(EditorTemplate, ParsesWordsAndPlaceholders) {
  // Outside quotes a backslash is dropped and the next character kept, so C:\x\y gives C:xy.
  // Inside double quotes it is dropped before characters such as a quote or a dollar sign, but a\b
  // stays whole. Inside single quotes it stays. A # opens a comment at the start of a word, not
  // within one.
  struct Case {
    std::string text;
    bool folder;
    EditorTemplate expected;
  } cases[] = {
      {"-g {path}:{line}", false, {{text("-g")}, {path(), text(":"), line()}}},
      {"{path}", true, {{path()}}},
      {"{path}:{line}", false, {{path(), text(":"), line()}}},
      {"{path}{path} {line}{line}", false, {{path(), path()}, {line(), line()}}},
      {"--x={path1} {path}", false, {{text("--x={path1}")}, {path()}}},
      {"{path_} {pa th} { } {path {path}", false,
       {{text("{path_}")}, {text("{pa")}, {text("th}")}, {text("{")}, {text("}")}, {text("{path")}, {path()}}},
      {"{{path}}", true, {{text("{"), path(), text("}")}}},
      {"{} {path}", true, {{text("{}")}, {path()}}},
      {"'{path}' \"{line}\"x{path}", false, {{path()}, {line(), text("x"), path()}}},
      {"C:\\x\\y {path}", false, {{text("C:xy")}, {path()}}},
      {"\"a\\b\\\"\\$\\`\\\\\" {path}", false, {{text("a\\b\"$`\\")}, {path()}}},
      {"'a\\b\\\nc' {path}", false, {{text("a\\b\\\nc")}, {path()}}},
      {"'' {path}", true, {{}, {path()}}},
      {"{path} \\", true, {{path()}, {text("\\")}}},
      {"{path} x\\", true, {{path()}, {text("x\\")}}},
      {"a#b {path}", true, {{text("a#b")}, {path()}}},
      {"{path} #comment here", true, {{path()}}},
      {"# c1\n{path} # c2\n-n", true, {{path()}, {text("-n")}}},
      {"a\\\nb {path}", true, {{text("ab")}, {path()}}},
      {"\\\n{path}", true, {{path()}}},
      {"\"x\\\ny\" {path}", true, {{text("xy")}, {path()}}},
      {"a\r\n{path}", true, {{text("a\r")}, {path()}}},
      {"\t{path}\n\n", true, {{path()}}},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.text, c.folder);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(merged(*parsed), c.expected) << c.text;
  }
}

TEST(EditorTemplate, RefusesInvalidTemplates) {
  struct Case {
    std::string text;
    bool folder;
  } cases[] = {
      {"", false},
      {"   \t\n", false},
      {"# only a comment", false},
      {"\\\n", false},
      {"{line}", false},
      {"-g {Path}", false},
      {"-g {PATH} {path}", false},
      {"{path} {file}", false},
      {"{path} {p}", false},
      {"'{path}", false},
      {"\"{path}", false},
      {"\"{path}\\", false},
      {"{path}:{line}", true},
      {"-n", false},
  };
  // {path}:{line} is valid for a file, as the test above shows, and is refused here because folder
  // is true.
  for (const Case& c : cases) {
    auto parsed = parse(c.text, c.folder);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_TRUE(parsed.error().is(ErrorCode::editorTemplateInvalid)) << c.text;
  }
}

TEST(EditorTemplate, LengthCountsCharactersNotBytes) {
  // Seven characters for {path} and its space plus 505 make 512; one more is refused.
  std::string at_limit = "{path} " + std::string(505, 'x');  // 512 characters
  EXPECT_TRUE(parse(at_limit, false));
  EXPECT_FALSE(parse(at_limit + "x", false));
  std::string wide = "{path} ";
  for (int i = 0; i < 505; ++i) wide += "é";  // 512 characters, 1017 bytes
  EXPECT_TRUE(parse(wide, false));
}
