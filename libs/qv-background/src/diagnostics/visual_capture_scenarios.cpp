/*
 * Puts the launcher into one of a fixed set of states, so that each can be shown or captured on
 * demand. kScenarioRows holds the slug, prompt, focus target and optional setup of each scenario;
 * preview_scenario turns a slug into its enumerator, and row_of turns that into a row.
 * apply_visual_capture_scenario writes the prompt, resets the model, replays the row on it under
 * its lock, syncs the model to the window, and finally moves the focus and ends the opening
 * animation.
 */
#include "qv_background/diagnostics/visual_capture_scenarios.hpp"

#include <cstddef>

#include "qv_background/app_shell/window_sync.hpp"
#include "qv_background/audio/audio_entry_event.hpp"

namespace qv_background {
namespace {

using view_model::LauncherMode;
using view_model::LauncherPanel;

// The four sample prompts. The standard coding prompt names one of every
// chip kind: a repository, an agent with copies, a file and a workflow.
constexpr std::string_view kCodingPrompt =
    "Tighten the launcher capture path in @quorvel with @codex*3, start from "
    "@libs/qv-background/src/app_shell/launcher_controller.cpp and run /review";
constexpr std::string_view kLongCodingPrompt =
    "The launcher captures drift between themes: the prompt row grows by a pixel in the light "
    "theme, the chips wrap one word early, and the status pill overlaps the send button when a "
    "daemon failure and a notice arrive together. Walk through the layout of every row, compare "
    "the measured heights against the design, and keep each fix small enough to review on its "
    "own. Write down what you changed and why in the pull request. @claude*2 "
    "@libs/qv-background/src/launcher_window/root_component.cpp";
constexpr std::string_view kChatPrompt =
    "@claude @chatgpt /research Which GUI automation options work for a launcher that lives in "
    "the status bar?";
// Names no service, unlike kChatPrompt, so the prompt itself selects none for the validation.
constexpr std::string_view kValidationChatPrompt =
    "Which GUI automation options suit a status-bar launcher?";

using Setup = void (*)(LauncherViewModel&);

struct ScenarioRow {
  VisualCaptureScenario id;
  std::string_view prompt;
  bool focuses_panel;
  // Runs with the model locked, after the mode and autocomplete are set, so it can build on both.
  Setup setup;  // null: none
};

void open_panel(LauncherViewModel& model, LauncherPanel panel) {
  // This toggles, so it relies on the panel being closed beforehand. The setups that use it call
  // it once each, after the reset.
  model.toggle_panel(panel);
}

// A web chat the validation refuses shows the refusal as the submission's
// error, as a submit would.
void show_chat_refusal(LauncherViewModel& model, std::string_view prompt) {
  if (auto refusal = model.validate_web_chat_submit(prompt)) {
    model.submission_in_progress = false;
    model.submission_retryable = false;
    model.submission_error = std::move(*refusal);
  }
}

using enum VisualScenario;

// clang-format off
constexpr ScenarioRow kScenarioRows[] = {
  {{"coding-empty", CodingEmpty}, "", false, nullptr},
  {{"coding-filled", CodingFilled}, kCodingPrompt, false, nullptr},
  {{"coding-agent-autocomplete", CodingAgentAutocomplete},
   "Refactor the launcher capture path with @c", false, nullptr},
  {{"coding-file-autocomplete", CodingFileAutocomplete},
   "Refactor the launcher capture path, start from @lib", false, nullptr},
  {{"coding-agents-panel", CodingAgentsPanel}, kCodingPrompt, true,
   [](LauncherViewModel& m) { open_panel(m, LauncherPanel::TaskOptions); m.activate_panel_row("agents"); }},
  {{"coding-manager-picker", CodingManagerPicker}, kCodingPrompt, true,
   [](LauncherViewModel& m) { open_panel(m, LauncherPanel::Manager); }},
  {{"coding-options", CodingOptions}, kCodingPrompt, true,
   [](LauncherViewModel& m) { open_panel(m, LauncherPanel::TaskOptions); }},
  {{"coding-repository-picker", CodingRepositoryPicker}, kCodingPrompt, true,
   [](LauncherViewModel& m) { open_panel(m, LauncherPanel::TaskOptions); m.activate_panel_row("repository"); }},
  {{"coding-loading", CodingLoading}, kCodingPrompt, false,
   [](LauncherViewModel& m) {
     // Error and notice are cleared so that neither shows beside the running submission.
     m.submission_in_progress = true;
     m.submission_error.reset();
     m.submission_notice.reset();
   }},
  {{"coding-daemon-failure", CodingDaemonFailure}, kCodingPrompt, false,
   [](LauncherViewModel& m) {
     m.submission_in_progress = false;
     m.submission_error = "Couldn't reach the Quorvel daemon. Your prompt is kept.";
     m.submission_notice.reset();
     m.notice_tone = "success";
     m.submission_retryable = true;
   }},
  {{"coding-long-prompt", CodingLongPrompt}, kLongCodingPrompt, false, nullptr},
  {{"coding-hold-to-talk", CodingHoldToTalk}, "", false,
   [](LauncherViewModel& m) {
     m.apply_audio_entry_event(audio::audio_entry_event::State{audio::AudioEntryState::Capturing});
   }},
  {{"chat-empty", ChatEmpty}, "", false, nullptr},
  {{"chat-filled", ChatFilled}, kChatPrompt, false, nullptr},
  {{"chat-service-autocomplete", ChatServiceAutocomplete}, "Compare GUI automation options @",
   false, nullptr},
  {{"chat-capability-autocomplete", ChatCapabilityAutocomplete},
   "@claude Compare GUI automation options /re", false, nullptr},
  {{"chat-services-panel", ChatServicesPanel}, kChatPrompt, true,
   [](LauncherViewModel& m) { open_panel(m, LauncherPanel::Services); }},
  {{"chat-options", ChatOptions}, kChatPrompt, true,
   [](LauncherViewModel& m) { open_panel(m, LauncherPanel::ChatOptions); }},
  {{"chat-validation", ChatValidation}, kValidationChatPrompt, false,
   [](LauncherViewModel& m) {
     // The selection is changed before the validation, which judges the prompt against the model
     // as it then stands.
     m.toggle_chat_service("chatgpt");
     m.toggle_chat_service("claude");
     show_chat_refusal(m, kValidationChatPrompt);
   }},
  {{"chat-unsupported-capability", ChatUnsupportedCapability},
   "@grok /research Compare GUI automation options", false,
   [](LauncherViewModel& m) { show_chat_refusal(m, "@grok /research Compare GUI automation options"); }},
  {{"chat-partial-fanout", ChatPartialFanout}, kChatPrompt, true,
   [](LauncherViewModel& m) {
     m.show_results_row = true;
     // The flag marks failure: it is true for claude, which the notice below reports as failed.
     m.set_chat_service_run_status_for_visual_capture("chatgpt", false);
     m.set_chat_service_run_status_for_visual_capture("claude", true);
     open_panel(m, LauncherPanel::Services);
     m.submission_in_progress = false;
     m.submission_error.reset();
     m.submission_notice = "ChatGPT answered; Claude failed. Results stay open until you dismiss them.";
     m.notice_tone = "warning";
   }},
};
// clang-format on

constexpr std::array<VisualCaptureScenario, std::size(kScenarioRows)> kScenarioIds = [] {
  std::array<VisualCaptureScenario, std::size(kScenarioRows)> ids{};
  for (std::size_t i = 0; i < ids.size(); ++i)
    ids[i] = kScenarioRows[i].id;
  return ids;
}();

// Indexes by the enumerator's value, with no search and no range check. The rows of kScenarioRows
// must therefore stand in the order of VisualScenario; a row out of place would give a scenario
// another one's prompt and setup.
const ScenarioRow& row_of(VisualScenario scenario) {
  return kScenarioRows[static_cast<std::size_t>(scenario)];
}

bool is_chat(VisualScenario scenario) {
  // Rests on the enumerators' order: the coding scenarios must come before ChatEmpty and the other
  // chat ones after it.
  return scenario >= ChatEmpty;
}

}  // namespace

std::span<const VisualCaptureScenario> visual_capture_scenarios() {
  return kScenarioIds;
}

std::expected<VisualScenario, qv_base::ErrorChain> preview_scenario(std::string_view slug) {
  // The list of valid slugs grows while the search runs and is used only when nothing matched. The
  // match is exact, including case.
  std::string expected = "[";
  for (const VisualCaptureScenario& row : kScenarioIds) {
    if (row.slug == slug)
      return row.scenario;
    if (expected.size() > 1)
      expected += ", ";
    expected += "\"" + std::string(row.slug) + "\"";
  }
  expected += "]";
  return std::unexpected(qv_base::ErrorChain("unknown preview scenario " + std::string(slug) +
                                             "; expected one of " + expected));
}

std::string_view visual_scenario_prompt(VisualScenario scenario) {
  return row_of(scenario).prompt;
}

void apply_visual_capture_scenario(LauncherWindow& window, const SharedViewModel& view_model,
                                   VisualScenario scenario) {
  const ScenarioRow& row = row_of(scenario);
  auto& shown = window.properties();
  shown.prompt_text.set(std::string(row.prompt));
  {
    auto model = view_model->lock();
    // The reset must precede the other steps, or it could undo them. Coding scenarios keep the
    // mode it leaves, as only chat ones set a mode here.
    model->reset_visual_capture_state();
    if (is_chat(scenario))
      model->set_launcher_mode(LauncherMode::WebChat);
    // The caret is taken to be at the end of the prompt, so a prompt ending in an unfinished word
    // such as @c or /re asks for completions of that word.
    model->update_prompt_autocomplete_at(row.prompt, row.prompt.size());
    if (row.setup != nullptr)
      row.setup(*model);
    // Synced while still locked, so the window gets the state just set. The lock ends with this
    // block, so a focus callback that locks the model does not block on it.
    sync_view_model_to_ui(window, *model);
  }
  if (row.focuses_panel)
    window.callbacks().focus_panel.call();
  else
    window.callbacks().focus_prompt.call();
  // The zero duration goes first, so that the opacity and scale set next take effect at once.
  shown.launcher_animation_ms.set(std::chrono::milliseconds(0));
  shown.launcher_opacity.set(1.0F);
  shown.launcher_scale.set(1.0F);
}

}  // namespace qv_background
