#pragma once
// What the tests of the launcher's command line share: parsing a command line
// against a given environment, the configuration or error chain a case
// expects, and the parameterised suite whose cases each concern instantiates.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv_background/tier1_config.hpp"

namespace qv_background::test_fixtures {

using Environment = std::map<std::string, std::string, std::less<>>;
using Change = std::function<void(Tier1Config&)>;
// The messages of the expected error, outermost first.
using Chain = std::vector<std::string>;

// The innermost message of a refused count or boolean: the value as given,
// then the forms that would do.
inline std::string count_refused(std::string_view value) {
  return "got \"" + std::string(value) + "\"; a count is digits 0-9 alone, after at most one \"+\"";
}
inline std::string boolean_refused(std::string_view value) {
  return "got \"" + std::string(value) +
         "\"; one of 1, true, yes, on or 0, false, no, off is needed (any case)";
}

inline Tier1Config defaults_with(const Change& change) {
  Tier1Config config;
  change(config);
  return config;
}

inline Change mode(Tier1Mode mode) {
  return [mode](Tier1Config& config) { config.mode = mode; };
}

inline SettingResult<Tier1Config> parse(const std::vector<std::string>& options,
                                        const Environment& environment = {}) {
  std::vector<std::string> arguments{"qv-background"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  return Tier1Config::from_args_and_lookup(
      arguments, [&](std::string_view name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        if (found == environment.end())
          return std::nullopt;
        return found->second;
      });
}

struct ParseCase {
  std::string label;
  std::vector<std::string> options;
  Environment environment;
  std::variant<Change, Chain> expected;
};
inline void PrintTo(const ParseCase& c, std::ostream* out) {
  *out << c.label;
}

class FromArgsAndEnv : public ::testing::TestWithParam<ParseCase> {};

inline const Change kDefaults = [](Tier1Config&) {};
inline const std::string kTooMany = "only one Tier-1 runtime mode may be selected";

}  // namespace qv_background::test_fixtures
