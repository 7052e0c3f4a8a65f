#pragma once
// How a program reports the failure that ends it, on standard error before
// exit status 1:
//
//   Error: reading the configuration
//
//   Caused by:
//       0: opening /etc/q/config.toml
//       1: Permission denied (os error 13)
//
// One cause is shown without a number; no cause, no "Caused by:" section.

#include <string>

#include "qv_base/error_chain.hpp"

namespace qv_base {

// "Error: <message>\n", then, when `error` has causes, a blank line,
// "Caused by:" and each cause on a line of its own indented by four spaces,
// numbered from "0: " when there are several.
[[nodiscard]] std::string error_report(const ErrorChain& error);

}  // namespace qv_base
