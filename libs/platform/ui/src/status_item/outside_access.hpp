#pragma once

#include "qv_platform/ui/status_bar.hpp"

namespace qv_platform::ui::status_item {

// Opens the journal and the control socket of `bar` when both variables of
// status_item_control.hpp are set, once per process; a failure is reported
// on standard error and leaves the bar without them.
void start_outside_access_from_environment(StatusBar& bar);

}  // namespace qv_platform::ui::status_item
