// The commit search from request to summary on real repositories: query refusals,
// the rows and hits it streams, and how cancelling, a newer search and a commit made
// while it runs end it. A search is held at its second window through the cache's
// entry seam, so each of these happens at a known point.

#include "graph/search_run.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"

namespace vorn::graph::search {
namespace {

using nlohmann::json;
using test::GitRepo;
using test::IsolatedHome;

constexpr int commits = 1600;

// A line of 1600 commits by fast-import; every commit whose number is not a multiple
// of 16 says "needle" (1500 of them). Row r holds commit 1600 - r.
struct LongLine {
  LongLine() {
    std::string stream;
    for (int i = 1; i <= commits; ++i) {
      const std::string message = (i % 16 ? "needle " : "hay ") + std::to_string(i) + "\n";
      stream += "commit refs/heads/main\nmark :" + std::to_string(i) + "\n";
      stream += "author A" + std::to_string(i % 3) + " <a@example.com> " + std::to_string(1'000'000 + i) + " +0000\n";
      stream += "committer C <c@example.com> " + std::to_string(1'000'000 + i) + " +0000\n";
      stream += "data " + std::to_string(message.size()) + "\n" + message;
      if (i > 1) stream += "from :" + std::to_string(i - 1) + "\n";
      stream += "\n";
    }
    const auto r = test::run({"git", "-C", repo.path().string(), "fast-import", "--quiet"}, {}, {}, stream);
    EXPECT_EQ(r.status, 0) << r.err;
    repo.git({"reset", "-q", "--hard", "main"});
  }
  GitRepo repo;
};

IsolatedHome* home_of_suite = nullptr;
LongLine* line_of_suite = nullptr;

// What a search sent on its two channels, in order.
struct Recorder {
  std::vector<std::pair<char, std::string>> messages;  // 'h' hits text, 'r' rows bytes
  std::function<void(char)> on_message;

  std::vector<std::uint32_t> rows() const {
    std::vector<std::uint32_t> out;
    for (const auto& [channel, bytes] : messages) {
      if (channel != 'r') continue;
      for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t v = 0;
        for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(bytes[i + std::size_t(k)]);
        out.push_back(v);
      }
    }
    return out;
  }
  std::vector<json> hits() const {
    std::vector<json> out;
    for (const auto& [channel, text] : messages)
      if (channel == 'h')
        for (const json& hit : json::parse(text)) out.push_back(hit);
    return out;
  }
  // Both end messages came, last.
  bool ended() const {
    const std::size_t n = messages.size();
    return n >= 2 && messages[n - 2] == std::pair<char, std::string>{'h', "[]"} &&
           messages[n - 1] == std::pair<char, std::string>{'r', ""};
  }
};

class SearchRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_of_suite = new IsolatedHome;
    line_of_suite = new LongLine;
  }
  static void TearDownTestSuite() {
    delete line_of_suite;
    delete home_of_suite;
  }

  void SetUp() override { cache->upkeep_started = [](std::thread thread) { thread.join(); }; }

  Result<SearchSummary> search(const std::string& path, const std::vector<TermRequest>& terms, Recorder& got,
                               GraphOptions options = {}, Tuning tuning = {}) {
    const Generation generation = begin(*cache, path);
    SearchSink sink{generation.counter.get(), generation.own,
                    [&got](std::string_view text) {
                      got.messages.emplace_back('h', std::string(text));
                      if (got.on_message) got.on_message('h');
                      return true;
                    },
                    [&got](std::span<const std::uint8_t> bytes) {
                      got.messages.emplace_back('r', std::string(bytes.begin(), bytes.end()));
                      if (got.on_message) got.on_message('r');
                      return true;
                    }};
    return run(*cache, path, terms, options, sink, tuning);
  }
  // Runs `act` once, when the search takes the entry for its second window (the third
  // take, after its start and its first window), and only once the first window's
  // rows have been sent, so the first window always counts in full.
  void at_second_window(std::function<void()> act, Recorder& got) {
    auto flushed = std::make_shared<std::promise<void>>();
    got.on_message = [flushed, done = false](char channel) mutable {
      if (channel == 'r' && !done) {
        done = true;
        flushed->set_value();
      }
    };
    cache->entry_taken = [flushed, act = std::move(act), taken = 0](GraphEntry&) mutable {
      if (++taken != 3) return;
      flushed->get_future().wait();
      act();
    };
  }

  const std::string path = line_of_suite->repo.path().string();
  std::shared_ptr<GraphCache> cache = std::make_shared<GraphCache>();
};

