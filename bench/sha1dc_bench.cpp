// SHA-1 with collision detection against OpenSSL's plain SHA-1 on the same data.
// "SlowdownVsOpenSsl" reports both speeds and their ratio from one run.

#include <openssl/evp.h>

#include <chrono>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "base/sha1dc.hpp"

namespace {

// Hashes prefixes of one 16 MiB pseudo-random buffer with both SHA-1 implementations. Two
// benchmarks measure each hash alone, and the third times them in turn within every iteration. The
// buffer is filled on the first call to data(), which each benchmark makes before its timed loop,
// and the fixed seed gives the same bytes in every run.
const std::string& data() {
  static std::string buffer = [] {
    std::string s(std::size_t(16) << 20, '\0');
    std::mt19937_64 rng(1);
    for (auto& c : s) c = char(rng());
    return s;
  }();
  return buffer;
}

void hash_dc(std::string_view bytes) {
  vorn::sha1dc::Hasher h;
  h.update(bytes);
  auto o = h.finish();
  // Marks the digest as used, so the compiler cannot drop the hashing as dead work.
  benchmark::DoNotOptimize(o);
}

void hash_openssl(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
  benchmark::DoNotOptimize(md);
}

void Sha1dc(benchmark::State& state) {
  // A view, so nothing is copied. Sizes must stay within the buffer: substr would shorten a larger
  // one, while the byte count below would still use the full argument.
  const std::string_view bytes = std::string_view(data()).substr(0, std::size_t(state.range(0)));
  for (auto _ : state) hash_dc(bytes);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void OpenSslSha1(benchmark::State& state) {
  const std::string_view bytes = std::string_view(data()).substr(0, std::size_t(state.range(0)));
  for (auto _ : state) hash_openssl(bytes);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

// Both hashes over the same bytes, alternating, so the ratio holds for one machine state.
void SlowdownVsOpenSsl(benchmark::State& state) {
  const std::string_view bytes = std::string_view(data()).substr(0, std::size_t(state.range(0)));
  using clock = std::chrono::steady_clock;
  clock::duration dc{}, plain{};
  for (auto _ : state) {
    auto t0 = clock::now();
    hash_dc(bytes);
    auto t1 = clock::now();
    hash_openssl(bytes);
    auto t2 = clock::now();
    dc += t1 - t0;
    plain += t2 - t1;
  }
  const double n = double(state.iterations()) * double(state.range(0));
  const double dc_s = std::chrono::duration<double>(dc).count();
  const double plain_s = std::chrono::duration<double>(plain).count();
  state.counters["sha1dc_MBps"] = n / dc_s / 1e6;
  state.counters["openssl_MBps"] = n / plain_s / 1e6;
  // Time over time on equal bytes: 3 s against 1 s gives 3, so a value above 1 means the
  // collision-detecting hash is slower.
  state.counters["ratio"] = dc_s / plain_s;
}

BENCHMARK(Sha1dc)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(OpenSslSha1)->Arg(64)->Arg(4096)->Arg(1 << 20);
// 16 << 20 is the whole buffer, the largest size that data() can serve.
BENCHMARK(SlowdownVsOpenSsl)->Arg(4096)->Arg(16 << 20);

}  // namespace

BENCHMARK_MAIN();
