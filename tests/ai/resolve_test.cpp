// ai_resolve's body in the test process against the fake tools, on a repository that
// git stopped on a conflicted file whose work-tree text each test writes: which
// regions are asked, the limits, the payload, and the strict check of the answer.

#include "ai/resolve.hpp"

#include <gtest/gtest.h>

#include "ai_world.hpp"

namespace vorn::ai::resolve {
namespace {

using namespace vorn::test;
using nlohmann::json;

// Regions of one line a side, each after one common line: region k opens on line 2 + 6k.
std::string regions_file(int count) {
  std::string out;
  for (int k = 0; k < count; ++k)
    out += "c" + std::to_string(k) + "\n<<<<<<< HEAD\no" + std::to_string(k) + "\n=======\nt" + std::to_string(k) +
           "\n>>>>>>> side\n";
  return out;
}

json resolution(int index, const std::string& text = "r\n", const std::string& explanation = "e") {
  return {{"index", index}, {"text", text}, {"explanation", explanation}};
}

// Stops a merge on two kinds of conflict: a.txt is changed on both branches, while gone.txt is
// deleted on main and changed on side, so it has no pair of texts to resolve. Only Claude is
// allowed, so the tests look for its starts and its name in errors.
struct ResolveWorld : AiWorld {
  ResolveWorld() {
    repo.commit("base", {{"a.txt", "1\n"}, {"gone.txt", "g\n"}});
    repo.branch("side");
    repo.checkout("side");
    repo.commit("side", {{"a.txt", "side\n"}, {"gone.txt", "side\n"}});
    repo.checkout("main");
    repo.git({"rm", "-q", "gone.txt"});
    repo.commit("main", {{"a.txt", "main\n"}});
    EXPECT_NE(repo.try_git({"merge", "side"}).status, 0);
    allow({AiProvider::claude});
  }
  // Replaces the work-tree text alone. The index still lists a.txt as conflicted, so even a text
  // without markers gets past the check for a conflict.
  void file(const std::string& bytes) const { write_file(repo.path() / "a.txt", bytes); }
  void reply(const json& resolutions) const { fake.claude_answers({{"resolutions", resolutions}}); }
  // Leaving regions out asks about every region; an empty list is a different request and is
  // refused.
  Result<AiResolveResult> ask(std::optional<std::vector<std::uint32_t>> regions = std::nullopt,
                              const std::string& name = "a.txt") {
    return ai_resolve(store, locks, net, bins, repo.path().string(), AiResolveRequest{name, std::move(regions)},
                      [this] { return git::repo::open(fs::canonical(repo.path())); });
  }
};

std::vector<std::uint32_t> indexes(const std::vector<RegionSuggestion>& suggestions) {
  std::vector<std::uint32_t> out;
  for (const auto& s : suggestions) out.push_back(s.index);
  return out;
}

TEST(AiResolve, EveryRegionInIndexOrderWithTheReadersFingerprint) {
  ResolveWorld w;
  w.file(regions_file(3));
  // The reply is out of order, its first region has no line end and one explanation has white
  // space round it. The result must be sorted by index with explanations trimmed, but the texts
  // kept byte for byte.
  w.reply({resolution(2, "two\n"), resolution(0, "zero"), resolution(1, "one\n", "  ok\n")});
  auto answer = w.ask();
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->file, "a.txt");
  EXPECT_EQ(answer->suggestions, (std::vector<RegionSuggestion>{{0, "zero", "e"}, {1, "one\n", "ok"}, {2, "two\n", "e"}}));
  // Reads the same bytes through the conflict reader, whose fingerprint the answer has to repeat.
  auto shown = conflict::read_conflict_file(w.repo.path(), "a.txt");
  ASSERT_TRUE(shown);
  EXPECT_EQ(answer->fingerprint, (*shown)["fingerprint"]);
  // An ordered_json keeps members in the order they were added, so comparing the dump pins their
  // order as well as their values.
  EXPECT_EQ(nlohmann::ordered_json(*answer).dump(),
            R"({"file":"a.txt","fingerprint":")" + answer->fingerprint +
                R"(","suggestions":[{"index":0,"text":"zero","explanation":"e"},{"index":1,"text":"one\n","explanation":"ok"},{"index":2,"text":"two\n","explanation":"e"}]})");
  const std::string input = w.fake.input("claude");
  EXPECT_TRUE(input.starts_with("Operation: merge\nOurs: main\nTheirs: side\nFile: a.txt\n\n### conflict 0 (line 2)\n"
                                "#### before\nc0\n#### main (ours)\no0\n#### side (theirs)\nt0\n#### after\nc1\n"
                                "\n### conflict 1 (line 8)\n"))
      << input;
  EXPECT_EQ(w.fake.starts("claude")[0]["argv"][1], "Resolve each conflict on stdin.");
  EXPECT_TRUE(w.net.snapshot().empty());
}

