#pragma once
// The target rate the status bar grades agent activity against, as a user
// writes it on the command line or in the environment.

#include <string_view>

#include "qv_background/environment.hpp"

namespace qv_background::tray_activity {

// `value` trimmed of white space and read as a decimal floating-point number
// ("2500", "+1.5e3", ".5"); fails with "<name> must be a number of tokens per
// second". Zero of either sign and every positive finite number are rates;
// a negative number, an infinity or NaN fails with "<name> must be zero or a
// positive rate". Zero turns grading off.
[[nodiscard]] SettingResult<double> parse_target_tokens_per_sec(std::string_view name,
                                                                std::string_view value);

}  // namespace qv_background::tray_activity
