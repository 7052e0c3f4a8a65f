/*
 * Builds the menu section that lists a fleet's machines: a disabled heading with their number,
 * then an entry for each executor in snapshot order.
 */
#include "qv_background/tray_activity/fleet_menu.hpp"

#include <string>
#include <string_view>

namespace qv_background::tray_activity {
namespace {

// Only exactly 1 takes the singular, so zero gives "0 agents".
std::string count_of(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

std::vector<tray::TrayMenuItem> fleet_menu_section(const tray::ActivitySnapshot& snapshot) {
  // No heading stands alone: without a fleet or executors the section is empty.
  if (!snapshot.fleet || snapshot.executors.empty())
    return {};
  std::vector<tray::TrayMenuItem> items;
  items.reserve(snapshot.executors.size() + 1);
  items.push_back({.label = "Fleet — " + count_of(snapshot.executors.size(), "machine", "machines"),
                   .key = std::nullopt,
                   .enabled = false});
  for (const tray::ExecutorActivity& executor : snapshot.executors) {
    // For example "studio — 2 agents (offline)". An offline machine keeps its key but is disabled.
    items.push_back({.label = executor.device_name + " — " +
                              count_of(executor.active_agents, "agent", "agents") +
                              (executor.online ? "" : " (offline)"),
                     .key = executor.device_name,
                     .enabled = executor.online});
  }
  return items;
}

}  // namespace qv_background::tray_activity
