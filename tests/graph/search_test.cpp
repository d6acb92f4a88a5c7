/*
 * Tests for commit search, from lower-casing and hex id prefixes up to whole chunks of rows
 * matched against terms. The chunk tests write commits into a bare repository, open a scratch over
 * its objects folder and pass that scratch with terms, labels and rows to match_chunk. A match
 * pairs a graph row with a bit mask of the fields that matched: 1 message, 2 author, 4 sha, 8
 * branch. The row is chunk index times chunk size plus the position in the chunk, so with index 1
 * and size 3 the first commit is row 3.
 */
#include "graph/search.hpp"

#include <git2.h>
#include <gtest/gtest.h>

#include "git/store/objects.hpp"
#include "support/fixtures.hpp"

namespace vorn::graph::search {
namespace {

using git::refs::RefKind;
using test::GitRepo;

git::ObjectId id_of(const std::string& hex) {
  // A malformed hex string fails the test without stopping it; the caller goes on with a default
  // id.
  auto id = git::parse_sha(hex);
  EXPECT_TRUE(id) << hex;
  return id ? *id : git::ObjectId{};
}

// A bare repository whose commit objects are written directly, so their bytes (and,
// by a nonce, their ids) are exactly what a test needs.
class Objects {
 public:
  Objects() : repo_(GitRepo::bare()) {
    auto odb = git::objects::open(folder());
    EXPECT_TRUE(odb);
    odb_ = std::move(*odb);
  }
  std::filesystem::path folder() const { return repo_.path() / "objects"; }

  // The body goes into the store unparsed, so a test can also write a blob or a commit that breaks
  // the format.
  git::ObjectId write(const std::string& body, git_object_t type = GIT_OBJECT_COMMIT) {
    git_oid oid;
    EXPECT_EQ(git_odb_write(&oid, odb_.get(), body.data(), body.size(), type), 0);
    return git::from_git(oid);
  }
  static std::string commit_text(const std::string& author, const std::string& message) {
    return "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\nauthor " + author +
           " 1700000000 +0000\ncommitter C <c@example.com> 1700000000 +0000\n\n" + message;
  }
  git::ObjectId commit(const std::string& author, const std::string& message) {
    return write(commit_text(author, message));
  }
  // A commit whose id begins with the hex digits; a counter in the message's last line
  // is raised until the hash fits.
  git::ObjectId commit_with_prefix(const std::string& author, const std::string& message, const std::string& prefix) {
    for (int n = 0;; ++n) {
      const std::string body = commit_text(author, message + "\n" + std::to_string(n) + "\n");
      git_oid oid;
      // Hashing stores nothing, so only the body that fits is written. Four hex digits take 16^4 =
      // 65,536 tries on average, and each further digit takes 16 times as many; the loop has no
      // limit.
      EXPECT_EQ(git_odb_hash(&oid, body.data(), body.size(), GIT_OBJECT_COMMIT), 0);
      if (git::from_git(oid).hex().starts_with(prefix)) return write(body);
    }
  }

