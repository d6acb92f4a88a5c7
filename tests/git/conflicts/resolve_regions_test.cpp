// Composing the merged file from region choices, and reading the request.

#include "git/conflicts/resolve_regions.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorn::conflict {
namespace {

using Kind = RegionChoice::Kind;

// The two helpers build a choice of either sort: one carries its own text, the other names a side
// and leaves the text empty, which the comparisons in the request test rely on.
RegionChoice text(std::string t) { return RegionChoice{Kind::text, std::move(t)}; }
RegionChoice pick(Kind kind) { return RegionChoice{kind, {}}; }

// Runs the parser and the composer as a pair, since compose_merged takes parsed segments and not
// the file. The line style comes from the whole file, and the two flags tell whether each side
// ended in a newline.
Result<std::string> compose(std::string_view file, std::vector<RegionChoice> choices, bool ours_nl = true,
                            bool theirs_nl = true) {
  auto segments = parse_markers(file);
  EXPECT_TRUE(segments) << file;
  // A parse failure is already recorded by the expectation above. The empty string keeps the test
  // from reading segments that do not exist.
  if (!segments) return std::string();
  return compose_merged(*segments, choices, uses_crlf(file), ours_nl, theirs_nl);
}

TEST(ComposeMerged, WritesEachChoiceInTheFilesStyle) {
  const std::string crlf = "a\r\n<<<<<<<\r\no\r\n=======\r\nt\r\n>>>>>>>\r\nz\r\n";
  const std::string lf = "a\n<<<<<<<\no\n=======\nt\n>>>>>>>\nz\n";
  const std::string mixed = "a\r\n<<<<<<<\no\n=======\nt\n>>>>>>>\nz\n";
  const std::string last = "a\n<<<<<<<\no\n=======\nt\n>>>>>>>\n";
  // The flags matter only when the region ends the file. With ours_nl false, picking ours there
  // drops the last LF, so "a\no\n" becomes "a\no". An empty text has no LF of its own to drop, so
  // the "a\n" before it stays.
  struct Case {
    const char* name;
    std::string file;
    RegionChoice choice;
    bool ours_nl, theirs_nl;
    std::string merged;
  } cases[] = {
      {"CRLF, text with LF", crlf, text("x\ny"), true, true, "a\r\nx\r\ny\r\nz\r\n"},
      {"CRLF, text with mixed ends", crlf, text("x\r\ny\nw\n"), true, true, "a\r\nx\r\ny\r\nw\r\nz\r\n"},
      {"LF, text holding CRLF", lf, text("x\r\ny"), true, true, "a\nx\r\ny\nz\n"},
      {"one CRLF and one bare LF is LF style", mixed, text("x\ny"), true, true, "a\r\nx\ny\nz\n"},
      {"empty text", lf, text(""), true, true, "a\nz\n"},
      {"both", lf, pick(Kind::both), true, true, "a\no\nt\nz\n"},
      {"last region, ours without final LF", last, pick(Kind::ours), false, true, "a\no"},
      {"last region, text follows ours", last, text("x"), false, true, "a\nx"},
      {"last region, theirs follows theirs", last, pick(Kind::theirs), false, true, "a\nt\n"},
      {"last region, both follows theirs", last, pick(Kind::both), true, false, "a\no\nt"},
      {"last region, empty text removes nothing", last, text(""), false, false, "a\n"},
      {"common text last: flags unused", lf, pick(Kind::ours), false, false, "a\no\nz\n"},
  };
  for (const auto& c : cases) {
    // One choice is enough, because each of these files holds one region.
    auto merged = compose(c.file, {c.choice}, c.ours_nl, c.theirs_nl);
    ASSERT_TRUE(merged) << c.name;
    EXPECT_EQ(*merged, c.merged) << c.name;
  }
  EXPECT_TRUE(uses_crlf("a\r\nb\r\n"));
  // A single bare LF is enough to make the file LF style.
  EXPECT_FALSE(uses_crlf("a\r\nb\n"));
}

TEST(ComposeMerged, RefusesWrongCountsAndNewMarkerLines) {
  // Three regions against two choices: the composer has to refuse, not fill in the third or leave
  // its markers standing.
  const std::string three = "<<<<<<<\no\n=======\n>>>>>>>\n<<<<<<<\n=======\n>>>>>>>\n<<<<<<<\n=======\n>>>>>>>\n";
  auto mismatch = compose(three, {pick(Kind::ours), pick(Kind::ours)});
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().is(ErrorCode::regionChoicesMismatch));

  // Only the base part can hold a marker line of the file itself.
  const std::string one = "<<<<<<<\no\n|||||||\n||||||| kept\n=======\nt\n>>>>>>>\n";
  auto stray = compose(one, {text("x\n<<<<<<< mine\n")});
  ASSERT_FALSE(stray);
  EXPECT_TRUE(stray.error().is(ErrorKind::conflictMarkers));
  // The same kind of text passes here because the region's base part already holds "||||||| kept",
  // so the line brings in no new marker.
  auto copied = compose(one, {text("x\n||||||| kept\n")});
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, "x\n||||||| kept\n");
}

TEST(ResolveRequest, ReadsObjectsAndArrays) {
  auto object = resolve_request_from_json(nlohmann::json::parse(
      R"({"file":"f","fingerprint":"x","choices":[{"kind":"ours"},{"kind":"text","text":"t"},{"kind":"both"}]})"));
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(*object, (ResolveRegionsRequest{"f", "x", {pick(Kind::ours), text("t"), pick(Kind::both)}}));
  auto array = resolve_request_from_json(nlohmann::json::parse(R"(["f","x",[{"kind":"theirs"}]])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->choices, std::vector<RegionChoice>{pick(Kind::theirs)});
  // In order: no choices, a kind that cannot be chosen, a text choice without its text, a number
  // as fingerprint, and a value that is neither object nor array.
  for (const char* bad : {R"({"file":"f","fingerprint":"x"})", R"(["f","x",[{"kind":"base"}]])",
                          R"(["f","x",[{"kind":"text"}]])", R"(["f",1,[]])", R"("f")"})
    EXPECT_FALSE(resolve_request_from_json(nlohmann::json::parse(bad))) << bad;
}

}  // namespace
}  // namespace vorn::conflict
