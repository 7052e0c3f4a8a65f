#pragma once
// What configuration discovery and the environment overlay read of the
// process: its environment variables, as raw bytes, and the home directory
// the user database records for its user.
//
// Taken as one snapshot so that a load sees one consistent environment and
// tests can hand in their own without touching the process's.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace config_core {

struct Environment {
  // Every variable in the environment's own order; names and values are
  // bytes and need not be UTF-8.
  std::vector<std::pair<std::string, std::string>> variables;
  // The home directory the user database holds for the effective user.
  std::optional<std::string> account_home;

  // The environment of this process now.
  [[nodiscard]] static Environment of_process();

  // The value of the first variable named `name`, whatever its bytes.
  [[nodiscard]] std::optional<std::string_view> raw(std::string_view name) const;
  // As raw, but none when the value is not valid UTF-8.
  [[nodiscard]] std::optional<std::string_view> utf8(std::string_view name) const;
};

}  // namespace config_core
