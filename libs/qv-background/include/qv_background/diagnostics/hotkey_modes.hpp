#pragma once
// The diagnostic modes that press the coding shortcut at the launcher: each
// builds the diagnostic launcher (window hidden, 640 wide) and registers the
// coding shortcut so that its presses come to the mode instead of to the
// launcher. Their lines go to standard error; their error is the mode's.
//
//   return run_measure_ttfp_mode(config, *config.mode.get_if<Tier1Mode::MeasureTtfp>());
//
// The shortcut and the launcher are released, in that order, before each
// returns.

#include <expected>

#include "qv_background/tier1_config.hpp"
#include "qv_background/tier1_mode.hpp"
#include "qv_base/error_chain.hpp"

namespace qv_background {

// Shortcut-to-first-frame latency over the mode's cycles, the shortcut
// pressed through XTEST where the display allows it (ttfp_measurement.hpp).
[[nodiscard]] std::expected<void, qv_base::ErrorChain> run_measure_ttfp_mode(
    const Tier1Config& config, const Tier1Mode::MeasureTtfp& mode);

// Synthesises the coding shortcut on a detached thread, waits up to the
// mode's time-out for its press and shows the launcher; succeeds, writing
// "qv-background verify-hotkey-x11: visible=true", once the window shows.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> run_verify_hotkey_x11_mode(
    const Tier1Config& config, const Tier1Mode::VerifyHotkeyX11& mode);

// Builds what the idle measurement would watch, then fails with "failed to
// read initial CPU sample": this program samples no CPU time.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> run_measure_idle_cpu_mode(
    const Tier1Config& config);

}  // namespace qv_background
