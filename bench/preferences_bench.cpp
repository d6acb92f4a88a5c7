// The preferences with a long key-binding list (100,000 bindings), step by step:
// reading the set_preferences argument, saving it through the settings store,
// loading the file again (parse, decode, repairs) and writing the document out
// as load_settings answers it. Each step runs at a quarter of the list too: four
// times the bindings should take about four times as long.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "avatar/state.hpp"
#include "settings/document.hpp"
#include "settings/edit.hpp"
#include "settings/preferences.hpp"
#include "settings/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorn;

fs::path g_folder;

// Every third binding removes its shortcut, the others set a chord.
nlohmann::json preferences_argument(std::size_t binding_count) {
  nlohmann::json bindings = nlohmann::json::object();
  for (std::size_t i = 0; i < binding_count; ++i) {
    std::string id = "command." + std::to_string(i);
    if (i % 3 == 0) bindings[id] = nullptr;
    else bindings[id] = "Mod+Shift+" + std::to_string(i);
  }
  return {{"avatars", true}, {"keybindings", std::move(bindings)}};
}

settings::Preferences read_argument(const nlohmann::json& argument) {
  auto prefs = settings::read_preferences(argument);
  if (!prefs || prefs->keybindings.size() != argument["keybindings"].size()) std::abort();
  return std::move(*prefs);
}

void BM_ReadArgument(benchmark::State& state) {
  const auto binding_count = std::size_t(state.range(0));
  nlohmann::json argument = preferences_argument(binding_count);
  for (auto _ : state) benchmark::DoNotOptimize(read_argument(argument));
  state.counters["bindings"] = binding_count;
}
BENCHMARK(BM_ReadArgument)->Arg(25'000)->Arg(100'000)->Iterations(5)->Unit(benchmark::kMillisecond);

// Load, check and save: what set_preferences does once its argument is read.
void BM_SetPreferences(benchmark::State& state) {
  const auto binding_count = std::size_t(state.range(0));
  settings::Preferences prefs = read_argument(preferences_argument(binding_count));
  settings::Store store(g_folder / ("set" + std::to_string(binding_count)), false);
  avatar::AvatarsState avatars(true);
  for (auto _ : state) {
    if (!settings::set_preferences(store, avatars, {}, prefs)) std::abort();
  }
  state.counters["bindings"] = binding_count;
}
BENCHMARK(BM_SetPreferences)->Arg(25'000)->Arg(100'000)->Iterations(5)->Unit(benchmark::kMillisecond);

// Every later settings call loads the file with the whole list in it.
void BM_LoadSettings(benchmark::State& state) {
  const auto binding_count = std::size_t(state.range(0));
  settings::Store store(g_folder / ("load" + std::to_string(binding_count)), false);
  avatar::AvatarsState avatars(true);
  if (!settings::set_preferences(store, avatars, {}, read_argument(preferences_argument(binding_count)))) std::abort();
  for (auto _ : state) {
    auto doc = settings::load_settings(store);
    if (!doc || doc->preferences.keybindings.size() != binding_count) std::abort();
    benchmark::DoNotOptimize(doc);
  }
  state.counters["bindings"] = binding_count;
}
BENCHMARK(BM_LoadSettings)->Arg(25'000)->Arg(100'000)->Iterations(5)->Unit(benchmark::kMillisecond);

// The written form alone: the document as load_settings answers it, as text.
void BM_Serialize(benchmark::State& state) {
  const auto binding_count = std::size_t(state.range(0));
  settings::Settings doc;
  doc.preferences = read_argument(preferences_argument(binding_count));
  for (auto _ : state) {
    auto text = settings::to_json_text(doc);
    if (!text) std::abort();
    benchmark::DoNotOptimize(text->data());
  }
  state.counters["bindings"] = binding_count;
}
BENCHMARK(BM_Serialize)->Arg(25'000)->Arg(100'000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (fs::temp_directory_path() / "vorn-prefs-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  g_folder = pattern;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_folder, ec);
  return 0;
}