TermRequest term(std::optional<Field> field, std::vector<std::string> texts) { return {field, std::move(texts)}; }

TEST_F(SearchRun, FindsEveryMatchInRowOrder) {
  Recorder got;
  auto summary = search(path, {term(Field::message, {"NEEDLE"})}, got);
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(summary->total, 1500u);
  EXPECT_TRUE(summary->complete);
  EXPECT_EQ(summary->snapshot.size(), 40u);
  std::vector<std::uint32_t> want;
  for (std::uint32_t r = 0; r < commits; ++r)
    if ((commits - r) % 16) want.push_back(r);
  EXPECT_EQ(got.rows(), want);
  const auto hits = got.hits();
  ASSERT_EQ(hits.size(), 1000u);
  EXPECT_EQ(hits[0]["row"], 1);
  EXPECT_EQ(hits[0]["summary"], "needle 1599");
  EXPECT_EQ(hits[0]["matched"], json::array({"message"}));
  EXPECT_EQ(hits[999]["row"], want[999]);
  EXPECT_TRUE(got.ended());
}

TEST_F(SearchRun, TermsNarrowAndWorkersDoNotChangeTheAnswer) {
  const std::string last = line_of_suite->repo.head();
  struct Case {
    const char* name;
    std::vector<TermRequest> terms;
    std::uint32_t total;
  };
  const Case cases[] = {
      {"two terms", {term(Field::message, {"needle"}), term(Field::author, {"a1"})}, 500},
      // "needle 15", "needle 150" to "needle 159" and 94 of "needle 1500" to "needle 1599".
      {"two texts", {term(Field::message, {"hay", "needle 15"})}, 100 + 105},
      {"sha prefix", {term(Field::sha, {last.substr(0, 5)})}, 1},
      {"branch", {term(std::nullopt, {"MAIN"})}, 1},
      {"nothing", {term(Field::branch, {"needle"})}, 0},
  };
  for (const Case& c : cases) {
    for (unsigned workers : {1u, 6u}) {
      Recorder got;
      auto summary = search(path, c.terms, got, {}, Tuning{workers, std::chrono::milliseconds(250)});
      ASSERT_TRUE(summary) << c.name;
      EXPECT_EQ(summary->total, c.total) << c.name << " with " << workers;
      EXPECT_EQ(got.rows().size(), c.total) << c.name;
      EXPECT_TRUE(summary->complete) << c.name;
    }
  }
  Recorder got;
  auto summary = search(path, {term(std::nullopt, {"main"}), term(Field::message, {"hay"})}, got);
  ASSERT_TRUE(summary);
  const auto hits = got.hits();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["sha"], last);
  EXPECT_EQ(hits[0]["matched"], json::array({"message", "branch"}));
  EXPECT_EQ(hits[0]["refs"], json::parse(R"([{"name":"main","kind":"currentBranch","worktree":null}])"));
}

TEST_F(SearchRun, CancelEndsTheSearchIncomplete) {
  Recorder got;
  at_second_window([&] { cancel(*cache, path); }, got);
  auto summary = search(path, {term(Field::message, {"needle"})}, got);
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_FALSE(summary->complete);
  EXPECT_EQ(summary->total, 480u);  // the first window's 512 rows
  EXPECT_EQ(got.rows().size(), 480u);
  EXPECT_TRUE(got.ended());
}

