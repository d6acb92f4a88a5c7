// The graph commands through vorn-harness, as the user interface calls them: the
// page's JSON byte for byte, the row of a commit, a commit's details, the search's
// two channels, and the failures.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "graph/history.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"

namespace vorn::test {
namespace {

using nlohmann::json;

// The page as the harness wrote it, between the answer's "ok": and its closing brace.
std::string raw_page(HarnessProcess& h, int id) {
  // The answer is awaited first, so that its line is already among `h.lines` when the loop looks
  // for it. The parsed value serves only the check: nlohmann's `json` sorts object keys, so
  // dumping it again would lose the order in which the page was written.
  json answer = h.answer(id);
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  // The comma and the "ok" belong to the key, so that id 1 finds `"id":1,"ok":` and not the answer
  // of id 12.
  const std::string key = "\"id\":" + std::to_string(id) + ",\"ok\":";
  for (const std::string& line : h.lines) {
    auto at = line.find(key);
    // The length leaves out what precedes the value and the answer's own closing brace. For
    // `{"id":7,"ok":{}}`, 16 characters long, `at` is 1 and the key has 12, so 16 - 1 - 12 - 1 = 2
    // characters remain: `{}`.
    if (at != std::string::npos && line.back() == '}')
      return line.substr(at + key.size(), line.size() - at - key.size() - 1);
  }
  // An empty text makes `json::parse` in the caller throw, so a missing page cannot pass for a
  // real one.
  return {};
}

TEST(GraphCommands, PagesAndLocations) {
  IsolatedHome home;
  GitRepo repo;
  // Name, email and author date are fixed because the expected page below spells them out. The
  // quotes in the message show that the page escapes text.
  repo.git({"-c", "user.name=Ann", "-c", "user.email=ann@example.com", "commit", "-q", "--allow-empty", "-m",
            "first \"quoted\"", "--date=1700000000 +0000"});
  const std::string first = repo.head();
  repo.git({"-c", "user.name=Ann", "-c", "user.email=ann@example.com", "commit", "-q", "--allow-empty", "-m", "second",
            "--date=1700000100 +0000"});
  const std::string second = repo.head();
  repo.tag("v1");
  HarnessProcess h;
  const std::string path = repo.path().string();
  const json options = {{"wip", true}, {"stashes", false}};

  const std::string page =
      raw_page(h, h.call("get_graph", {{"path", path}, {"offset", 0}, {"limit", 300}, {"options", options}}));
  // The snapshot cannot be known beforehand, so it is taken from the page, checked for its length
  // and put back into the expected text.
  const std::string snapshot = json::parse(page)["snapshot"];
  EXPECT_EQ(snapshot.size(), 40u);
  // Compared as text, so key order, spacing and the choice between null and an empty list all
  // count. Numbers in a row's `refs` and `author` are positions in the page's lists: `[0,1]` on
  // the second commit means main and v1. The `down` of one row equals the `up` of the next:
  // `[[0,255]]` from the wip row to the second commit, then `[[0,0]]` to the first, which has no
  // parent and so an empty `down`.
  EXPECT_EQ(page,
            R"({"snapshot":")" + snapshot + R"(","offset":0,"total":3,"complete":true,"wip":true,"stashes":false,)"
            R"("refs":[{"name":"main","kind":"currentBranch","worktree":null},{"name":"v1","kind":"tag","worktree":null}],)"
            R"("authors":[{"name":"Ann","email":"ann@example.com"}],"rows":[)"
            R"({"sha":"wip","parents":[")" + second + R"("],"summary":"","author":65535,"time":0,"lane":0,"color":255,)"
            R"("refs":[],"pass":[],"up":[],"down":[[0,255]],"stash":null,"stashed":[]},)"
            R"({"sha":")" + second + R"(","parents":[")" + first + R"("],"summary":"second","author":0,)"
            R"("time":1700000100,"lane":0,"color":0,"refs":[0,1],"pass":[],"up":[[0,255]],"down":[[0,0]],)"
            R"("stash":null,"stashed":[]},)"
            R"({"sha":")" + first + R"(","parents":[],"summary":"first \"quoted\"","author":0,"time":1700000000,)"
            R"("lane":0,"color":0,"refs":[],"pass":[],"up":[[0,0]],"down":[],"stash":null,"stashed":[]}]})");

  json row = h.answer(
      h.call("locate_commit", {{"path", path}, {"sha", first}, {"within", nullptr}, {"options", options}}));
  // The wip row counts too: it is row 0, the second commit row 1 and the first commit row 2. The
  // options must therefore match those of the page in which the row is looked up.
  EXPECT_EQ(row["ok"], 2) << row.dump();
  json bounded = h.answer(h.call("locate_commit", {{"path", path}, {"sha", "abc"}, {"within", 1}, {"options", options}}));
  EXPECT_EQ(bounded["ok"], nullptr);