TEST(AiResolve, RegionChoices) {
  ResolveWorld w;
  w.file(regions_file(3));
  w.reply({resolution(2), resolution(0)});
  auto picked = w.ask(std::vector<std::uint32_t>{2, 0, 2});
  ASSERT_TRUE(picked) << picked.error().message();
  // Asking for 2, 0, 2 gives 0 and 2: the duplicate is dropped and the order is that of the file.
  // In the payload both keep their numbers from the file, so region 2 is not renumbered to 1.
  EXPECT_EQ(indexes(picked->suggestions), (std::vector<std::uint32_t>{0, 2}));
  const std::string input = w.fake.input("claude");
  EXPECT_NE(input.find("### conflict 0 "), std::string::npos);
  EXPECT_EQ(input.find("### conflict 1 "), std::string::npos);
  EXPECT_NE(input.find("### conflict 2 "), std::string::npos);

  // An empty choice and index 3 in a file whose regions are 0 to 2 get the same refusal.
  for (const auto& asked : {std::vector<std::uint32_t>{}, std::vector<std::uint32_t>{3}}) {
    auto refused = w.ask(asked);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(ErrorCode::regionChoicesMismatch));
  }
  // Markers all taken out by hand: no regions to choose from.
  w.file("plain\n");
  auto none = w.ask();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(ErrorCode::regionChoicesMismatch));
  // The one start belongs to the first request; the three refusals since then came before the tool
  // was run.
  EXPECT_EQ(w.fake.starts("claude").size(), 1u);

  // One region more than the 50 that pass below.
  w.file(regions_file(51));
  auto many = w.ask();
  ASSERT_FALSE(many);
  EXPECT_TRUE(many.error().is(ErrorKind::aiUnsupported));
  json fifty = json::array();
  for (int k = 0; k < 50; ++k) fifty.push_back(resolution(k));
  w.reply(fifty);
  w.file(regions_file(50));
  auto most = w.ask();
  ASSERT_TRUE(most) << most.error().message();
  EXPECT_EQ(most->suggestions.size(), 50u);
}

TEST(AiResolve, FilesTheToolIsNotAskedAbout) {
  ResolveWorld w;
  // One reply serves the whole table, because the accepted row has a single region, number 0.
  // json::array is spelled out since braces round one object could be taken as a copy of it and
  // not as a list.
  w.reply(json::array({resolution(0)}));
  const auto region = [](const std::string& ours) { return "<<<<<<< HEAD\n" + ours + "=======\nt\n>>>>>>> side\n"; };
  std::string nul = regions_file(1);
  // Overwrites the digit of the common line c0, so the region and its markers stay intact and the
  // NUL alone causes the refusal.
  nul[1] = '\0';
  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
  };
  // The line end counts towards the limit: 39,999 letters and a line feed make exactly 40,000
  // bytes. In the fourth row the x's after the region exceed the file limit by themselves, while
  // the region stays tiny.
  for (const Case& c : std::vector<Case>{{"ours of 40000 bytes", region(std::string(39999, 'o') + "\n"), true},
                                         {"ours of 40001 bytes", region(std::string(40000, 'o') + "\n"), false},
                                         {"a NUL byte early", nul, false},
                                         {"over 1048576 bytes", region("o\n") + std::string(1048577, 'x'), false},
                                         {"markers that do not pair", "<<<<<<< HEAD\no\n", false}}) {
    SCOPED_TRACE(c.name);
    w.file(c.bytes);
    auto answer = w.ask();
    EXPECT_EQ(bool(answer), c.accepted) << (answer ? std::string() : answer.error().message());
    if (!answer) {
      EXPECT_TRUE(answer.error().is(ErrorKind::aiUnsupported));
      EXPECT_EQ(answer.error().provider(), AiProvider::claude);
    }
  }
  // Main deleted this file, so the path is in conflict but git wrote no marker regions into it.
  auto deleted = w.ask(std::nullopt, "gone.txt");
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().is(ErrorKind::aiUnsupported));
  // Only the accepted row started the tool; every refusal so far was decided beforehand.
  EXPECT_EQ(w.fake.starts("claude").size(), 1u);

  auto outside = w.ask(std::nullopt, "../a.txt");
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().is(ErrorCode::pathOutsideRepo));
  // The file exists but has no conflict in the index, which is reported apart from files the tool
  // cannot handle.
  write_file(w.repo.path() / "clean.txt", "x\n");
  auto clean = w.ask(std::nullopt, "clean.txt");
  ASSERT_FALSE(clean);
  EXPECT_TRUE(clean.error().is(ErrorCode::notConflicted));
}