TEST_F(SearchRun, NewerSearchEndsTheFirst) {
  Recorder got, second;
  Result<SearchSummary> newer = std::unexpected(CommandError::io("not run"));
  at_second_window([&] { newer = search(path, {term(Field::message, {"hay"})}, second); }, got);
  auto summary = search(path, {term(Field::message, {"needle"})}, got);
  ASSERT_TRUE(summary);
  EXPECT_FALSE(summary->complete);
  EXPECT_EQ(summary->total, 480u);
  ASSERT_TRUE(newer) << newer.error().text();
  EXPECT_TRUE(newer->complete);
  EXPECT_EQ(newer->total, 100u);
  EXPECT_TRUE(got.ended());
  EXPECT_TRUE(second.ended());
}

TEST_F(SearchRun, CommitDuringTheSearchMakesItIncomplete) {
  // Made at the second window: seen there when the refs are read at every window,
  // else only by the check at the end. The branch goes again afterwards, so the
  // suite's repository keeps its refs.
  const GitRepo& repo = line_of_suite->repo;
  struct Case {
    std::chrono::milliseconds refresh;
    std::uint32_t total;
  };
  for (const Case c : {Case{std::chrono::milliseconds(0), 480}, Case{std::chrono::hours(1), 1500}}) {
    Recorder got;
    at_second_window(
        [&] {
          const std::string made = repo.git({"commit-tree", "-p", "HEAD", "-m", "later", "HEAD^{tree}"});
          repo.git({"update-ref", "refs/heads/later", made.substr(0, 40)});
        },
        got);
    auto summary = search(path, {term(Field::message, {"needle"})}, got, {}, Tuning{0, c.refresh});
    repo.git({"update-ref", "-d", "refs/heads/later"});
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_FALSE(summary->complete) << c.refresh.count();
    EXPECT_EQ(summary->total, c.total) << c.refresh.count();
    EXPECT_EQ(got.rows().size(), c.total);
    EXPECT_TRUE(got.ended());
  }
}

TEST_F(SearchRun, RefusalsAndFailuresStillEndBothChannels) {
  const std::string long_text(201, 'x');
  const std::vector<std::string> nine_texts(9, "a");
  std::vector<TermRequest> nine_terms(9, term(std::nullopt, {"a"}));
  struct Case {
    const char* name;
    std::string path;
    std::vector<TermRequest> terms;
    std::optional<ErrorCode> code;
    std::optional<ErrorKind> kind;
  };
  const std::string repo_path = path;
  const Case cases[] = {
      {"no terms", repo_path, {}, ErrorCode::badQuery, {}},
      {"nine terms", repo_path, nine_terms, ErrorCode::badQuery, {}},
      {"no texts", repo_path, {term(std::nullopt, {})}, ErrorCode::badQuery, {}},
      {"nine texts", repo_path, {term(std::nullopt, nine_texts)}, ErrorCode::badQuery, {}},
      {"blank", repo_path, {term(Field::message, {" \t\xE2\x80\x83"})}, ErrorCode::badQuery, {}},
      {"201 characters", repo_path, {term(Field::message, {long_text})}, ErrorCode::badQuery, {}},
      {"relative path", "repo", {term(Field::message, {"a"})}, {}, ErrorKind::notARepo},
      {"no repository", home_of_suite->home().string(), {term(Field::message, {"a"})}, {}, ErrorKind::notARepo},
  };
  for (const Case& c : cases) {
    Recorder got;
    auto summary = search(c.path, c.terms, got);
    ASSERT_FALSE(summary) << c.name;
    const bool expected = c.code ? summary.error().is(*c.code) : summary.error().is(*c.kind);
    EXPECT_TRUE(expected) << c.name << ": " << summary.error().message();
    EXPECT_EQ(got.messages.size(), 2u) << c.name;
    EXPECT_TRUE(got.ended()) << c.name;
  }
  // 200 characters, counted as characters rather than bytes, are accepted.
  Recorder got;
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "\xC3\xA9";
  auto summary = search(path, {term(Field::message, {accented})}, got);
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->total, 0u);
  EXPECT_TRUE(summary->complete);
}

