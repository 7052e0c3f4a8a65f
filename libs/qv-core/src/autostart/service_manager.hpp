#pragma once
// A registration whose environment names QV_STARTUP_SERVICE_MANAGER belongs
// to another installer (a package manager, a deployment tool): the engine
// reports it and leaves it alone.

#include <optional>
#include <string>
#include <vector>

#include "qv_base/text.hpp"
#include "qv_core/autostart/records.hpp"

namespace qv_core::resident::autostart {

// The trimmed value of the first QV_STARTUP_SERVICE_MANAGER entry, when not empty.
inline std::optional<std::string> service_manager_of(
    const std::vector<EnvironmentEntry>& environment) {
  for (const auto& [key, value] : environment) {
    if (key != "QV_STARTUP_SERVICE_MANAGER")
      continue;
    const std::string_view manager = qv_base::trim_ascii(value);
    if (manager.empty())
      return std::nullopt;
    return std::string(manager);
  }
  return std::nullopt;
}

}  // namespace qv_core::resident::autostart