TEST(AiResolve, AnswersThatFailTheWholeCall) {
  ResolveWorld w;
  w.file(regions_file(3));
  struct Case {
    const char* name;
    json resolutions;
    bool accepted;
  };
  // Each asked index, here 0 to 2, must come back exactly once, and one bad entry fails the call
  // even when the others are usable. A line "======= x" passes because text after the separator
  // makes it no marker line. 4294967296 is 2^32, which would become 0 if it were cut to 32 bits.
  for (const Case& c : std::vector<Case>{
           {"an index twice", {resolution(0), resolution(1), resolution(1)}, false},
           {"one missing", {resolution(0), resolution(1)}, false},
           {"one not asked", {resolution(0), resolution(1), resolution(2), resolution(3)}, false},
           {"a marker line no side holds", {resolution(0, "<<<<<<< HEAD\nx\n"), resolution(1), resolution(2)}, false},
           {"a separator of a longer line", {resolution(0, "o\n======= x\n"), resolution(1), resolution(2)}, true},
           {"an index beyond 32 bits", {resolution(0), resolution(1), {{"index", 4294967296}, {"text", ""}, {"explanation", ""}}}, false},
       }) {
    SCOPED_TRACE(c.name);
    w.reply(c.resolutions);
    auto answer = w.ask();
    EXPECT_EQ(bool(answer), c.accepted);
    if (!answer) {
      EXPECT_TRUE(answer.error().is(ErrorKind::aiFailed)) << answer.error().message();
    }
  }
}

TEST(AiResolve, MarkerLinesCopiedFromASide) {
  regions::RegionContext region;
  region.theirs = "t\r\n=======\r\n";
  region.base = std::string_view("|||||||\n");
  const std::vector<regions::RegionContext> selected{region};
  // A marker line in the answer passes if the region itself holds that line. The separator matches
  // theirs although one ends in CRLF and the other in a line feed, and the base counts as a source
  // too. Six characters, one short of a marker, need no source.
  for (const auto& [text, accepted] : std::vector<std::pair<std::string, bool>>{{"x\n=======\n", true},
                                                                                {"|||||||\n", true},
                                                                                {"<<<<<<< HEAD\n", false},
                                                                                {"<<<<<<\n", true}}) {
    Answer answer{{Resolution{0, text, " why "}}};
    // No tool runs here, so the provider passed in is the one that a refusal has to name.
    auto checked = check_answer(answer, selected, AiProvider::copilot);
    EXPECT_EQ(bool(checked), accepted) << text;
    if (checked) EXPECT_EQ(checked->front().explanation, "why");
    else EXPECT_EQ(checked.error().provider(), AiProvider::copilot);
  }
}

TEST(AiResolve, RequestRecord) {
  // The largest 32-bit value still parses; whether the file has such a region is decided later, by
  // ai_resolve.
  EXPECT_EQ(json::parse(R"({"file":"a","regions":[0,4294967295]})").get<AiResolveRequest>().regions,
            (std::vector<std::uint32_t>{0, 4294967295u}));
  // A missing member and a null both mean that no choice was made, so all regions are asked about.
  EXPECT_FALSE(json::parse(R"({"file":"a"})").get<AiResolveRequest>().regions);
  EXPECT_FALSE(json::parse(R"({"file":"a","regions":null})").get<AiResolveRequest>().regions);
  // Numbers outside 0 to 4294967295 must throw and not wrap round to another region's index. The
  // file is required, and regions must be a list.
  for (const char* bad : {R"({"file":"a","regions":[-1]})", R"({"file":"a","regions":[4294967296]})",
                          R"({"regions":[1]})", R"({"file":"a","regions":"x"})"})
    EXPECT_ANY_THROW(json::parse(bad).get<AiResolveRequest>()) << bad;
}

}  // namespace
}  // namespace vorn::ai::resolve