TEST_F(SearchRun, WorkInProgressAndStashRows) {
  GitRepo repo;
  repo.commit("needle base", {{"a.txt", "a\n"}});
  repo.git({"branch", "needle-branch"});
  test::write_file(repo.path() / "a.txt", "changed\n");
  repo.git({"stash", "push", "-q", "-m", "needle stash"});
  Recorder got;
  auto summary = search(repo.path().string(), {term(std::nullopt, {"needle"})}, got, GraphOptions{true, true});
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_TRUE(summary->complete);
  EXPECT_EQ(got.rows(), (std::vector<std::uint32_t>{1, 2}));
  const auto hits = got.hits();
  ASSERT_EQ(hits.size(), 2u);
  // The stash row matches on its message only, shows the stash's summary and no labels.
  EXPECT_EQ(hits[0]["matched"], json::array({"message"}));
  EXPECT_EQ(hits[0]["summary"], "needle stash");
  EXPECT_EQ(hits[0]["refs"], json::array());
  EXPECT_EQ(hits[1]["matched"], json::array({"message", "branch"}));
  EXPECT_EQ(hits[1]["refs"], json::parse(R"([{"name":"needle-branch","kind":"local","worktree":null}])"));

  GitRepo empty;
  Recorder none;
  summary = search(empty.path().string(), {term(std::nullopt, {"needle"})}, none);
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->total, 0u);
  EXPECT_TRUE(summary->complete);
  EXPECT_TRUE(none.ended());
}

