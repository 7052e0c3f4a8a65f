#pragma once
// Where the launcher's settings come from besides its command line: an
// environment, read one variable at a time, so that tests hand in a table
// instead of changing the process's own.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"

namespace qv_background {

// A setting, or why the text that should give it does not.
template <class T>
using SettingResult = std::expected<T, qv_base::ErrorChain>;

// The value of an environment variable as bytes, or nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's environment.
[[nodiscard]] EnvironmentLookup process_environment();

}  // namespace qv_background
