/*
 * Reads settings from the process environment, with a value that cannot be used counting as unset.
 */
#include "qv_mux/environment.hpp"

#include <cstdlib>
#include <string>

#include "qv_base/decimal.hpp"
#include "qv_base/utf8.hpp"

namespace qv_mux::utils {

std::optional<std::string_view> present_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !qv_base::is_valid_utf8(value))
    return std::nullopt;
  // Points into the environment itself, so changing that variable can leave the view dangling.
  return std::string_view(value);
}

std::uint64_t timeout_secs_from_env(std::string_view name, std::uint64_t default_secs) {
  const auto value = present_env(name);
  if (!value)
    return default_secs;
  const auto secs = qv_base::parse_unsigned_decimal<std::uint64_t>(*value);
  // Unset, unparsable and 0 alike give the default.
  return secs && *secs != 0 ? *secs : default_secs;
}

}  // namespace qv_mux::utils
