#pragma once
// The elevation guard: a login registration is per-user, so no command the
// engine runs may ask for administrator rights or touch machine-wide state.

#include <expected>
#include <optional>
#include <string>

#include "qv_core/autostart/command.hpp"
#include "qv_core/autostart/failure.hpp"

namespace qv_core::resident::autostart {

// Why `command` would need elevation, or nothing when it may run.
[[nodiscard]] std::optional<std::string> elevation_reason(const CommandSpec& command);

// Refuses a command that needs elevation with "refusing to run `<command>`
// while activating a resident mode: <reason>. Resident modes are per-user
// registrations and never escalate."
[[nodiscard]] std::expected<void, Failure> guard_elevation(const CommandSpec& command);

}  // namespace qv_core::resident::autostart
