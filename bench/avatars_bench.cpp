// get_avatars of 100 Gravatar e-mails against curl fetching the same 100 addresses with
// --parallel --parallel-max 4, on the tests' fake server holding each image 50 ms. Each
// round starts with an empty cache folder and memory, so every e-mail goes to Gravatar.
// Target: ratio <= 1.2.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "avatar/disk.hpp"
#include "bench_tree.hpp"
#include "avatar/resolve.hpp"
#include "git/github/hosts.hpp"
#include "support/fake_http_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vorn::test::FakeHttpServer;
using vorn::test::HttpRequest;
using vorn::test::HttpResponse;
using vorn::bench::median;

// Credentials that hold nothing: no e-mail has a commit, so nothing asks for them.
class NoCredentials : public vorn::github::token::GithubCredentials {
 public:
  explicit NoCredentials(vorn::git::NetOps& ops) : GithubCredentials(ops, "/") {}
  vorn::Result<std::optional<std::string>> saved_username() override { return std::optional<std::string>{}; }
  vorn::Result<std::optional<vorn::secret::SecretString>> token_for(std::optional<std::string_view>) override {
    return std::optional<vorn::secret::SecretString>{};
  }
};

void BM_AvatarsAgainstCurl(benchmark::State& state) {
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(2000, 'x');
  FakeHttpServer server([&](const HttpRequest&) { return HttpResponse{200, "Content-Type: image/png\r\n", png, 50ms}; });
  auto e = vorn::github::hosts::public_endpoints();
  e.gravatar_base = server.base() + "/avatar";
  e.avatar_base = e.api_base = server.base();
  e.graphql_url = server.base() + "/graphql";
  vorn::github::hosts::testing::ScopedEndpoints scoped(e);

  std::vector<vorn::avatar::resolve::AvatarRequest> reqs;
  std::string addresses;
  for (int i = 0; i < 100; ++i) {
    std::string email = "author" + std::to_string(i) + "@example.com";
    addresses += " -o /dev/null '" + e.gravatar_base + "/" + vorn::avatar::disk::cache_name(email) + "?s=64&d=404'";
    reqs.push_back({std::move(email), std::nullopt});
  }
  const std::string curl = "curl -s --parallel --parallel-immediate --parallel-max 4" + addresses;
  const auto folder = std::filesystem::temp_directory_path() / "vorn-avatars-bench";
  vorn::git::NetOps net;
  NoCredentials creds(net);

  std::vector<double> ours, theirs;
  for (auto _ : state) {
    std::filesystem::remove_all(folder);
    vorn::avatar::AvatarsState avatars(vorn::avatar::AvatarsState::at(folder), true);
    auto t0 = Clock::now();
    auto got = vorn::avatar::resolve::resolve(avatars, creds, "/", reqs);
    auto t1 = Clock::now();
    int status = std::system(curl.c_str());
    auto t2 = Clock::now();
    if (!got || got->size() != 100 || status != 0 ||
        !std::all_of(got->begin(), got->end(), [](const auto& a) { return a.result.kind == vorn::avatar::AvatarResult::Kind::image; })) {
      state.SkipWithError("a round failed");
      return;
    }
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    theirs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  std::filesystem::remove_all(folder);
  const double o = median(ours), c = median(theirs);
  state.counters["avatars_ms"] = o;
  state.counters["curl_ms"] = c;
  state.counters["ratio"] = c > 0 ? o / c : 0;
}
BENCHMARK(BM_AvatarsAgainstCurl)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
