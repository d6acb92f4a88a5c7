// The repository listing against curl on the same fake GitHub: 1,000 repositories on 10
// pages, each answer held 200 ms. The listing fetches page 1, then pages 2-10 together;
// the yardstick is curl fetching page 1, then pages 2-10 with --parallel-max 9 (opening its
// connections at once rather than waiting to multiplex on one).
// Target: ratio <= 1.2.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_stats.hpp"

#include "git/github/hosts.hpp"
#include "github/api.hpp"
#include "support/fake_http_server.hpp"

namespace {

using vorn::bench::median;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vorn::test::FakeHttpServer;
using vorn::test::HttpRequest;
using vorn::test::HttpResponse;

// One page of 100 repositories as a JSON array. The page and index make each full_name distinct:
// index 7 of page 3 is octo/p3-7. The other fields are the same throughout.
std::string page_body(const std::string& page) {
  std::string body = "[";
  for (int i = 0; i < 100; ++i) {
    if (i) body += ",";
    body += R"({"full_name":"octo/p)" + page + "-" + std::to_string(i) +
            R"(","clone_url":"https://github.com/octo/r.git","private":false,"fork":false,"archived":false,)"
            R"("pushed_at":"2024-01-01T00:00:00Z","description":"a repository","owner":{"login":"octo","id":1},"size":42})";
  }
  return body + "]";
}

void BM_ListingAgainstCurl(benchmark::State& state) {
  // Answers the listing and curl alike. With 200 ms per answer, page 1 followed by the other nine
  // together takes at least 400 ms, while ten requests in a row would take 2,000 ms.
  FakeHttpServer server([](const HttpRequest& r) {
    const std::string page = r.query("page").value_or("1");
    auto res = HttpResponse::json(page_body(page));
    // The rel="last" link is how GitHub tells a client the number of pages, so each answer names
    // page 10.
    res.headers += "Link: <" + std::string("http://127.0.0.1/user/repos?page=10") + ">; rel=\"last\"\r\n";
    res.delay = 200ms;
    return res;
  });
  vorn::github::hosts::Endpoints e = vorn::github::hosts::public_endpoints();
  e.api_base = server.base();
  // Declared after the server, so it is destroyed first and the server outlives the endpoints that
  // point to it.
  vorn::github::hosts::testing::ScopedEndpoints scoped(e);
  // Ends in "page=" for the number to be appended; the commands put it in single quotes because
  // the shell would split it at each &.
  const std::string url = server.base() +
                          "/user/repos?per_page=100&sort=pushed&affiliation=owner,collaborator,organization_member&page=";
  std::string rest;
  // curl pairs each -o with one URL, so every page needs its own to keep its body off the output.
  for (int p = 2; p <= 10; ++p) rest += " -o /dev/null '" + url + std::to_string(p) + "'";
  const std::string curl_first = "curl -s -o /dev/null -H 'Authorization: Bearer t' '" + url + "1'";
  const std::string curl_rest = "curl -s --parallel --parallel-immediate --parallel-max 9 -H 'Authorization: Bearer t'" + rest;

  std::vector<double> listing, curl;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto got = vorn::github::api::list_repos("t", vorn::github::TokenSource::classicPat, [](vorn::github::RepoPage) {});
    auto t1 = Clock::now();
    int a = std::system(curl_first.c_str());
    int b = std::system(curl_rest.c_str());
    auto t2 = Clock::now();
    // The count of 1,000 is ten pages of 100, so a listing that missed a page fails here instead
    // of looking fast.
    if (!got || std::get<vorn::github::Listed>(*got).repos.size() != 1000 || a != 0 || b != 0) {
      state.SkipWithError("a listing failed");
      return;
    }
    listing.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    curl.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  double l = median(listing), c = median(curl);
  state.counters["listing_ms"] = l;
  state.counters["curl_ms"] = c;
  state.counters["ratio"] = c > 0 ? l / c : 0;
}
// A round waits at least 400 ms on each side, so ten take 8 seconds or more.
BENCHMARK(BM_ListingAgainstCurl)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
