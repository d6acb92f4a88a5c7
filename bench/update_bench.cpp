// The updater against the tools it stands in for.
// - Download: a 200 MB package from a loopback server through the updater's download
//   (streamed, capped, minisign-verified) against `curl -s -o /dev/null` from the same
//   server. Target: ratio <= 1.1.
// - Install: verifying and unpacking a 50 MB package into the versioned layout against
//   `minisign -Vm` followed by `tar -xzf`. Target: ratio <= 1.2.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench_stats.hpp"

#include "http/client.hpp"
#include "support/fake_http_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/update_package.hpp"
#include "update/layout.hpp"
#include "update/linux_facility.hpp"
#include "update/minisign.hpp"
#include "update/package.hpp"

namespace {

using vorn::bench::median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The fixed seed gives the same bytes on each run, so timings stay comparable, and random bytes
// hardly compress, so the gzip package stays about as large as its payload. Only whole 8-byte
// words are filled: n = 20 writes 16 bytes and leaves the last 4 zero.
std::string noise(std::size_t n) {
  std::mt19937_64 gen(7);
  std::string out(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    auto v = gen();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

// The process id keeps benchmarks running at the same time apart; whatever an earlier process with
// the same id left behind is removed first.
fs::path scratch() {
  fs::path p = fs::temp_directory_path() / ("vorn-update-bench-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Body, signature and server are prepared before the loop, so neither span includes making or
// signing the data. Both clients fetch the same address in turn within one iteration, which
// spreads a change in machine load over both.
void BM_DownloadAgainstCurl(benchmark::State& state) {
  vorn::test::MinisignKey key;
  const std::string body = noise(200u << 20);
  // The handler reads the body by reference, so the body must stay declared before the server and
  // outlive it.
  vorn::test::FakeHttpServer server([&](const vorn::test::HttpRequest&) {
    return vorn::test::HttpResponse{200, "", body, {}};
  });
  vorn::http::allow_loopback_http(true);
  vorn::update::LinuxFacility facility(vorn::update::FacilityConfig{.public_key = key.public_key_text()});
  const vorn::update::Answer answer{"2.0.0", {}, {}, server.base() + "/p.tar.gz", key.signature_text(body)};
  const std::string curl = "curl -s -o /dev/null '" + server.base() + "/p.tar.gz'";
  std::atomic<bool> cancel{false};
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto got = facility.download(answer, [](std::uint64_t, std::optional<std::uint64_t>) {}, cancel);
    auto t1 = Clock::now();
    // t1 ends our span and starts curl's, so curl's time includes the shell that std::system
    // launches.
    int rc = std::system(curl.c_str());
    auto t2 = Clock::now();
    if (!got || rc != 0) {
      state.SkipWithError("a download failed");
      return;
    }
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    theirs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  double o = median(ours), t = median(theirs);
  state.counters["updater_ms"] = o;
  state.counters["curl_ms"] = t;
  // Medians of 220 ms and 200 ms give 1.1, exactly the target; a zero median answers 0 instead of
  // dividing by it.
  state.counters["ratio"] = t > 0 ? o / t : 0;
}
BENCHMARK(BM_DownloadAgainstCurl)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_InstallAgainstMinisignAndTar(benchmark::State& state) {
  vorn::test::MinisignKey key;
  const std::string package = vorn::test::release_package("2.0.0", {{"2.0.0/payload", noise(50u << 20), 0644}});
  const std::string signature = key.signature_text(package);
  const fs::path dir = scratch();
  // Each temporary stream closes at the end of its statement, so the files are flushed before the
  // tools open them.
  std::ofstream(dir / "p.tar.gz", std::ios::binary) << package;
  std::ofstream(dir / "k.pub") << key.public_file();
  std::ofstream(dir / "p.tar.gz.minisig") << key.signature_file(package);
  // The steps are joined by && so that a failure in any of them reaches the exit status. The mkdir
  // is needed because tar -C wants an existing folder and each iteration deletes it.
  const std::string tools = "minisign -Vqm '" + (dir / "p.tar.gz").string() + "' -p '" + (dir / "k.pub").string() +
                            "' && mkdir -p '" + (dir / "tar").string() + "' && tar -xzf '" + (dir / "p.tar.gz").string() +
                            "' -C '" + (dir / "tar").string() + "'";
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    // Each iteration starts again from an installed 1.0.0 with a relative "current" link, so no
    // install meets the result of the one before. This happens ahead of t0 and is not timed.
    fs::remove_all(dir / "R");
    fs::remove_all(dir / "tar");
    fs::create_directories(dir / "R" / "versions" / "1.0.0");
    fs::create_directory_symlink("versions/1.0.0", dir / "R" / "current");
    auto t0 = Clock::now();
    bool ok = vorn::update::minisign_verify(key.public_key_text(), signature, package);
    auto checked = vorn::update::read_package(package, "2.0.0");
    // The order matters: the package is dereferenced only once it is known to have been read.
    ok = ok && checked && vorn::update::install_into({dir / "R", "1.0.0"}, *checked, "2.0.0");
    auto t1 = Clock::now();
    int rc = std::system(tools.c_str());
    auto t2 = Clock::now();
    if (!ok || rc != 0) {
      state.SkipWithError("an install failed");
      // Leaving by break rather than return still reaches the removal of the scratch folder below.
      break;
    }
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    theirs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  fs::remove_all(dir);
  double o = median(ours), t = median(theirs);
  state.counters["updater_ms"] = o;
  state.counters["tools_ms"] = t;
  state.counters["ratio"] = t > 0 ? o / t : 0;
}
BENCHMARK(BM_InstallAgainstMinisignAndTar)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
