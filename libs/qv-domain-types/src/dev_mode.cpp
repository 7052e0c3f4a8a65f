/*
 * Reports whether the QV_DEV_MODE environment variable switches development mode on: `1` or `true`
 * in any letter case does, and anything else, including unset, does not.
 */
#include "qv_domain_types/dev_mode.hpp"

#include <cstdlib>
#include <string_view>

namespace qv_domain_types::workspace {

bool is_dev_mode() {
  const char* raw = std::getenv("QV_DEV_MODE");
  if (raw == nullptr)
    return false;
  const std::string_view value(raw);
  if (value == "1")
    return true;
  // This also keeps the indexing below in range.
  if (value.size() != 4)
    return false;
  constexpr std::string_view kTrue = "true";
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = value[i] >= 'A' && value[i] <= 'Z' ? static_cast<char>(value[i] + 32) : value[i];
    if (c != kTrue[i])
      return false;
  }
  return true;
}

}  // namespace qv_domain_types::workspace
