#pragma once
// An environment for the code under test that holds exactly the given variables.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qv_background/environment.hpp"

namespace qv_background::test_fixtures {

using Variables = std::map<std::string, std::string, std::less<>>;

inline EnvironmentLookup lookup(Variables variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end())
      return std::nullopt;
    return found->second;
  };
}

}  // namespace qv_background::test_fixtures