 private:
  // The order of these two matters: the constructor needs repo_ to find the folder for odb_, and
  // odb_ is destroyed first.
  GitRepo repo_;
  git::OdbPtr odb_;
};

// The lower-cased copy of the name stands beside the original, folded the same way as a pattern's
// text.
LabeledRef label(const std::string& name, git::refs::RefKind kind) {
  return {lower(name), git::refs::GraphRef{name, std::nullopt, kind}};
}

// The patterns of one term are alternatives, while separate terms must all match.
SearchTerm term(Field field, std::initializer_list<std::string> texts) {
  SearchTerm t{field, {}};
  for (const auto& text : texts) t.patterns.emplace_back(field, text);
  return t;
}

TEST(SearchLower, FoldsAsciiAndUnicode) {
  // The literals around invalid bytes are split because a hex escape swallows every hex digit
  // after it: \xffB would be read as one escape. Note that ß stays ß and is not expanded to ss.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Fix BUG 42", "fix bug 42"},
      {"STRASSE", "strasse"},
      {"Straße", "straße"},
      {"ÀÉÎ", "àéî"},
      {"ΟΔΟΣ", "οδος"},                // capital sigma at a word's end becomes final sigma
      {"ΣΑ", "σα"},                    // and elsewhere the ordinary one
      {"A\xff" "B", "a\xEF\xBF\xBD" "b"},  // invalid UTF-8 reads as U+FFFD
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(lower(in), want) << in;
}

TEST(SearchPrefix, ParsesFourToFortyHexDigits) {
  EXPECT_FALSE(HexPrefix::parse("abc"));
  EXPECT_FALSE(HexPrefix::parse("abcg"));
  EXPECT_FALSE(HexPrefix::parse(std::string(41, 'a')));
  EXPECT_TRUE(HexPrefix::parse(std::string(40, 'a')));
  const auto p = HexPrefix::parse("deadbee");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->digits, 7);
  // Seven digits are the whole bytes de ad be and a half byte e. The fourth id has 0e as its
  // fourth byte, so comparing the low half by mistake would accept it.
  const std::vector<std::pair<std::string, bool>> ids{
      {"deadbee" + std::string(33, '0'), true},
      {"deadbeef" + std::string(32, '1'), true},  // only the high half of the fourth byte counts
      {"deadbef" + std::string(33, '0'), false},
      {"deadbe0" + std::string(33, 'e'), false},
      {"0eadbee" + std::string(33, '0'), false},
  };
  for (const auto& [hex, want] : ids) EXPECT_EQ(p->matches(id_of(hex)), want) << hex;
  // With an even number of digits there is no half byte to compare, and whatever follows the
  // prefix is ignored.
  const auto even = HexPrefix::parse("dead");
  ASSERT_TRUE(even);
  EXPECT_TRUE(even->matches(id_of("dead" + std::string(36, 'f'))));
}

TEST(SearchPattern, FindsSubstringsAnywhere) {
  // The pattern is lower-cased when it is built; the texts given to found_in here are in lower
  // case already.
  const SearchPattern p(Field::message, "ABA");
  EXPECT_EQ(p.text(), "aba");
  EXPECT_FALSE(p.prefix());
  EXPECT_TRUE(p.found_in("xxabaxx"));
  EXPECT_TRUE(p.found_in("aba"));
  EXPECT_TRUE(p.found_in("abababa"));
  EXPECT_FALSE(p.found_in("ab"));
  EXPECT_FALSE(p.found_in("bab"));
  EXPECT_TRUE(SearchPattern(Field::message, "x").found_in("abx"));
  // Under any, the digits may also begin an id, so a prefix is kept, whatever their case. Under
  // author they are plain text.
  EXPECT_TRUE(SearchPattern(Field::any, "ABC1").prefix());
  EXPECT_FALSE(SearchPattern(Field::author, "abc1").prefix());
}

class MatchChunk : public ::testing::Test {
 protected:
  // Members are initialised in the order declared: the ids need the store, and rows and refs need
  // the ids.
  Objects objects;
  git::ObjectId annika = objects.commit("Annika Berg <annika@example.com>", "Fix the Straße parser\n");
  git::ObjectId bob = objects.commit("Bob <ANNE.bob@example.com>", "Typo in the docs\n");
  git::ObjectId carl = objects.commit_with_prefix("Carl <carl@example.com>", "Bump ABC1 release", "abc1");
  git::ObjectId greek = objects.commit("Δήμος <d@example.com>", "ΝΕΟΣ ΟΔΟΣ\xff\n");
  std::vector<git::ObjectId> rows{annika, bob, carl, greek};
  LabelIndex refs{{annika, {label("main", RefKind::currentBranch), label("v1", RefKind::tag)}},
                  {bob, {label("origin/fix-typo", RefKind::remote)}}};

