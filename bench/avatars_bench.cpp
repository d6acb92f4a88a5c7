// get_avatars of fresh Gravatar e-mails against curl fetching the same addresses with
// --parallel --parallel-max 4, on the tests' fake server. Each round starts with an
// empty cache folder (on the disk the temporary folder is on) and memory, so every
// e-mail goes to Gravatar and every answer is stored.
//
// - AgainstCurl: 100 e-mails, each image held 50 ms. Target: ratio <= 1.2.
// - AgainstCurlNoDelay: 100 e-mails answered at once, so what the call does around
//   its requests (the cache's writes above all) shows. Target: ratio <= 1.5.
// - TwoCallsAtOnce: two calls of 100 other e-mails each, answered at once, sent
//   together against the same two in turn. Target: ratio (together / in turn) <= 1.
// Each reports the machine's load beside its figures.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "avatar/disk.hpp"
#include "avatar/resolve.hpp"
#include "bench_stats.hpp"
#include "git/github/hosts.hpp"
#include "support/fake_http_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vorn::avatar::resolve::AvatarRequest;
using vorn::bench::median;
using vorn::test::FakeHttpServer;
using vorn::test::HttpRequest;
using vorn::test::HttpResponse;

// Credentials that hold nothing: no e-mail has a commit, so nothing asks for them.
class NoCredentials : public vorn::github::token::GithubCredentials {
 public:
  explicit NoCredentials(vorn::git::NetOps& ops) : GithubCredentials(ops, "/") {}
  vorn::Result<std::optional<std::string>> saved_username() override { return std::optional<std::string>{}; }
  vorn::Result<std::optional<vorn::secret::SecretString>> token_for(std::optional<std::string_view>) override {
    return std::optional<vorn::secret::SecretString>{};
  }
};

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// A picture of about 2 KB that the program takes for a PNG.
std::string fake_png() {
  std::string png("\x89PNG\r\n\x1A\n", 8);
  png.append(2000, 'x');
  return png;
}

// The fake Gravatar, the program pointed at it, and the cache folder of the rounds.
struct Bench {
  const std::string png = fake_png();
  FakeHttpServer server;
  vorn::github::hosts::Endpoints endpoints = vorn::github::hosts::public_endpoints();
  std::optional<vorn::github::hosts::testing::ScopedEndpoints> scoped;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vorn-avatars-bench";
  vorn::git::NetOps net;
  NoCredentials creds{net};

  explicit Bench(std::chrono::milliseconds delay)
      : server([this, delay](const HttpRequest&) { return HttpResponse{200, "Content-Type: image/png\r\n", png, delay}; }) {
    endpoints.gravatar_base = server.base() + "/avatar";
    endpoints.avatar_base = endpoints.api_base = server.base();
    endpoints.graphql_url = server.base() + "/graphql";
    scoped.emplace(endpoints);
  }
  ~Bench() { std::filesystem::remove_all(folder); }

  // `count` e-mails from `first` on.
  static std::vector<AvatarRequest> requests(int first, int count) {
    std::vector<AvatarRequest> reqs;
    for (int i = first; i < first + count; ++i) reqs.push_back({"author" + std::to_string(i) + "@example.com", std::nullopt});
    return reqs;
  }
  std::string curl_command(const std::vector<AvatarRequest>& reqs) const {
    std::string command = "curl -s --parallel --parallel-immediate --parallel-max 4";
    for (const auto& r : reqs)
      command += " -o /dev/null '" + endpoints.gravatar_base + "/" + vorn::avatar::disk::cache_name(r.email) + "?s=64&d=404'";
    return command;
  }
  // A state on an empty folder, as a first start has.
  std::unique_ptr<vorn::avatar::AvatarsState> fresh_state() {
    std::filesystem::remove_all(folder);
    return std::make_unique<vorn::avatar::AvatarsState>(vorn::avatar::AvatarsState::at(folder), true);
  }
  // One call; false unless every e-mail got its picture.
  bool call(vorn::avatar::AvatarsState& avatars, const std::vector<AvatarRequest>& reqs) {
    auto got = vorn::avatar::resolve::resolve(avatars, creds, "/", reqs);
    return got && got->size() == reqs.size() && std::all_of(got->begin(), got->end(), [](const auto& a) {
             return a.result.kind == vorn::avatar::AvatarResult::Kind::image;
           });
  }
};

using Times = std::optional<std::pair<double, double>>;

// One round per iteration, each giving both sides' times (none when it failed); reports
// the medians, their ratio (first / second) and the machine's load.
template <class Round>
void side_by_side(benchmark::State& state, const char* first, const char* second, Round&& round) {
  std::vector<double> a, b;
  for (auto _ : state) {
    const Times times = round();
    if (!times) {
      state.SkipWithError("a round failed");
      return;
    }
    a.push_back(times->first);
    b.push_back(times->second);
  }
  const double x = median(a), y = median(b);
  state.counters[first] = x;
  state.counters[second] = y;
  state.counters["ratio"] = y > 0 ? x / y : 0;
  state.counters["load1"] = vorn::bench::load_average();
}

void against_curl(benchmark::State& state, std::chrono::milliseconds delay) {
  Bench bench(delay);
  const auto reqs = Bench::requests(0, 100);
  const std::string curl = bench.curl_command(reqs);
  side_by_side(state, "avatars_ms", "curl_ms", [&]() -> Times {
    auto avatars = bench.fresh_state();
    auto t0 = Clock::now();
    const bool answered = bench.call(*avatars, reqs);
    auto t1 = Clock::now();
    const int status = std::system(curl.c_str());
    auto t2 = Clock::now();
    if (!answered || status != 0) return std::nullopt;
    return std::pair(ms_between(t0, t1), ms_between(t1, t2));
  });
}

void BM_AvatarsAgainstCurl(benchmark::State& state) { against_curl(state, 50ms); }
BENCHMARK(BM_AvatarsAgainstCurl)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_AvatarsAgainstCurlNoDelay(benchmark::State& state) { against_curl(state, 0ms); }
BENCHMARK(BM_AvatarsAgainstCurlNoDelay)->Iterations(21)->Unit(benchmark::kMillisecond);

void BM_AvatarsTwoCallsAtOnce(benchmark::State& state) {
  Bench bench(0ms);
  const auto first = Bench::requests(0, 100), second = Bench::requests(100, 100);
  side_by_side(state, "at_once_ms", "in_turn_ms", [&]() -> Times {
    auto avatars = bench.fresh_state();
    auto t0 = Clock::now();
    bool answered = bench.call(*avatars, first) && bench.call(*avatars, second);
    auto t1 = Clock::now();
    avatars = bench.fresh_state();
    bool other = false;
    auto t2 = Clock::now();
    {
      std::jthread beside([&] { other = bench.call(*avatars, second); });
      answered = bench.call(*avatars, first) && answered;
    }
    auto t3 = Clock::now();
    if (!answered || !other) return std::nullopt;
    return std::pair(ms_between(t2, t3), ms_between(t0, t1));
  });
}
BENCHMARK(BM_AvatarsTwoCallsAtOnce)->Iterations(21)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
