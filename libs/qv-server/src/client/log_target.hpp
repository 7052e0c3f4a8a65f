#pragma once
// The log target of the daemon client: ensuring a daemon runs and starting
// one.

#include <string_view>

namespace qv_server::client {

inline constexpr std::string_view kLogTarget = "qv_server::client";

}  // namespace qv_server::client
