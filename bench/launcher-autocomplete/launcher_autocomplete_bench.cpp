// Typing a mention recomputes the completion list on every keystroke, over
// every file of the repository snapshot. The benchmark types a three-letter
// "@" query against 100,000 realistic paths and reports `x_substring`: how
// many times longer one update takes than a plain loop that looks for the
// same query as a substring of the same paths, lower-cased in advance,
// measured in the same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "qv_background/view_model/launcher_view_model.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using qv_background::view_model::AutocompleteSnapshot;
using qv_background::view_model::LauncherViewModel;

constexpr std::size_t kFiles = 100'000;
constexpr std::string_view kQuery = "srv";

// Paths shaped like a large monorepo's: nested directories of mixed case and
// source files with common extensions.
AutocompleteSnapshot large_snapshot() {
  const std::vector<std::string> tops = {"src",  "libs",   "apps",   "tools",  "docs",
                                         "test", "Vendor", "crates", "scripts"};
  const std::vector<std::string> words = {"core",   "Render", "network", "storage", "ui",
                                          "parser", "Server", "client",  "cache",   "util",
                                          "query",  "index",  "event",   "stream",  "config"};
  const std::vector<std::string> extensions = {".cpp", ".hpp", ".rs", ".ts", ".md", ".json"};
  std::mt19937 rng(42);
  const auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  AutocompleteSnapshot snapshot;
  snapshot.files.reserve(kFiles);
  for (std::size_t i = 0; i < kFiles; ++i) {
    std::string path = pick(tops) + "/" + pick(words) + "/" + pick(words);
    if (rng() % 2 == 0)
      path += "/" + pick(words);
    path += "/" + pick(words) + "_" + std::to_string(i % 997) + pick(extensions);
    snapshot.files.push_back({std::move(path), "Tracked file"});
  }
  return snapshot;
}

// Seconds of one pass of the baseline: find the query in each lower-cased path.
double substring_pass_seconds(const std::vector<std::string>& lowered, std::size_t& found) {
  const auto start = Clock::now();
  for (const std::string& path : lowered)
    found += path.find(kQuery) != std::string::npos;
  benchmark::DoNotOptimize(found);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each iteration times one baseline pass and one update back to back, so both
// see the same caches and frequency; the reported time is the update alone.
void BM_AtQueryOverLargeSnapshot(benchmark::State& state) {
  LauncherViewModel model = LauncherViewModel::fixture_with_autocomplete(large_snapshot());
  std::vector<std::string> lowered;
  lowered.reserve(model.autocomplete_snapshot.files.size());
  for (const auto& file : model.autocomplete_snapshot.files) {
    std::string path = file.path;
    for (char& c : path)
      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    lowered.push_back(std::move(path));
  }
  const std::string prompt = "fix @" + std::string(kQuery);

  std::size_t found = 0;
  double baseline_seconds = 0;
  double update_seconds = 0;
  for (auto _ : state) {
    baseline_seconds += substring_pass_seconds(lowered, found);
    model.dismiss_autocomplete();
    const auto start = Clock::now();
    model.update_prompt_autocomplete_at(prompt, prompt.size());
    benchmark::DoNotOptimize(model.autocomplete);
    const double pass = std::chrono::duration<double>(Clock::now() - start).count();
    update_seconds += pass;
    state.SetIterationTime(pass);
  }
  state.counters["items"] =
      model.autocomplete ? static_cast<double>(model.autocomplete->items.size()) : 0.0;
  state.counters["x_substring"] = update_seconds / baseline_seconds;
}

BENCHMARK(BM_AtQueryOverLargeSnapshot)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
