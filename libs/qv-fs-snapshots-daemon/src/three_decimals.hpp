#pragma once
// A number written with exactly three decimals ("0.250", "12.000"), as the
// sandbox launch and session log their spawn and session times.

#include <cstdio>
#include <string>

namespace qv_fs_snapshots_daemon {

[[nodiscard]] inline std::string three_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace qv_fs_snapshots_daemon
