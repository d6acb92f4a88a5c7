/*
 * Feeds JSON bodies to the decoders and checks two stages. decode_repos, decode_orgs and
 * decode_fork read a whole body or fail as a whole; to_row then accepts or refuses one raw
 * repository by itself. Rows are compared as the full text from row_json, so key order counts too.
 */
#include <gtest/gtest.h>

#include <string>

#include "github/records.hpp"

namespace vorn::github {
namespace {

// The depth must not be negative: the cast to size_t would make it a huge length.
std::string nested(int depth) { return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']'); }

struct RejectCase {
  std::string name;
  std::string body;
};

TEST(GithubRecords, RepliesThatFailWhole) {
  // The outer array and object count as levels, so nested(127) gives 1 + 1 + 127 = 129.
  const std::vector<RejectCase> cases = {
      {"object", R"({"full_name":"a/b"})"},
      {"private null", R"([{"full_name":"a/b","clone_url":"u","private":null}])"},
      {"fork a string", R"([{"fork":"yes"}])"},
      {"archived a number", R"([{"archived":1}])"},
      {"size negative", R"([{"size":-1}])"},
      {"size fractional", R"([{"size":1.5}])"},
      {"size exponent", R"([{"size":1e2}])"},
      {"owner id a string", R"([{"owner":{"id":"7"}}])"},
      {"repeated key", R"([{"full_name":"a/b","full_name":"c/d"}])"},
      {"repeated key in owner", R"([{"owner":{"id":1,"id":2}}])"},
      {"129 levels", "[{\"x\":" + nested(127) + "}]"},
      {"trailing text", "[] x"},
      {"not JSON", "[{"},
      {"element not an object", "[1]"},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_repos(c.body)) << c.name;
  // 128 levels are still read.
  EXPECT_TRUE(decode_repos("[{\"x\":" + nested(126) + "}]"));
}

TEST(GithubRecords, RowsAndTheirDefaults) {
  auto raw = decode_repos(R"( [
    {"full_name":"o/a","clone_url":"https://x/o/a.git","private":true,"fork":false,"archived":true,
     "pushed_at":"2024-01-01T00:00:00Z","description":"d","owner":{"login":"o","id":7},"size":12,"node_id":"R_1"},
    {"full_name":"o/b","clone_url":"u","owner":null,"pushed_at":"2024-01-01 00:00:00Z"},
    {"full_name":"o/c"},
    {"clone_url":"u","full_name":null}
  ] )");
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->size(), 4u);
  auto a = to_row((*raw)[0]);
  ASSERT_TRUE(a);
  // The time becomes seconds since 1970, and the unknown node_id is dropped.
  EXPECT_EQ(row_json(*a).dump(),
            R"({"fullName":"o/a","cloneUrl":"https://x/o/a.git","private":true,"fork":false,"archived":true,)"
            R"("pushed":1704067200,"description":"d","owner":"o","ownerId":7,"sizeKb":12})");
  auto b = to_row((*raw)[1]);
  ASSERT_TRUE(b);
  // With a space in place of the T the time becomes null and the row is kept; a null owner gives
  // an empty name and id 0.
  EXPECT_EQ(row_json(*b).dump(),
            R"({"fullName":"o/b","cloneUrl":"u","private":false,"fork":false,"archived":false,)"
            R"("pushed":null,"description":null,"owner":"","ownerId":0,"sizeKb":0})");
  // Both records decoded, but a row needs a clone URL and a full name.
  EXPECT_FALSE(to_row((*raw)[2]));
  EXPECT_FALSE(to_row((*raw)[3]));
}

TEST(GithubRecords, OrganisationsAndForks) {
  auto orgs = decode_orgs(R"([{"id":12,"login":"a"},{"id":null},{"login":"x","url":"y"}])");
  ASSERT_TRUE(orgs);
  ASSERT_EQ(orgs->size(), 3u);
  EXPECT_EQ((*orgs)[0].id, 12u);
  EXPECT_EQ((*orgs)[0].login, "a");
  // A null id reads as absent, while a negative one fails the whole list.
  EXPECT_FALSE((*orgs)[1].id);
  EXPECT_FALSE(decode_orgs(R"([{"id":-3}])"));

  auto fork = decode_fork(R"({"fork":false,"parent":{"full_name":"p/r","clone_url":"c","ssh_url":"s"}})");
  ASSERT_TRUE(fork);
  EXPECT_FALSE(fork->fork);
  ASSERT_TRUE(fork->parent);
  EXPECT_EQ(fork->parent->ssh_url, "s");
  // A null parent is accepted, but a parent object needs a string ssh_url; fork may be missing but
  // not null.
  EXPECT_TRUE(decode_fork(R"({"parent":null})"));
  EXPECT_FALSE(decode_fork(R"({"fork":true,"parent":{"full_name":"p/r","clone_url":"c"}})"));
  EXPECT_FALSE(decode_fork(R"({"fork":true,"parent":{"full_name":"p/r","clone_url":"c","ssh_url":null}})"));
  EXPECT_FALSE(decode_fork(R"({"fork":null})"));
}

}  // namespace
}  // namespace vorn::github
