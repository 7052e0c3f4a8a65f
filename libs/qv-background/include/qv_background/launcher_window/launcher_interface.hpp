#pragma once
// The launcher window's contract with the app shell: its public properties,
// its callbacks and the state it derives from them. The app shell writes the
// properties after every action and answers the callbacks; it never reads
// the window's layout.
//
//   LauncherProperties& properties = window->properties();
//   properties.launcher_mode.set("chat");          // every property: get() and set()
//   window->set_panel_rows(make_row_model(rows));  // the whole model at once
//   window->callbacks().request_submit.set_handler([&](std::string prompt) { ... });
//   window->state().can_submit.get();
//
// Setting a property to a value equal to its current one has no effect;
// handing a model property the same model object again does nothing, while
// an equal new model rebuilds its rows. A callback has at most one handler
// (installing another replaces it); without one it does nothing and answers
// false or "". Everything belongs to the UI thread.

#include <chrono>
#include <cstdint>
#include <string>

#include "qv_background/launcher_window/rows.hpp"
#include "qv_platform/ui/callback.hpp"
#include "qv_platform/ui/geometry.hpp"
#include "qv_platform/ui/property.hpp"

namespace qv_background::generated_LauncherWindow {

template <class T>
using Prop = qv_platform::ui::Property<T>;
template <class Signature>
using Callback = qv_platform::ui::Callback<Signature>;

// Written by the app shell (prompt_text by the prompt input as well: it is
// the input's own text). All start empty, false or 0, but the opacity and
// scale, which start at 1.
struct LauncherProperties {
  Prop<std::string> launcher_mode;  // "coding" (Task mode) or "chat" (Web chat mode)
  Prop<std::string> font_family;    // default font family of every text
  Prop<std::string> prompt_text;
  Prop<std::string> workspace_label;
  Prop<std::string> manager_model_label;
  Prop<std::string> service_summary;
  Prop<bool> service_summary_emphasized;
  Prop<std::string> browser_profile_label;
  Prop<std::string> active_panel;  // key of the open panel, "" when none is open
  Prop<std::string> panel_title;
  Prop<std::string> panel_hint;
  Prop<bool> panel_can_go_back;
  Prop<PanelRowModel> panel_rows{make_row_model<PanelRow>()};
  Prop<MentionChipModel> mention_chips{make_row_model<MentionChip>()};
  Prop<AutocompleteRowModel> autocomplete_rows{make_row_model<AutocompleteRow>()};
  Prop<bool> autocomplete_visible;
  Prop<std::string> voice_mode_label;
  Prop<std::string> audio_status_label;
  Prop<std::string> audio_status_tone;
  Prop<bool> audio_status_visible;
  Prop<std::string> screen_context_label;
  Prop<std::string> screen_context_detail;
  Prop<bool> screen_context_active;
  Prop<DesktopCaptureEventModel> desktop_capture_events{make_row_model<DesktopCaptureEventRow>()};
  Prop<DesktopCaptureArtifactModel> desktop_capture_artifacts{
      make_row_model<DesktopCaptureArtifactRow>()};
  Prop<std::string> submission_error;
  Prop<std::string> submission_notice;
  Prop<std::string> submission_tone;
  Prop<bool> submission_details_available;
  Prop<bool> submission_busy;
  Prop<std::chrono::milliseconds> launcher_animation_ms;
  Prop<float> launcher_opacity{1.0F};
  Prop<float> launcher_scale{1.0F};
  // Kept for the app shell, which installs its native backdrop once; the
  // window never reads it.
  Prop<bool> backdrop_installed;
};

// Raised by the window; the app shell installs the handlers. The last four
// are answered by the window itself: the app shell raises focus_prompt and
// focus_panel, the send button raises submit_prompt and activate_send.
struct LauncherCallbacks {
  Callback<void(std::string prompt)> request_submit;
  Callback<void()> request_hide;
  Callback<void(std::string mode)> mode_selected;
  Callback<void(std::string key)> panel_toggle;
  Callback<void()> panel_close;
  Callback<void()> panel_back;
  Callback<void(std::int32_t delta)> panel_navigate;
  Callback<void(std::string key)> panel_activate;
  Callback<void()> panel_activate_highlighted;
  Callback<void(std::string key, std::int32_t delta)> panel_adjust;
  Callback<void(std::int32_t delta)> panel_adjust_highlighted;
  Callback<void(std::string text)> prompt_edited;
  Callback<void(std::int32_t delta)> autocomplete_move;
  Callback<void(std::int32_t index)> autocomplete_select;
  Callback<std::string(std::string prompt)> autocomplete_accept;
  Callback<bool(std::int32_t delta)> autocomplete_adjust_count;
  Callback<void()> autocomplete_dismiss;
  Callback<std::string(std::int32_t index)> mention_remove;
  Callback<void()> hold_to_talk_pressed;
  Callback<void()> hold_to_talk_released;
  Callback<void()> desktop_stop_audio;
  Callback<void()> desktop_stop_screen_context;
  Callback<void(std::string id)> desktop_delete_artifact;
  Callback<void()> begin_window_drag;
  Callback<void()> show_submission_details;
  Callback<void(bool dark)> system_appearance_changed;
  Callback<void()> focus_prompt;
  Callback<void()> focus_panel;
  Callback<void()> submit_prompt;
  Callback<void()> activate_send;
};

// Derived by the window from the properties; read-only for the app shell.
struct LauncherState {
  // The platform reports a dark system appearance for this window.
  Prop<bool> system_dark;
  Prop<bool> chat_mode;     // launcher_mode is "chat"
  Prop<bool> panel_open;    // active_panel is not empty
  Prop<bool> prompt_empty;  // prompt_text is empty
  Prop<bool> can_submit;    // a prompt, and no submission in flight
  // The audio chip, the screen-context chip or an artifact is shown.
  Prop<bool> capture_section_visible;
  Prop<std::string> prompt_accessible_label;
  Prop<std::string> send_accessible_label;
  // The height the window asks for; the app shell sizes and places the
  // window by it.
  Prop<qv_platform::ui::Length> window_preferred_height;
};

}  // namespace qv_background::generated_LauncherWindow