  Result<std::vector<SearchMatch>> run(const std::vector<SearchTerm>& terms, std::vector<std::uint32_t> excluded = {},
                                       std::span<const git::ObjectId> chunk_rows = {}) {
    // The scratch is opened for the same terms that are matched. An empty chunk_rows selects the
    // fixture's own rows, so this helper cannot test an empty chunk.
    auto scratch = SearchScratch::open(objects.folder(), terms);
    EXPECT_TRUE(scratch);
    // Rows 3 to 6: the chunk of index 1 with chunk size 3.
    const Chunk chunk{chunk_rows.empty() ? std::span<const git::ObjectId>(rows) : chunk_rows, 1, 3};
    return match_chunk(*scratch, terms, refs, excluded, chunk);
  }
};

TEST_F(MatchChunk, TermsAgainstFields) {
  struct Case {
    std::string name;
    std::vector<SearchTerm> terms;
    std::vector<SearchMatch> want;
  };
  const std::string bob7 = bob.hex().substr(0, 7);
  std::vector<Case> cases;
  cases.push_back({"author name or e-mail", {term(Field::author, {"ann"})}, {{3, 2}, {4, 2}}});
  cases.push_back({"author, non-ASCII", {term(Field::author, {"ΔΉΜΟΣ"})}, {{6, 2}}});
  cases.push_back({"message, any case", {term(Field::message, {"FIX THE"})}, {{3, 1}}});
  cases.push_back({"sharp s is not ss", {term(Field::message, {"STRASSE"})}, {}});
  cases.push_back({"sharp s itself", {term(Field::message, {"STRAßE"})}, {{3, 1}}});
  // The last sigma of the message is followed by the invalid byte \xff, which still counts as the
  // end of the word.
  cases.push_back({"final sigma", {term(Field::message, {"νεος οδος"})}, {{6, 1}}});
  cases.push_back({"non-final sigma differs", {term(Field::message, {"οδοσ"})}, {}});
  cases.push_back({"either pattern", {term(Field::message, {"fix", "typo"})}, {{3, 1}, {4, 1}}});
  // The mask joins the bits of both terms, 2 + 1 = 3. Row 4 passes the author term, but its
  // message has no "fix".
  cases.push_back({"all terms", {term(Field::author, {"ann"}), term(Field::message, {"fix"})}, {{3, 3}}});
  // Sha 4 plus message 1 gives 5; that this equals the row number is chance.
  cases.push_back({"untagged: sha and message", {term(Field::any, {"abc1"})}, {{5, 5}}});
  cases.push_back({"sha prefix", {term(Field::sha, {bob7})}, {{4, 4}}});
  // The text starts at the id's second digit, so it occurs in the id but not at its beginning.
  cases.push_back({"sha text is no substring", {term(Field::sha, {bob.hex().substr(1, 7)})}, {}});
  cases.push_back({"branch", {term(Field::branch, {"MAIN"})}, {{3, 8}}});
  cases.push_back({"branch, second name", {term(Field::branch, {"v1", "nothing"})}, {{3, 8}}});
  cases.push_back({"untagged: branch and message", {term(Field::any, {"typo"})}, {{4, 9}}});
  // The label "main" holds an i too, but row 3 fails the author term. Row 4 gives 8 + 2 = 10.
  cases.push_back({"branch and author", {term(Field::branch, {"i"}), term(Field::author, {"bob"})}, {{4, 10}}});
  for (const auto& c : cases) {
    auto got = run(c.terms);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST_F(MatchChunk, UpperCaseShaTextMatches) {
  std::string upper = carl.hex().substr(0, 9);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto got = run({term(Field::sha, {upper})});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<SearchMatch>{{5, 4}}));
}

TEST_F(MatchChunk, ExcludedRowsSkipTheRefsIndex) {
  // Excluded values are graph rows, not positions in the chunk: 3 drops the first commit, whose
  // label "main" would match.
  auto got = run({term(Field::branch, {"i"})}, {3});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<SearchMatch>{{4, 8}}));
}

TEST_F(MatchChunk, EmptyChunkHasNoMatches) {
  auto scratch = SearchScratch::open(objects.folder(), {});
  ASSERT_TRUE(scratch);
  const std::vector<SearchTerm> terms{term(Field::any, {"a"})};
  // The chunk is built here because run would replace empty rows with the fixture's.
  auto got = match_chunk(*scratch, terms, refs, {}, Chunk{{}, 4, 100});
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
}

TEST_F(MatchChunk, UnreadableCommitsFailTheChunk) {
  const git::ObjectId missing = id_of(std::string(40, '7'));
  const git::ObjectId blob = objects.write("not a commit\n", GIT_OBJECT_BLOB);
  const git::ObjectId broken = objects.write("author X <x> 1 +0000\n\nno tree line\n");
  const git::ObjectId bad_author = objects.write(
      "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\nauthor nobody 1 +0000\n\nmessage\n");
  // The readable commit comes first in each chunk, yet the result is an error and not a partial
  // list.
  for (const auto& [bad, field] : std::vector<std::pair<git::ObjectId, Field>>{
           {missing, Field::message}, {blob, Field::author}, {broken, Field::message}, {bad_author, Field::author}}) {
    const std::vector<git::ObjectId> chunk{annika, bad};
    auto got = run({term(field, {"fix"})}, {}, chunk);
    ASSERT_FALSE(got) << bad.hex();
    EXPECT_TRUE(got.error().is(ErrorKind::repoRead)) << got.error().text();
  }
  // Sha and branch tests read no object, and a row rejected there is never read.
  const std::vector<git::ObjectId> chunk{missing, annika};
  // The missing commit has no label, so the branch term rejects it before its message is needed.
  // The second row gives 8 + 1 = 9.
  auto got = run({term(Field::branch, {"main"}), term(Field::message, {"fix"})}, {}, chunk);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, (std::vector<SearchMatch>{{4, 9}}));
  // A sha test needs only the id, so even the missing commit matches.
  got = run({term(Field::sha, {"7777"})}, {}, chunk);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<SearchMatch>{{3, 4}}));
}

TEST_F(MatchChunk, ScratchCarriesOverBetweenChunks) {
  const std::vector<SearchTerm> terms{term(Field::message, {"docs"})};
  auto scratch = SearchScratch::open(objects.folder(), terms);
  ASSERT_TRUE(scratch);
  // One scratch serves all three chunks. The commit at position 1 is row 1, 5 and 9 in turn.
  for (std::uint32_t index = 0; index < 3; ++index) {
    auto got = match_chunk(*scratch, terms, refs, {}, Chunk{rows, index, 4});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<SearchMatch>{{index * 4 + 1, 1}}));
  }
}

}  // namespace
}  // namespace vorn::graph::search
