// The background process loads the configuration at start-up and before each
// save of the always-on voice choice: a system file, a user file and the
// QV_ variables. The benchmark runs that load (lenient, after a first load
// has built the schema validator) over two files that between them set every
// section, and reports `x_toml_parse`: how many times longer it takes than
// toml++ parsing the same two texts, measured in the same run.

#include <benchmark/benchmark.h>

#include <toml++/toml.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "config_core/load.hpp"
#include "config_core/loader.hpp"
#include "config_core/loader/schema_json.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using config_core::provenance::Scope;
using qv_json::Value;

const Value* resolve(const Value& document, const Value* schema) {
  for (int depth = 0; schema != nullptr && depth < 8; ++depth) {
    if (schema->find("properties") != nullptr)
      return schema;
    if (const Value* ref = schema->find("$ref"); ref != nullptr && ref->is_string()) {
      const std::string& target = ref->as_string();
      schema = document.find("definitions")->find(target.substr(target.rfind('/') + 1));
      continue;
    }
    const Value* next = nullptr;
    for (const char* combinator : {"anyOf", "allOf", "oneOf"})
      if (const Value* members = schema->find(combinator); members && members->is_array())
        for (const Value& member : members->as_array())
          if (!next && (member.find("$ref") || member.find("properties")))
            next = &member;
    schema = next;
  }
  return nullptr;
}

bool valid(const std::string& text) {
  return config_core::loader::parse_layer(text, Scope::User).has_value();
}

// For every section of the schema, the keys that one of a few simple values
// satisfies, as TOML lines; each line is checked on its own.
std::vector<std::pair<std::string, std::vector<std::string>>> section_lines() {
  const Value& document = *config_core::loader::schema_json::SCHEMA;
  // Long texts and lists where the schema takes them, so the files are of a
  // realistic size.
  const std::string text = "\"/Users/dev/src/project/with/a/fairly/long/path/name\"";
  const std::vector<std::string> candidates = {
      "true", text,      "1",        "[" + text + ", " + text + ", " + text + "]",
      "[]",   "\"tui\"", "\"never\""};
  std::vector<std::pair<std::string, std::vector<std::string>>> sections;
  for (const qv_json::Member& section : document.find("properties")->as_object()) {
    const Value* record = resolve(document, &section.value);
    if (record == nullptr)
      continue;
    std::vector<std::string> lines;
    for (const qv_json::Member& field : record->find("properties")->as_object()) {
      for (const std::string& candidate : candidates) {
        const std::string line = "\"" + field.key + "\" = " + candidate + "\n";
        if (valid("[\"" + section.key + "\"]\n" + line)) {
          lines.push_back(line);
          break;
        }
      }
    }
    if (valid("[\"" + section.key + "\"]\n"))
      sections.emplace_back(section.key, std::move(lines));
  }
  return sections;
}

void BM_LenientLoadOfSystemAndUserFiles(benchmark::State& state) {
  qv_testkit::TempDir dir("qv-config-bench");
  std::string system_text = "log-level = \"info\"\n";
  std::string user_text;
  for (const auto& [section, lines] : section_lines()) {
    system_text += "\n[\"" + section + "\"]\n";
    user_text += "\n[\"" + section + "\"]\n";
    // The user file overrides every other setting of the system file.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      system_text += lines[i];
      if (i % 2 == 1)
        user_text += lines[i];
    }
  }
  config_core::paths::Paths paths{dir.path() / "system.toml", dir.path() / "user.toml", {}, {}, {}};
  std::ofstream(paths.system) << system_text;
  std::ofstream(*paths.user) << user_text;

  config_core::Environment environment{{}, {}};
  for (int i = 0; i < 20; ++i)
    environment.variables.emplace_back("QV_BENCH_SETTING_" + std::to_string(i), "value");
  config_core::UnloadedLayerWarnings warnings{[](std::string_view) {}};
  const config_core::LoadContext context{environment, warnings, *qv_platform::posix_host_calls()};
  const auto load = [&] {
    return config_core::load_all_with_workspace_file(paths, std::nullopt, {}, std::nullopt,
                                                     config_core::Strictness::Lenient, context);
  };
  const auto first = load();
  if (!first || !first->unloaded.empty() || first->layers.size() != 3) {
    state.SkipWithError("the generated files do not load cleanly");
    return;
  }

  double parse_seconds = 0;
  double load_seconds = 0;
  for (auto _ : state) {
    const auto parse_start = Clock::now();
    for (const std::string* text : {&system_text, &user_text}) {
      auto table = toml::parse(*text);
      benchmark::DoNotOptimize(table);
    }
    parse_seconds += std::chrono::duration<double>(Clock::now() - parse_start).count();

    const auto load_start = Clock::now();
    auto resolved = load();
    benchmark::DoNotOptimize(resolved);
    const double pass = std::chrono::duration<double>(Clock::now() - load_start).count();
    load_seconds += pass;
    state.SetIterationTime(pass);
  }
  state.counters["file_bytes"] = static_cast<double>(system_text.size() + user_text.size());
  state.counters["x_toml_parse"] = load_seconds / parse_seconds;
}

BENCHMARK(BM_LenientLoadOfSystemAndUserFiles)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
