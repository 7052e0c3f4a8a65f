#pragma once
// Builds, for one submitted task, the session launcher of the terminal tool
// this process runs inside.
//
//   auto launcher = build_tier1_session_launcher();
//   if (!launcher) return fail(launcher.error());
//   // "Tier-1 session launcher multiplexer 'kitty' is not available"
//   co_await (*launcher)->launch_via_task_manager(task_manager, std::move(params));
//
// The tool is read from the environment anew on every call, so a change of
// terminal shows at the next submission.

#include <expected>
#include <memory>
#include <span>
#include <string>

#include "qv_base/error_chain.hpp"
#include "qv_domain_types/task.hpp"
#include "qv_launcher_api/tier1_session_launcher.hpp"
#include "qv_mux/detection.hpp"

namespace qv_background {

// The kind a task's sessions open in, given the environments detected in
// detection order: the last one that has a backend wins, which puts a
// multiplexer before an editor and an editor before a terminal emulator (a
// tmux inside kitty detects as kitty then tmux, and gives tmux). Tilix and
// Ghostty have no backend and are passed over; nothing left gives tmux.
[[nodiscard]] qv_domain_types::task::MultiplexerType tier1_multiplexer_kind(
    std::span<const qv_mux::detection::TerminalEnvironment> detected);

// The session launcher over the backend of tier1_multiplexer_kind() for this
// process's environment. Fails with "building Tier-1 session launcher
// multiplexer <Kind>: <why>" when the backend cannot be built, and with
// "Tier-1 session launcher multiplexer '<id>' is not available" when it is
// built but its tool cannot be used now.
[[nodiscard]] std::expected<std::unique_ptr<Tier1SessionLauncher>, qv_base::ErrorChain>
build_tier1_session_launcher();

}  // namespace qv_background
