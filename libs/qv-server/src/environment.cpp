/*
 * Holds an environment as an ordered list of name and value pairs.
 */
#include "qv_server/environment.hpp"

#include <algorithm>
#include <ranges>

extern char** environ;

namespace qv_server::environment {

// Splits at the first "=", so "A=b=c" gives "A" and "b=c"; entries without one are skipped, and
// duplicates are kept.
EnvList process_environment() {
  EnvList list;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos)
      continue;
    list.push_back({std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))});
  }
  return list;
}

void apply(EnvList& list, EnvVar var) {
  std::erase_if(list, [&](const EnvVar& entry) { return entry.name == var.name; });
  list.push_back(std::move(var));
}

// Searches from the back, so the last of several duplicates wins. The pointer goes stale once the
// list changes.
const std::string* find(const EnvList& list, std::string_view name) {
  const auto found = std::ranges::find_if(std::views::reverse(list),
                                          [&](const EnvVar& var) { return var.name == name; });
  return found == std::ranges::end(std::views::reverse(list)) ? nullptr : &found->value;
}

}  // namespace qv_server::environment
