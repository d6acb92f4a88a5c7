/*
 * Checks how paths are quoted for comparison with git's patch headers, first by a table and then
 * against headers printed by git itself.
 */
#include "git/diff/quote_path.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace {

using vorn::git::units::quote_path;
using namespace std::string_literals;

TEST(QuotePath, EscapesControlBytesQuotesAndBackslashes) {
  struct Case {
    std::string path, quoted;
  };
  // One special byte puts the whole path in quotes. Bytes without a short escape become three
  // octal digits: 0x7f is 127, written \177. Blanks and bytes from 0x80 up need no quoting and
  // stay as they are.
  const Case cases[] = {
      {"plain/name.txt", "plain/name.txt"},
      {"with blank", "with blank"},
      {"\xc3\xa4rger/\xe2\x82\xac", "\xc3\xa4rger/\xe2\x82\xac"},
      {"a\tb", "\"a\\tb\""},
      {"x\x01y", "\"x\\001y\""},
      {"del\x7f", "\"del\\177\""},
      {"\a\b\n\v\f\r", "\"\\a\\b\\n\\v\\f\\r\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"\x1f\xff", "\"\\037\xff\""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_path(c.path), c.quoted) << c.path;
}

// The quoted names are the ones git itself writes in its patch headers.
TEST(QuotePath, MatchesTheHeadersGitPrints) {
  vorn::test::GitRepo repo;
  const std::string names[] = {"tab\there", "quote\"d", "back\\slash", "cr\r", "blank name", "\xc3\xa9t\xc3\xa9",
                               "ctl\x02"};
  for (const auto& name : names) std::ofstream(repo.path() / name) << "x\n";
  repo.git({"add", "-A"});
  // With core.quotepath off git leaves bytes above 0x7f unescaped, as quote_path does; by default
  // it would write them in octal.
  const std::string diff = repo.git({"-c", "core.quotepath=false", "diff", "--cached", "--no-color"});
  for (const auto& name : names) {
    // The prefix goes inside the quotes, so it is joined to the name before quoting.
    const std::string header = "diff --git " + quote_path("a/" + name) + " " + quote_path("b/" + name) + "\n";
    EXPECT_NE(diff.find(header), std::string::npos) << name;
  }
}

}  // namespace
