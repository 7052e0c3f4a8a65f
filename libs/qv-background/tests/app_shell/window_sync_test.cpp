/*
 * Checks how sync_view_model_to_ui carries a launcher view model into the properties of a window
 * built on a headless backend. The tests change the fixture's model, call sync() and read the
 * properties back, and each property they check is read after a sync that follows the change.
 * GoogleTest builds a new fixture for each test, so model and window start fresh there, but within
 * one test the model keeps its state from one sync to the next. The table-driven tests therefore
 * set again, on every round, the fields they vary.
 */
#include "qv_background/app_shell/window_sync.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher_window/headless_launcher_backend.hpp"
#include "qv_background/launcher_window/launcher_window.hpp"
#include "qv_background/view_model/autocomplete_snapshot.hpp"
#include "qv_background/view_model/launcher_view_model.hpp"
#include "qv_testkit/fake_tool.hpp"

namespace qv_background {
namespace {

namespace gen = generated_LauncherWindow;
using view_model::AudioStatus;
using view_model::LauncherMode;
using view_model::LauncherPanel;
using view_model::LauncherViewModel;
using view_model::VoiceMode;

class WindowSync : public ::testing::Test {
 protected:
  // One call carries over the model as it stands at that moment, so a test calls it again after
  // each change it wants to see in the window.
  void sync() { sync_view_model_to_ui(*window, model); }
  gen::LauncherProperties& properties() { return window->properties(); }

  template <class Row>
  static std::vector<Row> rows_of(const gen::RowModel<Row>& rows) {
    // A row property may hold no row model at all; that reads as an empty list, so the tests for
    // emptiness accept a null model and an empty one alike. The rows are returned by value and
    // stay usable after a later sync puts another model in the property.
    return rows ? rows->rows() : std::vector<Row>{};
  }
  std::vector<gen::PanelRow> panel_rows() { return rows_of(properties().panel_rows.get()); }
  // The index of the highlighted panel row, -1 for none; more than one is a
  // failure.
  int highlighted_panel_row() {
    int found = -1;
    const std::vector<gen::PanelRow> rows = panel_rows();
    for (std::size_t index = 0; index < rows.size(); ++index) {
      if (rows[index].highlighted) {
        // The check does not stop the scan: with rows 0 and 4 both highlighted it fails at row 4,
        // and the method still returns 4, the last one found.
        EXPECT_EQ(found, -1) << "two highlighted rows";
        found = static_cast<int>(index);
      }
    }
    return found;
  }

