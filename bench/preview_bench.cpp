// The image preview of a 10 MiB work-tree PNG (read, recognised, Base64 data URL)
// against `base64 -w0` of the same file, output collected the same way (goal: at
// most twice its time); and the preview's JSON text apart.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "build_dir.hpp"
#include "media/preview.hpp"
#include "process/process.hpp"

namespace {

namespace fs = std::filesystem;

// A repository in the build folder holding "big.png": a PNG signature and random
// bytes, 10,485,760 bytes in all.
const fs::path& repository() {
  static const fs::path folder = [] {
    const fs::path path = vorn::bench::build_dir() / "bench-preview";
    fs::remove_all(path);
    fs::create_directories(path);
    auto init = vorn::process::run(vorn::process::Command("git").args({"init", "-q", path.c_str()}), std::nullopt, 30);
    if (!init || !*init) throw std::runtime_error("git init failed");
    std::string bytes(10'485'760, '\0');
    std::mt19937_64 random(1);
    for (auto& b : bytes) b = char(random());
    bytes.replace(0, 8, "\x89PNG\r\n\x1A\n");
    std::ofstream(path / "big.png", std::ios::binary) << bytes;
    return path;
  }();
  return folder;
}

vorn::media::preview::Side unstaged() { return {}; }

void ImagePreview(benchmark::State& state) {
  const auto& repo = repository();
  for (auto _ : state) {
    auto preview = vorn::media::preview::build(repo, unstaged(), vorn::media::preview::Which::newSide, "big.png",
                                               std::nullopt, vorn::media::preview::PreviewKind::image);
    if (!preview || preview->kind != vorn::media::preview::Preview::Kind::image) state.SkipWithError("no preview");
    benchmark::DoNotOptimize(preview);
  }
}
BENCHMARK(ImagePreview)->Unit(benchmark::kMillisecond);

void PreviewJson(benchmark::State& state) {
  const auto preview = *vorn::media::preview::build(repository(), unstaged(), vorn::media::preview::Which::newSide,
                                                    "big.png", std::nullopt, vorn::media::preview::PreviewKind::image);
  for (auto _ : state) {
    auto text = vorn::media::preview::to_json_text(preview);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(PreviewJson)->Unit(benchmark::kMillisecond);

void Base64Program(benchmark::State& state) {
  const auto file = (repository() / "big.png").string();
  for (auto _ : state) {
    auto out = vorn::process::run(vorn::process::Command("base64").args({"-w0", file}), std::nullopt, 30);
    if (!out || !*out) state.SkipWithError("base64 failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(Base64Program)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
