/*
 * Copies the view model into the launcher window, in one direction and without comparing it to
 * what was shown before. sync_view_model_to_ui is the entry; the helpers turn enum values into
 * texts, look up labels and build fresh row models for it. It takes no lock, so the caller keeps
 * the model locked for the whole call and the window gets one consistent state. The prompt text is
 * not touched here: the code that changes the prompt sets it.
 */
#include "qv_background/app_shell/window_sync.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "qv_background/launcher_window/rows.hpp"

namespace qv_background {

namespace {

namespace gen = generated_LauncherWindow;
using view_model::AudioStatus;
using view_model::LauncherMode;
using view_model::LauncherPanel;
using view_model::LauncherViewModel;
using view_model::MentionKind;
using view_model::PanelRowKind;
using view_model::VoiceMode;

// Views of string literals, which live as long as the program; they are copied into a std::string
// when a property is set.
struct PanelTexts {
  std::string_view title;
  std::string_view hint;
};

// By LauncherPanel, in declaration order.
constexpr std::array<PanelTexts, 9> kPanelTexts{{
    {"Workspace", ""},
    {"Manager model", ""},
    {"", "@mentions in the prompt override these defaults."},
    {"Agents", "Type @agent to pick agents for one task; @agent*3 runs three copies."},
    {"Repository", ""},
    {"Branch", ""},
    {"", "Type @service and /research in the prompt to choose per message."},
    {"", ""},
    {"Browser profile", ""},
}};

// The key becomes a row's kind and the label is the text for the user. Mention chips use the key
// alone.
struct KindTexts {
  std::string_view key;
  std::string_view label;
};

// By MentionKind; capabilities are offered to the user as options.
constexpr std::array<KindTexts, 6> kMentionKindTexts{{
    {"agent", "Agent"},
    {"repository", "Repository"},
    {"file", "File"},
    {"workflow", "Workflow"},
    {"service", "Service"},
    {"capability", "Option"},
}};

// The enum's value is the index, so LauncherPanel and kPanelTexts must change together. A panel
// moved in one alone gets another panel's texts, and a value of 9 or more makes at() throw
// std::out_of_range.
const PanelTexts& texts_of(LauncherPanel panel) {
  return kPanelTexts.at(static_cast<std::size_t>(panel));
}

// Indexed the same way: value 5 gives "capability" with the label "Option", and 6 would throw.
const KindTexts& texts_of(MentionKind kind) {
  return kMentionKindTexts.at(static_cast<std::size_t>(kind));
}

// The statuses worth showing even with voice input off: work in flight,
// or a failure.
bool shows_while_audio_off(AudioStatus status) {
  // Any other status depends on the voice mode, which sync_view_model_to_ui checks before it asks
  // here.
  return status == AudioStatus::Listening || status == AudioStatus::Transcribing ||
         status == AudioStatus::Sending || status == AudioStatus::Failed;
}

// Finds the selected model by its `model` field and answers with a copy of its label. A selection
// that is not in the list gives an empty label, not an error.
std::string manager_model_label(const LauncherViewModel& model) {
  const auto found = std::ranges::find(model.manager_models, model.selected_manager_model,
                                       &view_model::ManagerModel::model);
  return found == model.manager_models.end() ? std::string() : found->label;
}

// The same lookup by profile id, again with an empty label when nothing matches.
std::string browser_profile_label(const LauncherViewModel& model) {
  const auto found = std::ranges::find(model.browser_profiles, model.selected_browser_profile,
                                       &view_model::BrowserProfile::id);
  return found == model.browser_profiles.end() ? std::string() : found->label;
}

// Built on each sync, whether or not the autocomplete list is visible; visibility is a property of
// its own.
gen::AutocompleteRowModel autocomplete_rows(const LauncherViewModel& model) {
  std::vector<gen::AutocompleteRow> rows;
  for (const view_model::AutocompleteOption& option : model.autocomplete_options()) {
    const KindTexts& kind = texts_of(option.kind);
    rows.push_back({.detail = option.detail,
                    .kind = std::string(kind.key),
                    .kind_label = std::string(kind.label),
                    .label = option.label,
                    .insert_text = option.insert_text,
                    .highlighted = option.highlighted});
  }
  return gen::make_row_model(std::move(rows));
}

gen::MentionChipModel mention_chips(const LauncherViewModel& model) {
  std::vector<gen::MentionChip> chips;
  for (const view_model::MentionChipEntry& chip : model.mention_chips())
    chips.push_back({.kind = std::string(texts_of(chip.kind).key), .label = chip.label});
  return gen::make_row_model(std::move(chips));
}

// The rows of the top panel, with the highlight on the row at
// panel_highlight unless that is past the end or a divider.
gen::PanelRowModel panel_rows(const LauncherViewModel& model, LauncherPanel top) {
  const std::vector<view_model::LauncherPanelRow> source = model.panel_rows_for(top);
  std::vector<gen::PanelRow> rows;
  rows.reserve(source.size());
  // The index is compared with panel_highlight, so source rows must map one to one: leaving one
  // out here would shift the highlight. With panel_highlight at 2 and a divider at index 2, no row
  // is highlighted.
  for (std::size_t index = 0; index < source.size(); ++index) {
    const view_model::LauncherPanelRow& row = source[index];
    rows.push_back(
        {.detail = row.detail,
         .key = row.key,
         .kind = std::string(view_model::kind_name(row.kind)),
         .label = row.title,
         .tone = std::string(row.tone),
         .value = row.value,
         .checked = row.checked,
         .enabled = row.enabled,
         .highlighted = index == model.panel_highlight && row.kind != PanelRowKind::Divider});
  }
  return gen::make_row_model(std::move(rows));
}

gen::DesktopCaptureEventModel capture_events(const LauncherViewModel& model) {
  std::vector<gen::DesktopCaptureEventRow> rows;
  for (const view_model::DesktopCaptureEvent& event : model.desktop_capture_events())
    rows.push_back({.detail = event.message, .title = event.title, .tone = event.tone});
  return gen::make_row_model(std::move(rows));
}

gen::DesktopCaptureArtifactModel capture_artifacts(const LauncherViewModel& model) {
  std::vector<gen::DesktopCaptureArtifactRow> rows;
  for (const view_model::DesktopCaptureArtifactEntry& artifact : model.desktop_capture_artifacts())
    rows.push_back({.detail = artifact.kind_label,
                    .id = artifact.id,
                    .label = artifact.title,
                    .policy = std::string(artifact.policy),
                    .deletable = artifact.deletable});
  return gen::make_row_model(std::move(rows));
}

// The last entry of panel_stack is the panel on screen; those below it are where going back leads.
void sync_panel(gen::LauncherWindow& window, const LauncherViewModel& model) {
  gen::LauncherProperties& properties = window.properties();
  // No panel is open. Everything the panel shows is cleared, so that the title, hint and rows of
  // the one just closed do not stay in the window.
  if (model.panel_stack.empty()) {
    properties.active_panel.set("");
    properties.panel_title.set("");
    properties.panel_can_go_back.set(false);
    properties.panel_hint.set("");
    window.set_panel_rows(gen::make_row_model<gen::PanelRow>());
    return;
  }
  const LauncherPanel top = model.panel_stack.back();
  properties.active_panel.set(std::string(view_model::panel_key(top)));
  properties.panel_title.set(std::string(texts_of(top).title));
  // A stack of one has nothing beneath it, so this is false; with two panels it is true.
  properties.panel_can_go_back.set(model.panel_stack.size() > 1);
  properties.panel_hint.set(std::string(texts_of(top).hint));
  window.set_panel_rows(panel_rows(model, top));
}

}  // namespace

void sync_view_model_to_ui(gen::LauncherWindow& window, const LauncherViewModel& model) {
  gen::LauncherProperties& properties = window.properties();
  // The same two texts that the mode_selected handler matches exactly, so both places must change
  // together. A mode other than Task shows as "chat".
  properties.launcher_mode.set(model.launcher_mode == LauncherMode::Task ? "coding" : "chat");
  properties.autocomplete_visible.set(model.autocomplete.has_value());
  window.set_autocomplete_rows(autocomplete_rows(model));
  window.set_mention_chips(mention_chips(model));

  properties.workspace_label.set(model.workspace_label);
  properties.manager_model_label.set(manager_model_label(model));
  // Not const, so that its text can be moved out; from_prompt is a separate member and is still
  // good to read afterwards.
  view_model::ServiceSummary services = model.service_summary();
  properties.service_summary.set(std::move(services.text));
  properties.service_summary_emphasized.set(services.from_prompt);
  properties.browser_profile_label.set(browser_profile_label(model));

  sync_panel(window, model);

  properties.voice_mode_label.set(std::string(view_model::label(model.voice_mode)));
  properties.audio_status_label.set(std::string(view_model::label(model.audio_status)));
  properties.audio_status_tone.set(std::string(view_model::tone(model.audio_status)));
  // With voice input on, the status shows whatever it is. With AudioOff it shows for work in
  // flight or a failure: AudioOff with Failed is visible.
  properties.audio_status_visible.set(model.voice_mode != VoiceMode::AudioOff ||
                                      shows_while_audio_off(model.audio_status));
  properties.screen_context_label.set(std::string(view_model::label(model.screen_context_mode)));
  properties.screen_context_detail.set(model.screen_context_detail);
  properties.screen_context_active.set(model.screen_context_mode !=
                                       view_model::ScreenContextMode::Off);
  window.set_desktop_capture_events(capture_events(model));
  window.set_desktop_capture_artifacts(capture_artifacts(model));

  // The absence of an error, and of a notice below, reaches the window as an empty string.
  properties.submission_error.set(model.submission_error.value_or(""));
  // Both conditions are needed: after a failure, submission_retryable stays true through the next
  // accepted submit, while the error is cleared. The error check keeps the details from being
  // offered for a task that is running or has succeeded.
  properties.submission_details_available.set(model.submission_retryable &&
                                              model.submission_error.has_value());
  properties.submission_notice.set(model.submission_notice.value_or(""));
  properties.submission_tone.set(std::string(model.notice_tone));
  properties.submission_busy.set(model.submission_in_progress);
}

}  // namespace qv_background
