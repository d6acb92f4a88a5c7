// The hook failure text of revert and cherry-pick, and the requests of the commands
// that apply a commit or finish a paused operation.

#include "git/commit/history.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "git/commit/apply_commit.hpp"
#include "git/commit/paused_step.hpp"

namespace vorn::git {
namespace {

// A line goes when it contains the marker anywhere: "error: 'commit-msg' hook failed" is dropped,
// while "fatal: revert failed" stays. The lines that remain lose carriage returns, colour codes
// and outer white space, and if none remain the detail is empty.
TEST(StripNoiseLines, DropsMarkedLinesAndCleansTheRest) {
  struct Case {
    std::string_view text, detail;
  } cases[] = {
      {"bad message\nerror: 'commit-msg' hook failed\nfatal: revert failed\n", "bad message\nfatal: revert failed"},
      {"one\r\nhook failed\r\ntwo\r\n", "one\ntwo"},
      {"  \x1b[31mred\x1b[0m \nhook failed", "red"},
      {"hook failed\n", ""},
  };
  for (const auto& c : cases) {
    CommandError e = history::strip_noise_lines(c.text, "hook failed");
    EXPECT_TRUE(e.is(ErrorKind::hookFailed));
    EXPECT_EQ(e.to_json()["detail"], c.detail) << c.text;
  }
}

TEST(OperationRequests, ObjectAndArrayForms) {
  using nlohmann::json;
  ops::PickRequest pick;
  // The unknown field "extra" is ignored, while the loop below shows that both known fields are
  // required and that "stash" must be a boolean.
  from_json(json::parse(R"({"sha":"abc","stash":true,"extra":1})"), pick);
  EXPECT_EQ(pick, (ops::PickRequest{"abc", true}));
  from_json(json::parse(R"(["def",false])"), pick);
  EXPECT_EQ(pick, (ops::PickRequest{"def", false}));
  for (const char* bad : {R"({"sha":"abc"})", R"({"sha":"abc","stash":"yes"})", R"(["abc"])", R"(null)"})
    EXPECT_THROW(from_json(json::parse(bad), pick), std::invalid_argument) << bad;

  ops::PopStashRequest pop;
  from_json(json::parse(R"({"popStash":"abc"})"), pop);
  EXPECT_EQ(pop.pop_stash, "abc");
  // pop still holds "abc" from the read above, so an absent field must clear the old value and not
  // leave it.
  from_json(json::parse(R"({})"), pop);
  EXPECT_EQ(pop.pop_stash, std::nullopt);
  from_json(json::parse(R"([null])"), pop);
  EXPECT_EQ(pop.pop_stash, std::nullopt);
  EXPECT_THROW(from_json(json::parse(R"({"popStash":3})"), pop), std::invalid_argument);

  ops::ContinueRequest cont;
  from_json(json::parse(R"({"kept":["abc","drop"]})"), cont);
  // A nested value may be an array too, read by position: the id first, then the finish.
  EXPECT_EQ(cont.kept, (ops::KeptStash{"abc", ops::StashFinish::drop}));
  from_json(json::parse(R"({"kept":null})"), cont);
  EXPECT_EQ(cont.kept, std::nullopt);
  // "commit" is not a finish the reader knows, so it is refused rather than replaced by a default.
  EXPECT_THROW(from_json(json::parse(R"({"kept":{"sha":"abc","finish":"commit"}})"), cont), std::invalid_argument);
}

}  // namespace
}  // namespace vorn::git