// A history that forks and merges: a main line and a topic that forks from it and is
// merged back every few commits, some commits dated before their parents, a stash on
// the last commit, commits made in pairs at one time. Every third commit says "needle".
GitRepo forking_history() {
  GitRepo repo;
  std::string stream;
  int main_tip = 0, topic_tip = 0;
  for (int i = 1; i <= 300; ++i) {
    const bool topic = i % 3 == 1 && i > 1;
    const bool merge = !topic && i % 10 == 0 && topic_tip != 0;
    const int time = 1'000'000 + i / 2 * 60 - (i % 7 == 0 ? 5'000 : 0);  // pairs share a time
    const std::string message = (i % 3 ? "hay " : "Needle ") + std::to_string(i) + "\n";
    stream += std::string("commit refs/heads/") + (topic ? "topic" : "main") + "\nmark :" + std::to_string(i) + "\n";
    stream += "author A <a@example.com> " + std::to_string(time) + " +0000\n";
    stream += "committer C <c@example.com> " + std::to_string(time) + " +0000\n";
    stream += "data " + std::to_string(message.size()) + "\n" + message;
    const int from = topic && topic_tip != 0 ? topic_tip : main_tip;
    if (from != 0) stream += "from :" + std::to_string(from) + "\n";
    if (merge) stream += "merge :" + std::to_string(topic_tip) + "\n";
    stream += "\n";
    (topic ? topic_tip : main_tip) = i;
    if (merge) topic_tip = 0;  // the next topic commit forks from main again
  }
  const auto r = test::run({"git", "-C", repo.path().string(), "fast-import", "--quiet"}, {}, {}, stream);
  EXPECT_EQ(r.status, 0) << r.err;
  repo.git({"reset", "-q", "--hard", "main"});
  repo.commit("base of the stash", {{"a.txt", "a\n"}});
  test::write_file(repo.path() / "a.txt", "changed\n");
  repo.git({"stash", "push", "-q", "-m", "needle stash"});
  return repo;
}

Status lay_out_to_end(GraphState& state) {
  for (;;) {
    auto grew = cache::extend(state);
    if (!grew) return std::unexpected(grew.error());
    if (!*grew) return {};
  }
}

TEST_F(SearchRun, FirstSearchWalksNoLanesAndGivesTheLaidOutRows) {
  const GitRepo repo = forking_history();
  const std::string at = repo.path().string();
  // Each row's message, from git, for the answer the search must give.
  std::map<std::string, std::string> messages;
  std::istringstream listing(repo.git({"log", "--all", "--format=%H %s"}));
  for (std::string line; std::getline(listing, line);) messages[line.substr(0, 40)] = line.substr(41);
  const std::vector<TermRequest> needle{term(Field::message, {"needle"})};

  // Without a commit-graph file the search walks the objects; with one, the file alone.
  for (const bool with_graph : {false, true}) {
    if (with_graph) repo.git({"commit-graph", "write", "--reachable"});
    for (const GraphOptions options : {GraphOptions{false, false}, GraphOptions{true, true}}) {
      const std::string name = std::string(options.wip ? "with work in progress and stashes" : "plain") +
                               (with_graph ? ", commit-graph" : "");
      cache = std::make_shared<GraphCache>();
      // A first search in a new cache: it lays out nothing but the work-in-progress row.
      Recorder first;
      auto summary = search(at, needle, first, options);
      ASSERT_TRUE(summary) << summary.error().text();
      EXPECT_TRUE(summary->complete) << name;
      EXPECT_EQ(cache->peek(at)->state.layout.rows.size(), options.wip ? 1u : 0u) << name;
      // Again in the same cache: the rows the first search walked, kept until the
      // layout reaches the end.
      EXPECT_TRUE(cache->peek(at)->state.order) << name;
      Recorder again;
      ASSERT_TRUE(search(at, needle, again, options));
      ASSERT_TRUE(with_entry(*cache, at, lay_out_to_end));
      EXPECT_FALSE(cache->peek(at)->state.order) << name;

      // The whole graph laid out in another cache, then searched.
      auto laid_out = std::make_shared<GraphCache>();
      std::vector<git::ObjectId> row_ids;
      ASSERT_TRUE(with_entry(*laid_out, at, [&](GraphState& state) -> Status {
        if (auto snapped = cache::snapshot(state, options.wip, options.stashes); !snapped) return snapped;
        if (auto laid = lay_out_to_end(state); !laid) return laid;
        row_ids = state.layout.row_ids;
        return {};
      }));
      std::swap(cache, laid_out);
      Recorder after;
      summary = search(at, needle, after, options);
      std::swap(cache, laid_out);
      ASSERT_TRUE(summary) << summary.error().text();
      EXPECT_TRUE(summary->complete) << name;

      std::vector<std::uint32_t> want;
      for (std::uint32_t r = options.wip ? 1 : 0; r < row_ids.size(); ++r)
        if (lower(messages.at(row_ids[r].hex())).find("needle") != std::string::npos) want.push_back(r);
      ASSERT_EQ(row_ids.size(), 301u + (options.wip ? 2 : 0)) << name;
      EXPECT_EQ(want.size(), 100u + (options.wip ? 1 : 0)) << name;
      EXPECT_EQ(after.rows(), want) << name;
      EXPECT_EQ(first.rows(), want) << name;
      EXPECT_EQ(again.rows(), want) << name;
      EXPECT_EQ(first.hits(), after.hits()) << name;
      EXPECT_EQ(again.hits(), after.hits()) << name;
    }
  }
}

TEST(SearchQuery, TermsDecodeAndShaAndBranchTermsComeFirst) {
  const auto decoded = json::parse(R"([{"texts":["a"]},{"field":null,"texts":["b"],"other":1},
                                      {"field":"branch","texts":["c"]},{"field":"message","texts":["d"]},
                                      {"field":"sha","texts":["e"]}])")
                           .get<std::vector<TermRequest>>();
  ASSERT_EQ(decoded.size(), 5u);
  EXPECT_FALSE(decoded[0].field);
  EXPECT_FALSE(decoded[1].field);
  const auto terms = prepare(decoded);
  std::vector<std::string> order;
  for (const SearchTerm& t : terms) order.push_back(t.patterns.at(0).text());
  EXPECT_EQ(order, (std::vector<std::string>{"c", "e", "a", "b", "d"}));
  for (const char* bad : {R"({"field":"message"})", R"({"field":"title","texts":["a"]})", R"({"texts":"a"})",
                          R"({"field":1,"texts":["a"]})"})
    EXPECT_THROW((void)json::parse(bad).get<TermRequest>(), std::exception) << bad;
}

}  // namespace
}  // namespace vorn::graph::search
