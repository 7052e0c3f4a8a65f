#pragma once
// The fleet section of the status-bar menu: one line per machine reporting
// agents, under a header that counts them.

#include <vector>

#include "qv_background/tray/activity_snapshot.hpp"
#include "qv_background/tray/tray_menu_item.hpp"

namespace qv_background::tray_activity {

// Empty unless the snapshot covers a fleet of at least one machine. Else a
// disabled header "Fleet — N machines" ("1 machine"), then per executor, in
// order, "<device> — N agents" ("1 agent"), " (offline)" appended and the
// item disabled when it is offline; its key is the device name.
[[nodiscard]] std::vector<tray::TrayMenuItem> fleet_menu_section(
    const tray::ActivitySnapshot& snapshot);

}  // namespace qv_background::tray_activity
