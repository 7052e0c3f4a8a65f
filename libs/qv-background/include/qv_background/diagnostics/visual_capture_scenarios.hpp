#pragma once
// The review scenarios of the launcher: 21 fixed states, from an empty
// coding prompt to a web chat whose fan-out partly failed, that the capture
// and preview modes put the window into.
//
//   for (const VisualCaptureScenario& row : visual_capture_scenarios())
//     apply_visual_capture_scenario(window, view_model, row.scenario);

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "qv_background/app_shell/shared_launcher_state.hpp"
#include "qv_base/error_chain.hpp"

namespace qv_background {

// The row index of a scenario in the table.
enum class VisualScenario : std::uint8_t {
  CodingEmpty,
  CodingFilled,
  CodingAgentAutocomplete,
  CodingFileAutocomplete,
  CodingAgentsPanel,
  CodingManagerPicker,
  CodingOptions,
  CodingRepositoryPicker,
  CodingLoading,
  CodingDaemonFailure,
  CodingLongPrompt,
  CodingHoldToTalk,
  ChatEmpty,
  ChatFilled,
  ChatServiceAutocomplete,
  ChatCapabilityAutocomplete,
  ChatServicesPanel,
  ChatOptions,
  ChatValidation,
  ChatUnsupportedCapability,
  ChatPartialFanout,
};

struct VisualCaptureScenario {
  std::string_view slug;  // "coding-empty", ...
  VisualScenario scenario;
};

// The 21 scenarios in table order.
[[nodiscard]] std::span<const VisualCaptureScenario> visual_capture_scenarios();

// The themes the captures are taken in, in order.
inline constexpr std::array<std::string_view, 2> kVisualCaptureThemes = {"dark", "light"};

// The scenario named `slug`, or "unknown preview scenario <slug>; expected
// one of [\"coding-empty\", ...]".
[[nodiscard]] std::expected<VisualScenario, qv_base::ErrorChain> preview_scenario(
    std::string_view slug);

// The prompt text a scenario starts from.
[[nodiscard]] std::string_view visual_scenario_prompt(VisualScenario scenario);

// Puts the launcher into `scenario` (UI thread): the prompt, then under the
// view-model lock the reset capture state, the mode, the completion for the
// prompt and the scenario's own set-up, copied into the window; then the
// focus (the panel for the panel scenarios, else the prompt) and no
// transition in flight.
void apply_visual_capture_scenario(LauncherWindow& window, const SharedViewModel& view_model,
                                   VisualScenario scenario);

}  // namespace qv_background
