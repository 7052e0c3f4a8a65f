/*
 * Wraps std::getenv in a lookup function that copies each value out, keeping unset apart from set
 * but empty.
 */
#include "qv_background/environment.hpp"

#include <cstdlib>

namespace qv_background {

EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr)
      return std::nullopt;
    return std::string(value);
  };
}

}  // namespace qv_background