  // A relative path gets the same error kind as a folder that does not exist, below.
  json relative = h.answer(
      h.call("get_graph", {{"path", "repo"}, {"offset", 0}, {"limit", 300}, {"options", options}}));
  ASSERT_TRUE(relative.contains("err")) << relative.dump();
  EXPECT_EQ(relative["err"]["kind"], "notARepo");
  json missing = h.answer(h.call("locate_commit", {{"path", (home.home() / "none").string()}, {"sha", first},
                                                   {"within", nullptr}, {"options", options}}));
  ASSERT_TRUE(missing.contains("err")) << missing.dump();
  EXPECT_EQ(missing["err"]["kind"], "notARepo");
  // Options without one of their two keys never reach the body.
  json incomplete = h.answer(
      h.call("get_graph", {{"path", path}, {"offset", 0}, {"limit", 300}, {"options", {{"wip", true}}}}));
  EXPECT_FALSE(incomplete.contains("ok")) << incomplete.dump();
}

TEST(GraphCommands, CommitDetails) {
  IsolatedHome home;
  GitRepo repo;
  const std::string first = repo.commit("first", {{"a.txt", "a\n"}});
  // The content stays the same, so the move must show as one renamed entry and not as a removal
  // and an addition.
  repo.git({"mv", "a.txt", "b.txt"});
  // Without a list of files the fixture's commit brings in `file.txt`, which is why the expected
  // files hold an added entry besides the rename.
  const std::string second = repo.commit("second\n\nbody");
  HarnessProcess h;
  const std::string path = repo.path().string();
  const std::string details = h.raw_ok(h.call("get_commit", {{"path", path}, {"sha", second}}));
  const json parsed = json::parse(details);
  // Only the start is compared as text, to fix the order of the first keys; the fields after it
  // are checked on the parsed value, where order does not matter.
  const std::string start = R"({"sha":")" + second + R"(","parents":[")" + first + R"("],"authorName":)";
  EXPECT_EQ(details.substr(0, start.size()), start);
  EXPECT_EQ(parsed["message"], "second\n\nbody");
  EXPECT_EQ(parsed["files"], json::parse(R"([{"path":"b.txt","oldPath":"a.txt","status":"renamed"},)"
                                         R"({"path":"file.txt","oldPath":null,"status":"added"}])"));
  EXPECT_EQ(parsed["filesTruncated"], false);
  // Dropping the first digit leaves 39, which is neither a whole id nor an abbreviation of this
  // commit's.
  const json unknown = h.err(h.call("get_commit", {{"path", path}, {"sha", second.substr(1)}}));
  EXPECT_EQ(unknown["kind"], "unknownCommit");
}

// A partial clone as git and some hosts write it: the repository format names
// extensions that git reads and the program must read too.
TEST(GraphCommands, ARepositoryWithReadableExtensionsAnswers) {
  IsolatedHome home;
  GitRepo repo;
  const std::string head = repo.commit("first");
  // Git refuses extensions it does not know once the format version is 1, so the version is what
  // makes the entries below count.
  repo.git({"config", "core.repositoryformatversion", "1"});
  repo.git({"config", "extensions.partialClone", "origin"});
  repo.git({"config", "extensions.noop", "true"});
  repo.git({"config", "extensions.preciousObjects", "true"});
  repo.git({"config", "extensions.worktreeConfig", "true"});
  HarnessProcess h;
  const std::string path = repo.path().string();
  const json status = h.answer(h.call("get_status", {{"path", path}}));
  EXPECT_TRUE(status.contains("ok")) << status.dump();
  const json details = h.answer(h.call("get_commit", {{"path", path}, {"sha", head}}));
  ASSERT_TRUE(details.contains("ok")) << details.dump();
  EXPECT_NE(details["ok"].dump().find(head), std::string::npos) << details.dump();
  const json page = h.answer(h.call("get_graph", {{"path", path}, {"offset", 0}, {"limit", 300}, {"options", {{"wip", false}, {"stashes", false}}}}));
  ASSERT_TRUE(page.contains("ok")) << page.dump();
  EXPECT_NE(page["ok"].dump().find(head), std::string::npos) << page.dump();
  EXPECT_EQ(h.finish(), 0);
}

TEST(GraphCommands, SearchStreamsRowsAndHits) {
  IsolatedHome home;
  test::graph::HistoryRepo line;
  // `previous` is 0 only before the first commit, which thus becomes the root; each later one has
  // the one before it as its parent. The times rise by one, so the order of the rows is settled.
  for (int i = 0, previous = 0; i < 1500; ++i) {
    const std::vector<int> parents = previous ? std::vector<int>{previous} : std::vector<int>{};
    previous = line.history.commit("refs/heads/main", 1'000'000 + i, parents);
  }
  line.history.import(line.path);
  HarnessProcess h;
  const std::string path = line.path.string();
  const json options = {{"wip", false}, {"stashes", false}};
  const json terms = json::parse(R"([{"field":"message","texts":["COMMIT"]}])");
  const json summary =
      h.ok(h.call("search_commits", {{"path", path}, {"terms", terms}, {"options", options},
                                     {"hits", "__CHANNEL__:1"}, {"rows", "__CHANNEL__:2"}}));
  EXPECT_EQ(summary["total"], 1500);
  EXPECT_EQ(summary["complete"], true);

  // Every hits message is followed by the rows message that holds its rows.
  std::vector<std::uint32_t> rows;
  std::size_t hits = 0;
  std::optional<std::vector<std::uint32_t>> waiting;  // rows of the last hits message
  // `seen` mixes the channels in the order of arrival, which the pairing of hits with rows depends
  // on; reading each channel by itself would hide it.
  for (const json& m : h.seen) {
    if (!m.contains("channel") || (m["channel"] != 1 && m["channel"] != 2) || m.contains("end")) continue;
    // Rows are a byte message; its bytes come as Base64.
    ASSERT_EQ(m.contains("bytes"), m["channel"] == 2) << m.dump();
    // Both kinds become a JSON array, but the sizes differ in meaning: one element per hit on
    // channel 1, one per byte on channel 2, four of which make a row.
    const json payload = m.contains("bytes") ? test::base64_numbers(m["bytes"].get<std::string>()) : m["payload"];
    // The empty message that closes each channel carries no rows and would upset the pairing.
    if (payload.empty()) continue;
    if (m["channel"] == 1) {
      EXPECT_FALSE(waiting) << "two hits messages in a row";
      ASSERT_LE(payload.size(), 512u);
      waiting.emplace();
      for (const json& hit : payload) waiting->push_back(hit["row"]);
      hits += payload.size();
      continue;
    }
    ASSERT_EQ(payload.size() % 4, 0u);
    ASSERT_LE(payload.size(), 4u * 512);
    std::vector<std::uint32_t> numbers;
    // Each row number is four bytes, lowest first: 219, 5, 0, 0 gives 219 + 5 * 256 = 1499, the
    // last row here. The bytes are widened to unsigned 32 bits before the shift, so that shifting
    // by 24 cannot overflow a signed int.
    for (std::size_t i = 0; i < payload.size(); i += 4)
      numbers.push_back(payload[i].get<std::uint32_t>() | payload[i + 1].get<std::uint32_t>() << 8 |
                        payload[i + 2].get<std::uint32_t>() << 16 | payload[i + 3].get<std::uint32_t>() << 24);
    if (waiting) {
      // Only the beginning is compared, because a rows message may hold more rows than the hits
      // before it: hits stop at 1000 while rows go on to 1500.
      EXPECT_EQ(std::vector<std::uint32_t>(numbers.begin(), numbers.begin() + waiting->size()), *waiting);
    }
    // Cleared even when nothing was waiting, as after the last hit, when rows messages come alone.
    waiting.reset();
    rows.insert(rows.end(), numbers.begin(), numbers.end());
  }
  EXPECT_EQ(hits, 1000u);
  ASSERT_EQ(rows.size(), 1500u);
  // Every commit matches, so the rows joined together must count from 0 to 1499 without a gap, a
  // repeat or a change of order.
  for (std::uint32_t r = 0; r < 1500; ++r) EXPECT_EQ(rows[r], r);
  // Each channel closes with an empty payload and then its end message, which must be the last
  // one.
  EXPECT_EQ(h.payloads(1).back(), json::array());
  EXPECT_EQ(h.payloads(2).back(), json::array());
  EXPECT_TRUE(h.channel(1).back().contains("end"));
  EXPECT_TRUE(h.channel(2).back().contains("end"));

  // A refused query still ends both channels; a cancel answers null.
  const json refused = h.err(h.call("search_commits", {{"path", path}, {"terms", json::array()}, {"options", options},
                                                       {"hits", "__CHANNEL__:3"}, {"rows", "__CHANNEL__:4"}}));
  EXPECT_EQ(refused["kind"], "badQuery");
  // The refusal comes before any result, so the closing empty payload is the only one.
  EXPECT_EQ(h.payloads(3), std::vector<json>{json::array()});
  EXPECT_EQ(h.payloads(4), std::vector<json>{json::array()});
  EXPECT_EQ(h.ok(h.call("cancel_search", {{"path", path}})), nullptr);
}

}  // namespace
}  // namespace vorn::test
