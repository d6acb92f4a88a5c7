/*
 * Exercises reading, writing, repairing and querying repository groups, working on small in-memory
 * lists without touching a settings file. Records go from JSON text to RepoGroup and back, and the
 * other functions take a whole list, because parents, colours and repositories only make sense in
 * relation to the other groups. repair_groups and clear_inherited_colors change the list in place,
 * so the expectations index the same vector by its list position. Repair tests create a LogLines
 * before the call and count messages, which ties the corrections to what gets logged.
 */
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "settings/groups.hpp"
#include "settings/json_read.hpp"
#include "support/log_lines.hpp"

using namespace vorn::settings;
using nlohmann::json;
using vorn::test::LogLines;

namespace {

RepoGroup group(std::string id, std::optional<GroupColor> color = std::nullopt,
                std::optional<std::string> parent = std::nullopt, std::vector<std::string> repos = {},
                std::optional<std::string> profile = std::nullopt) {
  // The id is copied, not moved: braces evaluate left to right, so moving it into the first member
  // would leave the name built from an emptied string.
  return {id, "Group " + id, color, std::move(parent), std::move(repos), std::move(profile)};
}
// The hue is passed on unreduced, so tests can build values such as 725 that repair_groups has to
// bring into range.
GroupColor hue(std::uint16_t h) { return GroupColor::of_hue(h); }
GroupColor named(NamedGroupColor n) { return GroupColor::of_name(n); }

}  // namespace

