/*
 * Runs the repository listing against a fake API server and checks the requests, the pages given
 * to the sink and the final listing or error. Page 1 is fetched alone; its Link header tells how
 * many pages there are, and the rest, up to page ten, are fetched together but handed over in page
 * order. run points the API address at the fake server for the length of one listing, and pages_
 * collects what the sink receives. Both pages_ and the server's record of requests grow across
 * runs, so tests that loop clear the one and skip the old part of the other where they count. The
 * parsers of the two headers are also tested directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "git/github/hosts.hpp"
#include "github/api.hpp"
#include "support/fake_http_server.hpp"

namespace vorn::github::api {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::HttpRequest;
using test::HttpResponse;

// `count` repository objects named after the page.
std::string repos_body(std::uint64_t page, int count) {
  // Page 2 with a count of 3 gives o/p2-0, o/p2-1 and o/p2-2, so a row's name tells which page it
  // came from. A count of 0 gives an empty array.
  std::string body = "[";
  for (int i = 0; i < count; ++i) {
    if (i) body += ",";
    body += R"({"full_name":"o/p)" + std::to_string(page) + "-" + std::to_string(i) +
            R"(","clone_url":"https://x/r.git","owner":{"login":"o","id":1}})";
  }
  return body + "]";
}

// The "next" link names page 2 whatever page is answered; the "last" link is the one that sets the
// number of pages. The closing line break is needed because the result is appended to raw header
// text.
std::string last_link(std::uint64_t last) {
  return "Link: <http://x/user/repos?per_page=100&page=2>; rel=\"next\", <http://x/user/repos?per_page=100&page=" +
         std::to_string(last) + ">; rel=\"last\"\r\n";
}

// A request without a page counts as page 0, which no test expects, so it shows up as a mismatch.
std::uint64_t page_of(const HttpRequest& r) { return std::stoull(r.query("page").value_or("0")); }

// A fake API in force for the test, and the pages the sink received.
class Listing : public ::testing::Test {
 protected:
  Result<GithubListing> run(const http::Agent& agent = http::agent().with_time_limit(60s)) {
    hosts::Endpoints e = hosts::public_endpoints();
    e.api_base = server_.base();
    // The replaced address lasts until run returns, after the whole listing is done. A test that
    // needs another address has to call list_repos itself.
    hosts::testing::ScopedEndpoints scoped(e);
    return list_repos("tok", TokenSource::classicPat, [this](RepoPage p) { pages_.push_back(std::move(p)); }, agent);
  }
  std::vector<std::uint64_t> requested_pages() const {
    std::vector<std::uint64_t> out;
    for (const auto& r : server_.requests_to("/user/repos")) out.push_back(page_of(r));
    // Pages fetched together may reach the server in any order, so they are sorted before they are
    // compared.
    std::sort(out.begin(), out.end());
    return out;
  }

  FakeHttpServer server_;
  std::vector<RepoPage> pages_;
};

TEST_F(Listing, OnePageWithoutLink) {
  server_.set_handler([](const HttpRequest&) {
    return HttpResponse::json(R"([{"full_name":"a/x","clone_url":"u"},{"full_name":"a/y"},)"
                              R"({"full_name":"a/z","clone_url":"v"}])");
  });
  auto got = run();
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(pages_.size(), 1u);
  EXPECT_EQ(page_json(pages_[0])["repos"].size(), 2u);
  // The entry without a clone_url is left out of the rows, so 2 are loaded, while the total counts
  // the 3 entries that the page held.
  EXPECT_EQ(pages_[0].loaded, 2u);
  EXPECT_EQ(pages_[0].total, 3u);
  EXPECT_EQ(listing_json(*got).dump().substr(0, 17), R"({"kind":"listed",)");
  const auto& listed = std::get<Listed>(*got);
  EXPECT_EQ(listed.repos.size(), 2u);
  EXPECT_FALSE(listed.truncated);
  EXPECT_TRUE(listed.hiddenOrgs.empty());
  EXPECT_EQ(listed.credential, TokenSource::classicPat);
  // No reply carried an X-GitHub-SSO header, so there was no reason to ask for the organisations'
  // names.
  EXPECT_TRUE(server_.requests_to("/user/orgs").empty());

  auto req = server_.requests_to("/user/repos").at(0);
  EXPECT_EQ(req.target, "/user/repos?per_page=100&sort=pushed&affiliation=owner,collaborator,organization_member&page=1");
  ASSERT_GE(req.headers.size(), 3u);
  EXPECT_EQ(req.header("Authorization"), "Bearer tok");
  EXPECT_EQ(req.header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(req.header("X-GitHub-Api-Version"), "2022-11-28");
}

TEST_F(Listing, EmptyAccount) {
  server_.set_handler([](const HttpRequest&) { return HttpResponse::json("[]"); });
  auto got = run();
  ASSERT_TRUE(got) << got.error().message();
  // An empty account still sends one page to the sink, with a total of 0, so a receiver learns
  // that the listing is complete.
  ASSERT_EQ(pages_.size(), 1u);
  EXPECT_EQ(page_json(pages_[0]).dump(), R"({"repos":[],"loaded":0,"total":0})");
}

TEST_F(Listing, StopsAtTenPagesWithoutATotal) {
  server_.set_handler([](const HttpRequest& r) {
    auto res = HttpResponse::json(repos_body(page_of(r), 100));
    // The header promises 37 pages but only ten are fetched, 1000 rows in all. The exact total
    // depends on the size of the last page, which is never seen here, so it stays unset and the
    // listing is marked truncated.
    res.headers += last_link(37);
    return res;
  });
  auto got = run();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(requested_pages(), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  ASSERT_EQ(pages_.size(), 10u);
  for (const auto& p : pages_) EXPECT_FALSE(p.total);
  EXPECT_EQ(pages_.back().loaded, 1000u);
  EXPECT_TRUE(std::get<Listed>(*got).truncated);
  EXPECT_EQ(std::get<Listed>(*got).repos.size(), 1000u);
}

TEST(LastPage, FromTheLinkHeader) {
  struct Case {
    std::string link;
    std::optional<std::uint64_t> last;
  };
  // The first "last" link with a usable page number wins. A value that is no number is passed
  // over, both within one link ("abc", then 4) and from one link to the next ("-", then 6). Zero
  // and a leading plus are accepted, a number too large for 64 bits gives nothing, and xpage is
  // not taken for page.
  const std::vector<Case> cases = {
      {R"(<https://a/x?page=2>; rel="next", <https://a/x?per_page=100&page=37>; rel="last")", 37},
      {R"(<https://a/x?page=0>; rel="last")", 0},
      {R"(<https://a/x?page=abc&page=4>; rel="last")", 4},
      {R"(<https://a/x?page=+5>; rel="last")", 5},
      {R"(<https://a/x?page=9>; rel="next")", std::nullopt},
      {R"(<https://a/x?page=->; rel="last", <https://a/y?page=6>; rel="last")", 6},
      {R"(<https://a/x?page=99999999999999999999>; rel="last")", std::nullopt},
      {R"(<https://a/x?xpage=3>; rel="last")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_last_page(c.link), c.last) << c.link;
}

TEST_F(Listing, HowManyPagesTheLinkHeaderAsksFor) {
  struct Case {
    std::string link;
    std::uint64_t pages;
  };
  const std::vector<Case> cases{
      {"Link: <http://x/u?page=0>; rel=\"last\"\r\n", 1},
      {"Link: <http://x/u?page=abc&page=4>; rel=\"last\"\r\n", 4},
      {"Link: <http://x/u?page=4>; rel=\"next\"\r\n", 1},
  };
  for (const Case& c : cases) {
    server_.set_handler([&](const HttpRequest& r) {
      // The last page holds one row and the others 100, so four pages load 3 * 100 + 1 = 301 rows.
      auto res = HttpResponse::json(repos_body(page_of(r), r.query("page") == std::to_string(c.pages) ? 1 : 100));
      res.headers += c.link;
      return res;
    });
    pages_.clear();
    // The server keeps the requests of earlier cases, so only those from this index on belong to
    // this run.
    const std::size_t before = server_.requests_to("/user/repos").size();
    auto got = run();
    ASSERT_TRUE(got) << got.error().message();
    const auto all = server_.requests_to("/user/repos");
    std::vector<std::uint64_t> requested, expected;
    for (std::size_t i = before; i < all.size(); ++i) requested.push_back(page_of(all[i]));
    std::sort(requested.begin(), requested.end());
    for (std::uint64_t p = 1; p <= c.pages; ++p) expected.push_back(p);
    EXPECT_EQ(requested, expected) << c.link;
    ASSERT_EQ(pages_.size(), c.pages) << c.link;
    std::uint64_t loaded = 0;
    for (const RepoPage& page : pages_) loaded = std::max<std::uint64_t>(loaded, page.loaded);
    EXPECT_EQ(loaded, (c.pages - 1) * 100 + 1) << c.link;
  }
}

TEST_F(Listing, TotalIsKnownOnceTheLastPageArrives) {
  server_.set_handler([this](const HttpRequest& r) {
    const auto page = page_of(r);
    auto res = HttpResponse::json(repos_body(page, page == 3 ? 7 : 100));
    res.headers += last_link(3);
    if (page == 2) {
      // Page 2 answers only after page 3 has been answered.
      EXPECT_TRUE(server_.wait_requests(3));
      // Waits up to 30 seconds (6000 times 5 ms) until page 2 is the only request left. The added
      // delay then gives the client time to take in page 3, since a reply that has been sent need
      // not have been processed yet.
      for (int i = 0; i < 6000 && server_.in_flight() > 1; ++i) std::this_thread::sleep_for(5ms);
      res.delay = 300ms;
    }
    return res;
  });
  auto got = run();
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(pages_.size(), 3u);
  // The total is 100 + 100 + 7 = 207. It is unknown when page 1 is handed over, but known for page
  // 2, because page 3 has arrived by then. Page 2 still comes first: an early page is held until
  // its turn.
  EXPECT_FALSE(pages_[0].total);
  EXPECT_EQ(pages_[1].total, 207u);
  EXPECT_EQ(pages_[2].total, 207u);
  EXPECT_EQ(pages_[1].repos.at(0).fullName, "o/p2-0");
  EXPECT_EQ(pages_[2].loaded, 207u);
}

TEST_F(Listing, AFailedPageEndsTheListingAfterTheOnesBelowIt) {
  server_.set_handler([](const HttpRequest& r) {
    const auto page = page_of(r);
    // Page 3 of 5 fails. Pages 1 and 2 still reach the sink, while pages 4 and 5 do not, even if
    // they were fetched, so the sink never sees a gap.
    if (page == 3) return HttpResponse::json("{}", 500);
    auto res = HttpResponse::json(repos_body(page, 100));
    res.headers += last_link(5);
    return res;
  });
  auto got = run();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(ErrorKind::githubFailed));
  ASSERT_EQ(pages_.size(), 2u);
  EXPECT_EQ(pages_[1].repos.at(0).fullName, "o/p2-0");
}

TEST_F(Listing, LaterPagesAreFetchedTogether) {
  int in_flight_at_page_one = 0;
  // Handlers for the later pages run at the same time, so their pushes into all_waited need the
  // lock.
  std::mutex seen;
  std::vector<bool> all_waited;
  server_.set_handler([&](const HttpRequest& r) {
    const auto page = page_of(r);
    auto res = HttpResponse::json(repos_body(page, 100));
    res.headers += last_link(10);
    if (page == 1) {
      in_flight_at_page_one = server_.in_flight();
    } else {
      // Holds every later page until nine are in flight together.
      bool together = server_.wait_in_flight(9, 60s);
      std::lock_guard g(seen);
      all_waited.push_back(together);
    }
    res.delay = 300ms;
    return res;
  });
  auto got = run();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(in_flight_at_page_one, 1);
  EXPECT_EQ(server_.requests().at(0).query("page"), "1");
  EXPECT_EQ(all_waited, std::vector<bool>(9, true));
  // Nine and not ten: the delayed answer to page 1 would overlap with the others if they were all
  // asked for before it came back.
  EXPECT_EQ(server_.max_in_flight(), 9);
  EXPECT_EQ(pages_.size(), 10u);
  // Ten pages are exactly the limit, so the last page is fetched and the total is known, unlike
  // with 37 pages.
  EXPECT_EQ(pages_.back().total, 1000u);
}

struct FailureCase {
  std::string name;
  HttpResponse reply;
  ErrorKind kind;
};

TEST_F(Listing, FirstPageFailures) {
  // Of the statuses only 401 is authFailed. Bodies with status 200 but the wrong shape are
  // githubFailed, among them a repeated key and a nesting of 129 levels: the outer array, the
  // object and 127 inner arrays. The oversized body is networkFailed; had it been parsed, its
  // blanks would have counted as bad JSON and given githubFailed.
  const std::vector<FailureCase> cases = {
      {"401", HttpResponse::json("[]", 401), ErrorKind::authFailed},
      {"403", HttpResponse::json("[]", 403), ErrorKind::githubFailed},
      {"404", HttpResponse::json("[]", 404), ErrorKind::githubFailed},
      {"429", HttpResponse::json("[]", 429), ErrorKind::githubFailed},
      {"503", HttpResponse::json("[]", 503), ErrorKind::githubFailed},
      {"object", HttpResponse::json("{}"), ErrorKind::githubFailed},
      {"private null", HttpResponse::json(R"([{"private":null}])"), ErrorKind::githubFailed},
      {"size -1", HttpResponse::json(R"([{"size":-1}])"), ErrorKind::githubFailed},
      {"repeated key", HttpResponse::json(R"([{"fork":true,"fork":false}])"), ErrorKind::githubFailed},
      {"129 deep", HttpResponse::json("[{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}]"),
       ErrorKind::githubFailed},
      {"10 MiB + 1", HttpResponse::json(std::string(http::json_body_limit + 1, ' ')), ErrorKind::networkFailed},
  };
  for (const auto& c : cases) {
    // The handler refers to c, which lives for this round only; the next round replaces the
    // handler before it lists again.
    server_.set_handler([&](const HttpRequest&) { return c.reply; });
    pages_.clear();
    auto got = run();
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().is(c.kind)) << c.name << ": " << got.error().message();
    // As with the fork lookup, even a 401 carries no auth details, and a failed first page sends
    // nothing to the sink.
    EXPECT_FALSE(got.error().auth()) << c.name;
    EXPECT_TRUE(pages_.empty()) << c.name;
  }
}

TEST_F(Listing, TimeLimitAndRefusedConnection) {
  server_.set_handler([](const HttpRequest&) {
    auto res = HttpResponse::json("[]");
    res.delay = 30s;
    return res;
  });
  // The client gives up after one second, long before the server's 30-second delay ends, and
  // reports timedOut rather than networkFailed.
  auto late = run(http::agent().with_time_limit(1s));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is(ErrorKind::timedOut));

  hosts::Endpoints e = hosts::public_endpoints();
  // Nothing listens on this port, so the connection is refused at once. The call goes to
  // list_repos directly because run would put the fake server's address back.
  e.api_base = "http://127.0.0.1:" + std::to_string(FakeHttpServer::closed_port());
  hosts::testing::ScopedEndpoints scoped(e);
  auto refused = list_repos("tok", TokenSource::gh, [](RepoPage) {}, http::agent().with_time_limit(1s));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::networkFailed));
}

TEST_F(Listing, HiddenOrganisationsAreNamedOnce) {
  server_.set_handler([](const HttpRequest& r) {
    // The pages name 12, x, 34 and then 34, 5, which gives 5, 12 and 34: sorted, without the
    // repeat and without the "x". Organisation 12 occurs twice in this reply and the later name,
    // acme, wins. 99 is not hidden, so it is left out, and 5 and 34 have no name here and get
    // null.
    if (r.path == "/user/orgs") return HttpResponse::json(R"([{"id":12,"login":"a"},{"id":99,"login":"z"},{"id":12,"login":"acme"}])");
    const auto page = page_of(r);
    auto res = HttpResponse::json(repos_body(page, 1));
    res.headers += last_link(2);
    res.headers += page == 1 ? "X-GitHub-SSO: partial-results; organizations=12,x, 34\r\n"
                             : "X-GitHub-SSO: partial-results; organizations=34,5\r\n";
    return res;
  });
  auto got = run();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(server_.requests_to("/user/orgs").size(), 1u);
  EXPECT_EQ(server_.requests_to("/user/orgs").at(0).target, "/user/orgs?per_page=100");
  EXPECT_EQ(server_.requests_to("/user/orgs").at(0).header("Authorization"), "Bearer tok");
  EXPECT_EQ(listing_json(*got)["hiddenOrgs"].dump(), R"([{"id":5,"login":null},{"id":12,"login":"acme"},{"id":34,"login":null}])");

  server_.set_handler([](const HttpRequest& r) {
    // Names are an extra: when this request fails, the listing still succeeds and the organisation
    // keeps its id without a name.
    if (r.path == "/user/orgs") return HttpResponse::json("[]", 500);
    auto res = HttpResponse::json("[]");
    res.headers += "X-GitHub-SSO: partial-results; organizations=7\r\n";
    return res;
  });
  auto failed_orgs = run();
  ASSERT_TRUE(failed_orgs) << failed_orgs.error().message();
  EXPECT_EQ(std::get<Listed>(*failed_orgs).hiddenOrgs, (std::vector<HiddenOrg>{{7, std::nullopt}}));
}

TEST(SsoHeader, OrganisationIds) {
  struct Case {
    std::optional<std::string> value;
    std::vector<std::uint64_t> ids;
  };
  // The value must begin with the part "partial-results", spaces aside, and only the first
  // organizations part counts. Entries that are no number are dropped, as is 18446744073709551616,
  // one more than 64 bits can hold, while the largest value is kept. Repeats stay in this result
  // (+7 and 7 give 7 twice); the listing removes them later.
  const std::vector<Case> cases = {
      {std::nullopt, {}},
      {"partial-results", {}},
      {"partial-results; organizations=12,x, 34", {12, 34}},
      {"partial-results; foo=1; organizations=5; organizations=6", {5}},
      {" partial-results ;organizations=+7,7", {7, 7}},
      {"partial; organizations=1", {}},
      {"partial-results; organizations=", {}},
      {"partial-results; organizations=18446744073709551616,18446744073709551615", {18446744073709551615ull}},
  };
  for (const auto& c : cases) EXPECT_EQ(sso_org_ids(c.value), c.ids) << c.value.value_or("(none)");
}

TEST_F(Listing, RedirectedListingCarriesNoTokenElsewhere) {
  FakeHttpServer second([](const HttpRequest&) { return HttpResponse::json(repos_body(1, 1)); });
  server_.set_handler([&](const HttpRequest& r) {
    // Sends the client to the other server with the same path and query, so the listing succeeds
    // there. The token was meant for the first server and must not travel along.
    return HttpResponse{302, "Location: " + second.base() + r.target + "\r\n", "", {}};
  });
  auto got = run();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(std::get<Listed>(*got).repos.size(), 1u);
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_FALSE(second.requests()[0].header("Authorization"));

  // A redirect to a file URL is not followed; it ends the listing as a networkFailed error.
  server_.set_handler([](const HttpRequest&) { return HttpResponse{302, "Location: file:///etc/passwd\r\n", "", {}}; });
  auto to_file = run();
  ASSERT_FALSE(to_file);
  EXPECT_TRUE(to_file.error().is(ErrorKind::networkFailed));
}

}  // namespace
}  // namespace vorn::github::api
