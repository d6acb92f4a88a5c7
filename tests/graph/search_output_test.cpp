/*
 * Checks how matches of a commit search turn into messages on two channels, one for JSON hit
 * records and one for packed row numbers. emit_match queues a match in the pending output, flush
 * sends what is queued with hits ahead of rows, and finish sends an empty message on each channel
 * to mark the end. The fixture's sink records into `got`, so tests can check order and exact
 * bytes, or close a channel to make sending fail. Output goes on only while the sink's own number
 * equals the shared generation counter. Commits are written straight into the object database,
 * which also allows malformed ones.
 */
#include "graph/search_output.hpp"

#include <git2.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "git/store/objects.hpp"
#include "support/fixtures.hpp"

namespace vorn::graph::search {
namespace {

using nlohmann::json;
using git::refs::GraphRef;
using git::refs::RefKind;

// What the two channels received, in order, and whether they still take messages.
struct Received {
  std::vector<std::pair<char, std::string>> messages;  // 'h' hits text, 'r' rows bytes
  bool hits_open = true;
  bool rows_open = true;
};

// Decodes four bytes per number, lowest byte first, by shifting in from the highest: 02 01 00 00
// gives 0x0102, or 258. Leftover bytes short of a full number are dropped.
std::vector<std::uint32_t> numbers(const std::string& bytes) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t v = 0;
    // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and
    // overwrite the higher bits.
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
    out.push_back(v);
  }
  return out;
}

class SearchOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    auto odb = git::objects::open(repo.path() / "objects");
    ASSERT_TRUE(odb);
    reader.odb = std::move(*odb);
    // write() goes through `reader.odb`, so the commit can only be stored once the database is
    // open.
    commit = write(commit_body);
    sink.generation = &generation;
    // Equal to the counter's starting value, so the search counts as current until a test changes
    // `generation`.
    sink.own = 3;
    sink.send_hits = [this](std::string_view text) {
      // A closed channel returns false before recording, so a refused message leaves no trace in
      // `got`.
      if (!got.hits_open) return false;
      got.messages.emplace_back('h', std::string(text));
      return true;
    };
    sink.send_rows = [this](std::span<const std::uint8_t> bytes) {
      if (!got.rows_open) return false;
      got.messages.emplace_back('r', std::string(bytes.begin(), bytes.end()));
      return true;
    };
  }
  // The body is stored as given, without being parsed as the stated type, which lets tests store a
  // commit that cannot be read back.
  git::ObjectId write(const std::string& body, git_object_t type = GIT_OBJECT_COMMIT) {
    git_oid oid;
    EXPECT_EQ(git_odb_write(&oid, reader.odb.get(), body.data(), body.size(), type), 0);
    return git::from_git(oid);
  }
  Result<bool> emit(std::uint64_t first_row, std::uint32_t position, const git::ObjectId& id, std::uint8_t mask,
                    std::span<const cache::RowChunk::StashText> stash_rows = {}) {
    return emit_match(sink, pending, reader, labels, terms, first_row, stash_rows, position, id, mask);
  }

  // Declared before the reader, so the object database is closed before the repository goes away.
  test::GitRepo repo = test::GitRepo::bare();
  ObjectReader reader;
  std::atomic<std::uint64_t> generation{3};
  SearchSink sink;
  Received got;
  PendingOutput pending;
  LabelIndex labels;
  std::vector<SearchTerm> terms;
  const std::string tree = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n";
  git::ObjectId commit;
  // The message starts with blank and whitespace-only lines and its first text line has trailing
  // spaces, so a summary of "First line" proves that all of these are skipped or trimmed. It uses
  // `tree`, which must be declared above it.
  const std::string commit_body = (tree + "author Ann Lee <ann@example.com> 1700000123 +0100\n"
                                      "committer C <c@example.com> 1 +0000\n\n\n  \nFirst line  \nmore\n");
};

