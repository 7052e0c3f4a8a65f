#pragma once
// Environments as ordered lists of name and value pairs, the form in which
// the daemon client hands a started daemon its variables. Names and values
// are byte strings, as the operating system takes them.

#include <string>
#include <string_view>
#include <vector>

namespace qv_server::environment {

struct EnvVar {
  std::string name;
  std::string value;

  friend bool operator==(const EnvVar&, const EnvVar&) = default;
};

using EnvList = std::vector<EnvVar>;

// This process's environment, in the order the operating system lists it.
[[nodiscard]] EnvList process_environment();

// Removes every entry named `var.name` (exact bytes) and appends `var`, so a
// later pair of the same name wins and goes last.
void apply(EnvList& list, EnvVar var);

// The value of the last entry named `name`, if any.
[[nodiscard]] const std::string* find(const EnvList& list, std::string_view name);

}  // namespace qv_server::environment
