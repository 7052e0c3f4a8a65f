/*
 * Takes a snapshot of the process's variables and the account's home directory, then answers
 * lookups from that snapshot, so later changes to the process environment do not show.
 */
#include "config_core/environment.hpp"

#include <unistd.h>

#include "qv_base/utf8.hpp"
#include "qv_platform/host_paths.hpp"

namespace config_core {

Environment Environment::of_process() {
  Environment environment;
  for (char** entry = ::environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Splits at the first "=", so a value may itself contain more of them.
    const auto equals = text.find('=');
    if (equals == std::string_view::npos)
      continue;
    environment.variables.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  environment.account_home = qv_platform::user_database_home(qv_platform::effective_uid());
  return environment;
}

std::optional<std::string_view> Environment::raw(std::string_view name) const {
  for (const auto& [variable, value] : variables)
    if (variable == name)
      return value;
  return std::nullopt;
}

std::optional<std::string_view> Environment::utf8(std::string_view name) const {
  const auto value = raw(name);
  // Text that is not UTF-8 looks the same as an unset variable.
  if (!value || !qv_base::is_valid_utf8(*value))
    return std::nullopt;
  return value;
}

}  // namespace config_core