TEST_F(SearchOutput, FifteenHundredMatchesInBatches) {
  for (std::uint32_t p = 0; p < 1500; ++p) {
    auto go = emit(1, p, commit, mask_message);
    ASSERT_TRUE(go) << go.error().text();
    ASSERT_TRUE(*go);
  }
  EXPECT_TRUE(flush(sink, pending));
  finish(sink);
  // The count runs on across batches and past the limit on hit records; flushing does not reset
  // it.
  EXPECT_EQ(pending.count, 1500u);

  std::vector<std::uint32_t> rows;
  std::size_t hits = 0;
  ASSERT_GE(got.messages.size(), 2u);
  // Stops short of the last two messages, which are the end markers and would fail the checks for
  // empty batches.
  for (std::size_t i = 0; i + 2 < got.messages.size(); ++i) {
    const auto& [channel, text] = got.messages[i];
    if (channel == 'h') {
      const json batch = json::parse(text);
      ASSERT_FALSE(batch.empty());
      EXPECT_LE(batch.size(), max_batch);
      hits += batch.size();
      // The rows of a hits message travel in the rows message right after it.
      ASSERT_EQ(got.messages[i + 1].first, 'r');
      const auto next = numbers(got.messages[i + 1].second);
      for (const json& hit : batch)
        EXPECT_NE(std::find(next.begin(), next.end(), hit["row"].get<std::uint32_t>()), next.end());
    } else {
      const auto batch = numbers(text);
      ASSERT_FALSE(batch.empty());
      EXPECT_LE(batch.size(), max_batch);
      rows.insert(rows.end(), batch.begin(), batch.end());
    }
  }
  // Only the first 1000 matches get a record, while all 1500 row numbers are sent.
  EXPECT_EQ(hits, 1000u);
  ASSERT_EQ(rows.size(), 1500u);
  // A row number is the chunk's first row plus the position, here 1 + i.
  for (std::uint32_t i = 0; i < 1500; ++i) EXPECT_EQ(rows[i], i + 1);
  EXPECT_EQ(got.messages[got.messages.size() - 2], (std::pair<char, std::string>{'h', "[]"}));
  EXPECT_EQ(got.messages.back(), (std::pair<char, std::string>{'r', ""}));
}

TEST_F(SearchOutput, RowNumbersAreLittleEndian) {
  ASSERT_TRUE(emit(1, 0, commit, mask_sha));
  ASSERT_TRUE(emit(1, 257, commit, mask_sha));
  EXPECT_TRUE(flush(sink, pending));
  ASSERT_EQ(got.messages.size(), 2u);
  // Row 1 + 257 is 258, or 0x0102, sent as 02 01 00 00. The explicit length of 8 keeps the zero
  // bytes, at which the literal would otherwise be cut off.
  EXPECT_EQ(got.messages[1].second, std::string("\x01\0\0\0\x02\x01\0\0", 8));
  EXPECT_TRUE(pending.rows.empty());
  EXPECT_TRUE(pending.hits.empty());
}