  // Members are built in the order they are declared, so the variable is set before the window and
  // the model exist, and it outlives both. Keep it first.
  qv_testkit::ScopedEnv anthropic_{"QV_MODEL_DEFAULT_ANTHROPIC", "model-a"};
  gen::testing::HeadlessLauncherBackend backend;
  // The window is created on the backend, so the backend must be declared above it; it is then
  // also destroyed after it. A failed creation makes value() throw, which fails the test before
  // its body can dereference a null window.
  std::unique_ptr<gen::LauncherWindow> window = gen::LauncherWindow::create(backend).value();
  LauncherViewModel model =
      LauncherViewModel::fixture_with_autocomplete(view_model::fixture_autocomplete_snapshot());
};

TEST_F(WindowSync, AFreshModelFillsEveryPropertyUnderTheWindowsNames) {
  sync();
  const gen::LauncherProperties& shown = properties();
  EXPECT_EQ(shown.launcher_mode.get(), "coding");
  EXPECT_FALSE(shown.autocomplete_visible.get());
  EXPECT_TRUE(rows_of(shown.autocomplete_rows.get()).empty());
  EXPECT_TRUE(rows_of(shown.mention_chips.get()).empty());
  EXPECT_EQ(shown.workspace_label.get(), "~/qv/dev");
  EXPECT_EQ(shown.manager_model_label.get(), "Claude");
  // The expected text comes from the model, so this checks the copying and not the wording.
  EXPECT_EQ(shown.service_summary.get(), model.service_summary().text);
  EXPECT_FALSE(shown.service_summary_emphasized.get());
  EXPECT_EQ(shown.browser_profile_label.get(), "Default browser profile");
  // Having no panel open shows as empty strings and an empty row list.
  EXPECT_EQ(shown.active_panel.get(), "");
  EXPECT_EQ(shown.panel_title.get(), "");
  EXPECT_EQ(shown.panel_hint.get(), "");
  EXPECT_FALSE(shown.panel_can_go_back.get());
  EXPECT_TRUE(panel_rows().empty());
  EXPECT_EQ(shown.voice_mode_label.get(), "Audio off");
  EXPECT_EQ(shown.audio_status_label.get(), "Idle");
  EXPECT_EQ(shown.audio_status_tone.get(), "neutral");
  EXPECT_FALSE(shown.audio_status_visible.get());
  EXPECT_EQ(shown.screen_context_label.get(), "Screen off");
  EXPECT_EQ(shown.screen_context_detail.get(), "");
  EXPECT_FALSE(shown.screen_context_active.get());
  EXPECT_TRUE(rows_of(shown.desktop_capture_events.get()).empty());
  EXPECT_TRUE(rows_of(shown.desktop_capture_artifacts.get()).empty());
  EXPECT_EQ(shown.submission_error.get(), "");
  EXPECT_FALSE(shown.submission_details_available.get());
  EXPECT_EQ(shown.submission_notice.get(), "");
  // The tone has a value even while the notice is empty, so the notice text, not the tone, tells
  // whether there is something to show.
  EXPECT_EQ(shown.submission_tone.get(), "success");
  EXPECT_FALSE(shown.submission_busy.get());
}

TEST_F(WindowSync, ChatModeAndTheChoicesThatMatchNothing) {
  model.set_launcher_mode(LauncherMode::WebChat);
  // Neither id matches a choice, and the labels must then be empty: not the raw id, and not the
  // "Claude" and "Default browser profile" that a fresh model gives.
  model.selected_manager_model = "no-such-model";
  model.selected_browser_profile = "no-such-profile";
  sync();
  EXPECT_EQ(properties().launcher_mode.get(), "chat");
  EXPECT_EQ(properties().manager_model_label.get(), "");
  EXPECT_EQ(properties().browser_profile_label.get(), "");
}

TEST_F(WindowSync, TheTopPanelGivesKeyTitleHintAndRows) {
  model.toggle_panel(LauncherPanel::TaskOptions);
  sync();
  EXPECT_EQ(properties().active_panel.get(), "task-options");
  // This panel has a hint but no title, so an empty title does not mean that no panel is open;
  // active_panel tells that.
  EXPECT_EQ(properties().panel_title.get(), "");
  EXPECT_EQ(properties().panel_hint.get(), "@mentions in the prompt override these defaults.");
  EXPECT_FALSE(properties().panel_can_go_back.get());
  const std::vector<view_model::LauncherPanelRow> source =
      model.panel_rows_for(LauncherPanel::TaskOptions);
  const std::vector<gen::PanelRow> rows = panel_rows();
  // Stops the test when the counts differ, before the rows of both lists are indexed.
  ASSERT_EQ(rows.size(), source.size());
  EXPECT_EQ(rows[0].key, "repository");
  EXPECT_EQ(rows[0].label, "Repository");
  EXPECT_EQ(rows[0].kind, "navigate");
  EXPECT_EQ(rows[0].value, source[0].value);
  EXPECT_EQ(rows[3].kind, "divider");

  // Agents now lies on top of the task options, which is what makes going back possible.
  // close_panels() below drops both at once, so no panel is left, rather than the task options
  // again.
  model.push_panel(LauncherPanel::Agents);
  sync();
  EXPECT_EQ(properties().active_panel.get(), "agents");
  EXPECT_EQ(properties().panel_title.get(), "Agents");
  EXPECT_EQ(properties().panel_hint.get(),
            "Type @agent to pick agents for one task; @agent*3 runs three copies.");
  EXPECT_TRUE(properties().panel_can_go_back.get());
  EXPECT_EQ(panel_rows().at(0).key, "agent:codex");
  EXPECT_EQ(panel_rows().at(0).kind, "count");
  EXPECT_TRUE(panel_rows().at(0).checked);
  EXPECT_TRUE(panel_rows().at(0).enabled);

  model.close_panels();
  sync();
  EXPECT_EQ(properties().active_panel.get(), "");
  EXPECT_FALSE(properties().panel_can_go_back.get());
  EXPECT_TRUE(panel_rows().empty());
}

TEST_F(WindowSync, OnlyARealRowUnderTheHighlightIsHighlighted) {
  struct Case {
    std::size_t highlight;
    int highlighted;
  };
  // Row 3 of the task options is a divider; they have 13 rows.
  for (const Case& c : std::vector<Case>{{0, 0}, {4, 4}, {3, -1}, {12, 12}, {13, -1}, {99, -1}}) {
    model.panel_stack = {LauncherPanel::TaskOptions};
    // Written straight into the model so that positions no row has reach the sync. Row 12 is the
    // last one; 13 and 99 must highlight nothing instead of falling back to row 12.
    model.panel_highlight = c.highlight;
    sync();
    EXPECT_EQ(highlighted_panel_row(), c.highlighted) << "panel_highlight " << c.highlight;
  }
}

TEST_F(WindowSync, TheAudioChipShowsWhileVoiceIsOnOrWorkIsInFlightOrFailed) {
  struct Case {
    VoiceMode voice;
    AudioStatus status;
    bool visible;
    const char* tone;
  };
  // The tone follows the status alone, while visibility depends on both fields. Sent has the tone
  // "success" in either voice mode listed with it, yet the chip is hidden with audio off and shown
  // for AlwaysOnLeader. With audio off, only the three statuses of work in flight and Failed show
  // it.
  const std::vector<Case> cases = {
      {VoiceMode::AudioOff, AudioStatus::Idle, false, "neutral"},
      {VoiceMode::AudioOff, AudioStatus::Listening, true, "warning"},
      {VoiceMode::AudioOff, AudioStatus::Transcribing, true, "warning"},
      {VoiceMode::AudioOff, AudioStatus::Sending, true, "warning"},
      {VoiceMode::AudioOff, AudioStatus::Sent, false, "success"},
      {VoiceMode::AudioOff, AudioStatus::Cancelled, false, "neutral"},
      {VoiceMode::AudioOff, AudioStatus::Failed, true, "error"},
      {VoiceMode::HoldToTalk, AudioStatus::Idle, true, "neutral"},
      {VoiceMode::AlwaysOnLeader, AudioStatus::Sent, true, "success"},
  };
  for (const Case& c : cases) {
    model.voice_mode = c.voice;
    model.audio_status = c.status;
    sync();
    // Names the case in each failure message, since the loop goes on after a failed check.
    const std::string name =
        std::string(view_model::label(c.voice)) + " / " + std::string(view_model::label(c.status));
    EXPECT_EQ(properties().audio_status_visible.get(), c.visible) << name;
    EXPECT_EQ(properties().audio_status_tone.get(), c.tone) << name;
    EXPECT_EQ(properties().voice_mode_label.get(), view_model::label(c.voice)) << name;
    EXPECT_EQ(properties().audio_status_label.get(), view_model::label(c.status)) << name;
  }
}

TEST_F(WindowSync, ScreenContextAndCaptureRowsFollowTheModel) {
  model.screen_context_mode = view_model::ScreenContextMode::ScreenshotOcr;
  model.screen_context_detail = "Terminal window";
  // Pushed oldest first, but expected newest first in the window's rows.
  model.push_desktop_capture_event("Older", "first", "neutral");
  model.push_desktop_capture_event("Newer", "second", "error");
  model.upsert_desktop_capture_artifact({.id = "rec-1",
                                         .title = "Recording",
                                         .kind_label = "Audio",
                                         .path = std::nullopt,
                                         .retained = true});
  sync();
  EXPECT_EQ(properties().screen_context_label.get(), "Screenshot/OCR");
  EXPECT_EQ(properties().screen_context_detail.get(), "Terminal window");
  EXPECT_TRUE(properties().screen_context_active.get());
  const std::vector<gen::DesktopCaptureEventRow> events =
      rows_of(properties().desktop_capture_events.get());
  ASSERT_EQ(events.size(), 2U);
  // The row is filled by position, with the detail before the title, the reverse of the arguments
  // to push_desktop_capture_event. Swapped strings would still compile.
  EXPECT_EQ(events[0], (gen::DesktopCaptureEventRow{"second", "Newer", "error"}));
  EXPECT_EQ(events[1], (gen::DesktopCaptureEventRow{"first", "Older", "neutral"}));
  const std::vector<gen::DesktopCaptureArtifactRow> artifacts =
      rows_of(properties().desktop_capture_artifacts.get());
  ASSERT_EQ(artifacts.size(), 1U);
  // The artifact has no path but is retained, and its detail text then reads "retained by policy".
  EXPECT_EQ(artifacts[0], (gen::DesktopCaptureArtifactRow{"Audio", "rec-1", "Recording",
                                                          "retained by policy", false}));
}

TEST_F(WindowSync, CompletionRowsAndMentionChipsCarryTheirKinds) {
  // The cursor at 4 is right behind "@cod", a mention still being typed, so completions are
  // offered.
  model.update_prompt_autocomplete_at("@cod", 4);
  sync();
  EXPECT_TRUE(properties().autocomplete_visible.get());
  const std::vector<gen::AutocompleteRow> options = rows_of(properties().autocomplete_rows.get());
  ASSERT_FALSE(options.empty());
  const view_model::AutocompleteOption first = model.autocomplete_options().at(0);
  EXPECT_EQ(options[0], (gen::AutocompleteRow{first.detail, "agent", "Agent", first.label,
                                              first.insert_text, first.highlighted}));

  // Position 20 is the end of this text, well past the finished "@codex": the completion list
  // closes and the mention becomes a chip.
  model.update_prompt_autocomplete_at("@codex fix the build", 20);
  sync();
  EXPECT_FALSE(properties().autocomplete_visible.get());
  const std::vector<gen::MentionChip> chips = rows_of(properties().mention_chips.get());
  ASSERT_EQ(chips.size(), 1U);
  EXPECT_EQ(chips[0].kind, "agent");
  EXPECT_EQ(chips[0].label, model.mention_chips().at(0).label);
}

TEST_F(WindowSync, RetryIsOfferedOnlyForARetryableError) {
  struct Case {
    std::optional<std::string> error;
    bool retryable;
    bool offered;
  };
  // An offer needs both an error and the retryable flag. In the last case the flag is set without
  // an error, and nothing may be offered.
  const std::vector<Case> cases = {
      {"launch failed", true, true},
      {"launch failed", false, false},
      {std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    model.submission_error = c.error;
    model.submission_retryable = c.retryable;
    sync();
    EXPECT_EQ(properties().submission_error.get(), c.error.value_or(""));
    EXPECT_EQ(properties().submission_details_available.get(), c.offered)
        << c.error.value_or("<none>") << " retryable " << c.retryable;
  }
  // The loop's last case left the model without an error, so the notice, its tone and the busy
  // flag are seen here on their own.
  model.submission_notice = "Task handed to daemon; opening the session";
  model.notice_tone = "neutral";
  model.submission_in_progress = true;
  sync();
  EXPECT_EQ(properties().submission_notice.get(), "Task handed to daemon; opening the session");
  EXPECT_EQ(properties().submission_tone.get(), "neutral");
  EXPECT_TRUE(properties().submission_busy.get());
}

TEST_F(WindowSync, EveryModelIsReplacedWholeAndThePromptIsLeftAlone) {
  // The two prompts differ on purpose, so a sync that copied the model's prompt over the typed
  // text would show in the last check.
  properties().prompt_text.set("typed in the window");
  model.prompt = "the model's copy";
  model.toggle_panel(LauncherPanel::Agents);
  sync();
  const gen::PanelRowModel first_rows = properties().panel_rows.get();
  const gen::MentionChipModel first_chips = properties().mention_chips.get();
  sync();
  // Compares the row models themselves, and the next line their contents: a second sync of an
  // unchanged model still installs a new row model, with equal rows. Code that keeps the old one
  // is not looking at what the property holds now.
  EXPECT_NE(properties().panel_rows.get(), first_rows);
  EXPECT_EQ(properties().panel_rows.get()->rows(), first_rows->rows());
  EXPECT_NE(properties().mention_chips.get(), first_chips);
  EXPECT_EQ(properties().prompt_text.get(), "typed in the window");
}

}  // namespace
}  // namespace qv_background
