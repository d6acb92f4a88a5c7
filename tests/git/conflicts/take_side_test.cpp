// Reading the take_side request.

#include "git/conflicts/take_side.hpp"

#include <gtest/gtest.h>

namespace vorn::conflict {
namespace {

// Both spellings of the request give the same value; the array form depends on position, with the
// paths first and the side second.
TEST(TakeSideRequest, ReadsObjectsAndArraysAndRefusesOtherSides) {
  auto object = take_side_request_from_json(nlohmann::json::parse(R"({"paths":["a","b"],"side":"theirs"})"));
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(*object, (TakeSideRequest{{"a", "b"}, ConflictSide::theirs}));
  auto array = take_side_request_from_json(nlohmann::json::parse(R"([["a"],"ours"])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (TakeSideRequest{{"a"}, ConflictSide::ours}));
  // In order: an unknown side, no side in either form, a path that is not a string, and a bare
  // string.
  for (const char* bad : {R"({"paths":["a"],"side":"base"})", R"({"paths":["a"]})", R"([["a"]])",
                          R"({"paths":[1],"side":"ours"})", R"("ours")"})
    EXPECT_FALSE(take_side_request_from_json(nlohmann::json::parse(bad))) << bad;
}

}  // namespace
}  // namespace vorn::conflict