TEST_F(SearchOutput, HitRecords) {
  labels[commit] = {{"main", {"main", std::nullopt, RefKind::local}},
                    {"origin/main", {"origin/main", std::nullopt, RefKind::remote}},
                    {"v1.0", {"v1.0", std::nullopt, RefKind::tag}}};
  terms.push_back({Field::author, {SearchPattern(Field::author, "ann")}});
  const auto no_author = write(tree + "committer C <c@example.com> 1 +0000\n\nstash base\n");
  // The index is a position within the chunk: 2 stands for row 12 when the chunk starts at row 10.
  const std::vector<cache::RowChunk::StashText> stash_rows{{2, "On main: wip"}};

  // Without a branch or untagged term no label is listed.
  ASSERT_TRUE(emit(10, 0, commit, mask_author | mask_message));
  // The texts of a term are alternatives and ignore case, so "MAIN" selects main and origin/main
  // although "zzz" matches nothing; the tag v1.0 is left out.
  terms.push_back({Field::branch, {SearchPattern(Field::branch, "MAIN"), SearchPattern(Field::branch, "zzz")}});
  ASSERT_TRUE(emit(10, 1, commit, mask_branch | mask_author, stash_rows));
  ASSERT_TRUE(emit(10, 2, no_author, mask_message, stash_rows));
  ASSERT_TRUE(flush(sink, pending));
  ASSERT_EQ(got.messages.size(), 2u);
  const json hits = json::parse(got.messages[0].second);
  // Comparing raw text also pins the order of the keys, which a comparison of parsed JSON would
  // not notice. The matched fields come in a fixed order, whatever order the mask was written in.
  EXPECT_TRUE(got.messages[0].second.starts_with(
      R"([{"row":10,"sha":")" + commit.hex() +
      R"(","summary":"First line","authorName":"Ann Lee","time":1700000123,"matched":["message","author"],"refs":[]},)"))
      << got.messages[0].second;
  EXPECT_EQ(hits[1]["matched"], json::parse(R"(["author","branch"])"));
  EXPECT_EQ(hits[1]["refs"], json::parse(R"([{"name":"main","kind":"local","worktree":null},)"
                                         R"({"name":"origin/main","kind":"remote","worktree":null}])"));
  // A stash row shows the stash's summary and no labels; no author line gives an empty name.
  EXPECT_EQ(hits[2]["summary"], "On main: wip");
  EXPECT_EQ(hits[2]["authorName"], "");
  EXPECT_EQ(hits[2]["time"], 0);
  EXPECT_EQ(hits[2]["refs"], json::array());
}

TEST_F(SearchOutput, StopsWhenSupersededOrChannelsFail) {
  ASSERT_TRUE(emit(0, 0, commit, mask_sha));
  generation = 4;
  // Being superseded is not an error: the result holds false, and the flush drops the row queued
  // earlier without sending it.
  auto go = emit(0, 1, commit, mask_sha);
  ASSERT_TRUE(go);
  EXPECT_FALSE(*go);
  EXPECT_FALSE(flush(sink, pending));
  EXPECT_TRUE(got.messages.empty());
  EXPECT_TRUE(pending.rows.empty());
  EXPECT_TRUE(pending.hits.empty());

  generation = 3;
  ASSERT_TRUE(emit(0, 2, commit, mask_sha));
  got.hits_open = false;
  // Hits go first, so once they are refused the rows are not sent either, though their channel is
  // still open. The queue is emptied all the same.
  EXPECT_FALSE(flush(sink, pending));
  EXPECT_TRUE(got.messages.empty());
  EXPECT_TRUE(pending.rows.empty());

  got.hits_open = true;
  got.rows_open = false;
  ASSERT_TRUE(emit(0, 3, commit, mask_sha));
  // Here the hits message has already gone out when the rows are refused, so it stays as the only
  // one recorded.
  EXPECT_FALSE(flush(sink, pending));
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(got.messages[0].first, 'h');

  // Failed end messages are ignored.
  got.hits_open = false;
  finish(sink);
}

TEST_F(SearchOutput, UnreadableHitCommitFails) {
  const auto blob = write("data\n", GIT_OBJECT_BLOB);
  const auto broken = write("no tree\n\nmessage\n");
  // Three ways to fail: an object that is not a commit, a commit without its tree line, and an id
  // that is not stored. The match is on the sha alone, yet the record still needs the commit's
  // summary and author.
  for (const auto& bad : {blob, broken, *git::parse_sha(std::string(40, '5'))}) {
    auto go = emit(0, 0, bad, mask_sha);
    ASSERT_FALSE(go) << bad.hex();
    EXPECT_TRUE(go.error().is(ErrorKind::repoRead));
  }
  // Past the first 1000 matches no commit is read at all.
  pending.count = max_hits;
  // The blob that failed above now passes, since only its row number is queued.
  auto go = emit(0, 0, blob, mask_sha);
  ASSERT_TRUE(go);
  EXPECT_TRUE(*go);
}

}  // namespace
}  // namespace vorn::graph::search