TEST(ReadGroup, ObjectAndArrayForms) {
  auto full = read_group(json::parse(
      R"({"profile":"~/.gitconfig-w","repos":["/a","/b"],"parent":"p","color":"plaven-stack","name":"N","id":"i","x":1})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*full, (RepoGroup{"i", "N", named(NamedGroupColor::plavenStack), "p", {"/a", "/b"}, "~/.gitconfig-w"}));

  auto bare = read_group(json::parse(R"({"id":"i","name":"N","repos":[],"color":null})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, (RepoGroup{"i", "N", std::nullopt, std::nullopt, {}, std::nullopt}));

  // The array form is positional: id, name, colour, parent, repos and an optional sixth profile. A
  // named colour may also be written as an object with a null value.
  auto arr = read_group(json::parse(R"(["i","N",{"emphasised":null},null,["/r"]])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(*arr, (RepoGroup{"i", "N", named(NamedGroupColor::emphasised), std::nullopt, {"/r"}, std::nullopt}));
  // 65535 is the largest hue the reader takes. It is not reduced to a circle of 360 here; that
  // happens in repair_groups.
  auto arr6 = read_group(json::parse(R"(["i","N",65535,"p",[],"/prof"])"));
  ASSERT_TRUE(arr6);
  EXPECT_EQ(arr6->color, hue(65535));
  EXPECT_EQ(arr6->profile, "/prof");
}

TEST(ReadGroup, UnreadableRecordsFail) {
  // The objects lack a required member or hold a wrong type. The arrays miss on length: four
  // entries end before repos, seven are one more than the form allows.
  const char* cases[] = {
      R"({"name":"N","repos":[]})",
      R"({"id":"i","repos":[]})",
      R"({"id":"i","name":"N"})",
      R"({"id":1,"name":"N","repos":[]})",
      R"({"id":"i","name":"N","repos":[1]})",
      R"({"id":"i","name":"N","repos":[],"parent":3})",
      R"({"id":"i","name":"N","repos":[],"profile":false})",
      R"(["i","N",null,null])",
      R"(["i","N",null,null,[],null,7])",
      R"("group")",
  };
  for (const char* c : cases) EXPECT_FALSE(read_group(json::parse(c))) << c;

  // -1 and 65536 sit just outside the accepted range, and "Secondary" shows that names are
  // case-sensitive.
  const char* colors[] = {R"("red")", "-1", "2.5", "65536", "true", R"({"secondary":1})", R"({})", R"("Secondary")"};
  for (const char* c : colors) {
    // Everything but the colour is valid, so the error can be compared exactly with the colour
    // message.
    auto g = read_group(json::parse(std::string(R"({"id":"i","name":"N","repos":[],"color":)") + c + "}"));
    ASSERT_FALSE(g) << c;
    EXPECT_EQ(g.error(), group_color_error) << c;
  }
}

TEST(ReadGroup, RepeatedKeyInAGroupRecordFailsTheText) {
  EXPECT_FALSE(parse_json_text(R"({"groups":[{"id":"a","name":"x","name":"y","repos":[]}]})"));
  // The array form of the document, with the groups as its first element.
  EXPECT_FALSE(parse_json_text(R"([[{"id":"a","name":"x","name":"y","repos":[]}]])"));
  // Elsewhere the last value wins.
  auto ok = parse_json_text(R"({"aliases":{"/a":"1","/a":"2"},"lastOpenRepo":"x","lastOpenRepo":"y",)"
                            R"("groups":[{"id":"a","name":"x","repos":[],"more":{"k":1,"k":2}}]})");
  // The repeated "k" lies one level below the group record, so it does not fail the text.
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)["lastOpenRepo"], "y");
  EXPECT_EQ((*ok)["aliases"]["/a"], "2");
  // Here the repeated id is in the second element, which is not the place of the groups.
  EXPECT_TRUE(parse_json_text(R"([[], [{"id":"a","id":"b"}]])"));
}

TEST(WriteGroup, AllSixKeysInOrder) {
  // Comparing dumped text makes the key order count, and shows that unset members are written as
  // null instead of being left out.
  EXPECT_EQ(write_group(group("g")).dump(),
            R"({"id":"g","name":"Group g","color":null,"parent":null,"repos":[],"profile":null})");
  EXPECT_EQ(write_group(group("g", hue(212), "p", {"/r"}, "/x")).dump(),
            R"({"id":"g","name":"Group g","color":212,"parent":"p","repos":["/r"],"profile":"/x"})");
  EXPECT_EQ(write_group(group("g", named(NamedGroupColor::plavenBillable))).dump(),
            R"({"id":"g","name":"Group g","color":"plaven-billable","parent":null,"repos":[],"profile":null})");
}

TEST(RepairGroups, HuesColoursParentsReposAndProfiles) {
  std::vector<RepoGroup> groups = {
      group("a", hue(360)),
      group("b", hue(725), "a"),
      group("c", hue(65535)),
      group("orphan", hue(1), "nobody"),
      group("x", std::nullopt, "y"),
      group("y", hue(20), "x"),
  };
  LogLines log;
  repair_groups(groups);
  // Hues are reduced modulo 360: 360 gives 0, 725 - 720 gives 5, and 65535 - 182 * 360 gives 15.
  EXPECT_EQ(groups[0].color, hue(0));
  EXPECT_EQ(groups[1].color, hue(5));
  EXPECT_EQ(groups[2].color, hue(15));
  EXPECT_EQ(groups[3].parent, std::nullopt);
  // In the cycle the group first in list order becomes top-level and gets a colour.
  EXPECT_EQ(groups[4].parent, std::nullopt);
  EXPECT_EQ(groups[4].color, named(NamedGroupColor::secondary));
  // Cutting the link of x already breaks the cycle, so y keeps its parent.
  EXPECT_EQ(groups[5].parent, "x");
  // One for the orphan with its unknown parent, one for x.
  EXPECT_EQ(log.count("group parent dropped"), 2);
  EXPECT_EQ(log.count("gave a group without a colour one"), 1);
}

TEST(RepairGroups, HandsOutTheFirstFreeNamedColour) {
  std::vector<RepoGroup> groups = {group("a"), group("b", named(NamedGroupColor::emphasised)), group("c", hue(1)),
                                   group("d"), group("sub", std::nullopt, "b"), group("e")};
  LogLines log;
  repair_groups(groups);
  // b already holds emphasised, so a, d and e share out the other names in list order. The
  // subgroup stays without a colour, since only top-level groups are given one.
  EXPECT_EQ(groups[0].color, named(NamedGroupColor::secondary));
  EXPECT_EQ(groups[3].color, named(NamedGroupColor::plavenStack));
  EXPECT_EQ(groups[4].color, std::nullopt);
  EXPECT_EQ(groups[5].color, named(NamedGroupColor::plavenVacation));
  EXPECT_EQ(log.count("gave a group without a colour one"), 3);

  std::vector<RepoGroup> full;
  // Uses up every named colour, so the late group falls back to secondary although it is taken.
  for (int i = 0; i < named_group_color_count; ++i) full.push_back(group("n" + std::to_string(i), named(NamedGroupColor(i))));
  full.push_back(group("late"));
  repair_groups(full);
  EXPECT_EQ(full.back().color, named(NamedGroupColor::secondary));
}

TEST(ClearInheritedColors, DropsOnlyTheColourThatWouldBeInherited) {
  std::vector<RepoGroup> groups = {
      group("c", hue(7), "b"),  // listed before its ancestors
      group("b", hue(7), "a"),
      group("a", hue(7)),
      group("d", hue(8), "a"),
      group("e", std::nullopt, "a"),
      group("f", hue(7), "e"),  // passes a colourless parent to reach a
      group("g", hue(7), "missing"),
  };
  clear_inherited_colors(groups);
  // c and b would get 7 from above anyway, whichever of them is cleared first. d differs from its
  // parent, and g has no ancestor to inherit from, so both keep theirs.
  EXPECT_EQ(groups[0].color, std::nullopt);
  EXPECT_EQ(groups[1].color, std::nullopt);
  EXPECT_EQ(groups[2].color, hue(7));
  EXPECT_EQ(groups[3].color, hue(8));
  EXPECT_EQ(groups[4].color, std::nullopt);
  EXPECT_EQ(groups[5].color, std::nullopt);
  EXPECT_EQ(groups[6].color, hue(7));
}

TEST(RepairGroups, ReposListedTwiceAndProfiles) {
  std::vector<RepoGroup> groups = {
      group("a", hue(1), std::nullopt, {"/w/a", "/w/b", "/w/a/"}, "relative/profile"),
      group("b", hue(2), "a", {"/w/c", "/w/a", "/w/A"}, "/home/u/.gitconfig-b"),
      group("c", hue(3), std::nullopt, {"/w/b//", "/w/d"}, "  "),
      group("d", hue(4), std::nullopt, {}, "~/.gitconfig-d"),
  };
  LogLines log;
  repair_groups(groups);
  // Trailing slashes are ignored when comparing, so "/w/a/" and "/w/b//" count as repeats, also
  // across groups. Case matters, so "/w/A" stays.
  EXPECT_EQ(groups[0].repos, (std::vector<std::string>{"/w/a", "/w/b"}));
  EXPECT_EQ(groups[1].repos, (std::vector<std::string>{"/w/c", "/w/A"}));
  EXPECT_EQ(groups[2].repos, (std::vector<std::string>{"/w/d"}));
  EXPECT_EQ(log.count("dropped a repo listed twice"), 3);
  EXPECT_EQ(groups[0].profile, std::nullopt);
  // This path would be usable, but b has a parent, so it is logged as a subgroup profile and not
  // as an unusable one.
  EXPECT_EQ(groups[1].profile, std::nullopt);
  EXPECT_EQ(groups[2].profile, std::nullopt);
  EXPECT_EQ(groups[3].profile, "~/.gitconfig-d");
  EXPECT_EQ(log.count("dropped an unusable group profile"), 2);
  EXPECT_EQ(log.count("dropped a subgroup profile"), 1);
}

TEST(RepairGroups, LeavesUnenforcedRulesAlone) {
  std::vector<RepoGroup> groups;
  // Present hues below 360 and distinct repos keep the enforced rules out of play. What remains is
  // forty equal ids, relative paths and an overlong name, which must pass untouched.
  for (int i = 0; i < 40; ++i) groups.push_back(group("dup", hue(std::uint16_t(i)), std::nullopt, {"rel/" + std::to_string(i)}));
  groups[0].name = std::string(100, 'n');
  auto before = groups;
  LogLines log;
  repair_groups(groups);
  EXPECT_EQ(groups, before);
  EXPECT_EQ(log.size(), 0u);
}

TEST(GroupProfiles, TopLevelProfileForEveryRepositoryBelowIt) {
  std::vector<RepoGroup> groups = {
      group("top", hue(1), std::nullopt, {"/r/one"}, "/p/top"),
      group("sub", std::nullopt, "top", {"/r/two/", "/r/skip"}, "/p/sub-ignored"),
      group("bare", hue(2), std::nullopt, {"/r/three"}),
      group("baresub", std::nullopt, "bare", {"/r/four"}, "/p/own"),
      group("other", hue(3), std::nullopt, {"/r/one/", "/r/five"}, "/p/other"),
      group("lost", std::nullopt, "gone", {"/r/six"}),
  };
  // The excluded "/r/skip/" also covers the listed "/r/skip". Subgroup profiles are ignored, so
  // baresub yields nothing under a bare parent, and neither does lost with its unknown one.
  auto result = group_profiles(groups, {"/r/skip/"});
  std::map<std::string, std::string> expected = {
      {"/r/one", "/p/top"},
      {"/r/two/", "/p/top"},
      {"/r/one/", "/p/top"},  // the first group that lists a repository decides, for every spelling
      {"/r/five", "/p/other"},
  };
  EXPECT_EQ(result, expected);
  EXPECT_TRUE(group_profiles({}, {}).empty());
}

TEST(GroupProfiles, CyclesEndWithoutAProfile) {
  // Walking up from a leads to b and back, never to a top-level group, so even the profile on a
  // itself is not used.
  std::vector<RepoGroup> groups = {group("a", std::nullopt, "b", {"/r/a"}, "/p"), group("b", std::nullopt, "a", {"/r/b"})};
  EXPECT_TRUE(group_profiles(groups, {}).empty());
}
