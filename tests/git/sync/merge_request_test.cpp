/*
 * Checks how merge, pick and pull requests are read from JSON, either as an object with named
 * fields or as an array in field order. Accepted values are compared as whole structs, refused
 * ones by the exact text of the exception, which a small helper catches and hands back.
 */
#include "git/branch/merge.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "git/commit/apply_commit.hpp"
#include "git/sync/pull.hpp"

namespace {

using nlohmann::json;
namespace ops = vorn::git::ops;

// Only std::invalid_argument is turned into text; another exception type escapes and fails the
// test. An accepted value falls through to the last return, so comparing with a message also fails
// when nothing was thrown.
template <class Request>
std::string refusal(const json& value) {
  try {
    Request request;
    from_json(value, request);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

TEST(MergeRequestJson, ObjectOrArrayOfTextAndFlag) {
  ops::MergeRequest request;
  from_json(json{{"source", "refs/heads/x"}, {"stash", true}, {"other", 1}}, request);
  EXPECT_EQ(request, (ops::MergeRequest{"refs/heads/x", true}));
  // The same object is read into again, so both fields must be overwritten, the flag going from
  // true back to false.
  from_json(json::array({"refs/tags/v1", false}), request);
  EXPECT_EQ(request, (ops::MergeRequest{"refs/tags/v1", false}));
  EXPECT_EQ(refusal<ops::MergeRequest>(json{{"source", "x"}}), "missing field `stash`");
  EXPECT_EQ(refusal<ops::MergeRequest>(json{{"source", 1}, {"stash", true}}), "invalid type for `source`: expected a string");
  EXPECT_EQ(refusal<ops::MergeRequest>(json::array({"x"})), "invalid length 1, expected 2 elements");
  EXPECT_EQ(refusal<ops::MergeRequest>(json("x")), "invalid type: expected a merge request object");
  EXPECT_EQ(refusal<ops::PickRequest>(json{{"sha", "x"}, {"stash", "no"}}), "invalid type for `stash`: expected a boolean");
}

TEST(PullRequestJson, ModesAndRequiredFields) {
  ops::PullRequest request;
  from_json(json{{"mode", "rebase"}, {"stash", true}, {"allowRewritten", false}}, request);
  EXPECT_EQ(request, (ops::PullRequest{ops::PullMode::rebase, true, false}));
  from_json(json::array({"merge", false, true}), request);
  EXPECT_EQ(request, (ops::PullRequest{ops::PullMode::merge, false, true}));
  EXPECT_EQ(refusal<ops::PullRequest>(json{{"mode", "fastForward"}, {"stash", true}}), "missing field `allowRewritten`");
  EXPECT_EQ(refusal<ops::PullRequest>(json{{"mode", "ff"}, {"stash", true}, {"allowRewritten", false}}),
            "unknown variant `ff`, expected one of `fastForward`, `merge`, `rebase`");
}

}  // namespace
