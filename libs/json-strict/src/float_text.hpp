#pragma once
// Shortest round-trip text of a double in the layout JSON writers and error
// messages of this system use: "1.5", "2000.0", "1e20", "1.2e-7", "0.0001".

#include <string>

namespace qv_json::detail {

// `value` must be finite.
[[nodiscard]] std::string float_text(double value);

}  // namespace qv_json::detail
