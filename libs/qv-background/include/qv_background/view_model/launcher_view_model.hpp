#pragma once
// The whole state of the launcher window in one plain record: the prompt,
// what it offers to choose from, the user's choices and task options, the
// side panels, and the submission, voice and capture status.
//
// The window keeps no state of its own: each window callback runs exactly
// one operation below under the view-model lock, then copies the whole
// model into the window. The model has no threads and knows no window; it
// touches the file system only in current_workspace_fixture and when a
// task's repository path is resolved. A key or id that names nothing makes
// an operation return false or change nothing.
//
// The operations are thin: mentions, completion, the texts of a task and the
// launch parameters each live in a module of their own.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_background/audio/audio_entry_event.hpp"
#include "qv_background/view_model/autocomplete_snapshot.hpp"
#include "qv_background/view_model/launch_params_error.hpp"
#include "qv_background/view_model/launcher_panel.hpp"
#include "qv_background/view_model/mentions.hpp"
#include "qv_background/view_model/panel_rows.hpp"
#include "qv_background/view_model/prompt_autocomplete.hpp"
#include "qv_background/view_model/records.hpp"
#include "qv_background/view_model/task_text.hpp"
#include "qv_background/view_model/voice_state.hpp"
#include "qv_core/task_launch_params.hpp"

namespace qv_background::view_model {

using qv_core::task_manager::SplitMode;
using qv_core::task_manager::TaskLaunchParams;
using qv_core::task_manager::WorkingCopyMode;

// An agent of a task and its number of copies, 1 to 9.
struct AgentCount {
  std::reference_wrapper<const LauncherAgent> agent;
  std::uint32_t count;
};

using ChatServiceRef = std::reference_wrapper<const ChatService>;

struct ServiceSummary {
  std::string text;  // the services' labels, or "No service"
  bool from_prompt;  // the prompt mentions a service
};

struct LauncherViewModel {
  // What the launcher offers.
  std::vector<LauncherAgent> agents;
  std::vector<LauncherRepository> repositories;
  AutocompleteSnapshot autocomplete_snapshot;
  std::vector<ChatService> chat_services;
  std::vector<VoiceBackend> voice_backends;
  std::vector<BrowserProfile> browser_profiles;
  std::vector<ManagerModel> manager_models;

  // The user's choices.
  std::string selected_repository;  // a repository id, "" when there is none
  std::string selected_branch;      // a branch id of that repository
  std::string selected_browser_profile;
  std::string selected_manager_model;
  std::string selected_voice_backend;
  std::string workspace_label;
  std::map<std::string, std::int32_t> agent_selection;  // agent id -> copies, 1 to 9
  std::map<std::string, bool> enabled_chat_services;    // switched on when true
  std::map<std::string, bool> chat_service_run_status;  // true: the last run failed
  LauncherMode launcher_mode = LauncherMode::Task;

  // Side panels, the last one on top, and the highlighted row of the top one.
  std::vector<LauncherPanel> panel_stack;
  std::size_t panel_highlight = 0;

  // Task options.
  std::int32_t timeout_minutes = 60;  // 1 to 1440
  SplitMode split_mode = SplitMode::None;
  WorkingCopyMode working_copy_mode = WorkingCopyMode::Isolated;
  bool record_session = true;
  bool notify_only = false;  // deliver by notification instead of metadata commits
  bool web_search = false;
  bool network_access = true;
  bool containers = false;

  // Web chat options.
  std::int32_t chat_timeout_minutes = 120;  // 15 to 1440
  ChatResultsMode results_mode = ChatResultsMode::OpenTabs;
  bool show_results_row = false;
  bool deep_research = false;
  bool think_harder = true;
  bool stream_answers = true;

  // The prompt and its completion list.
  std::string prompt;
  std::optional<PromptAutocomplete> autocomplete;

  // Submission.
  std::optional<std::string> last_submitted_prompt;
  std::optional<std::string> submission_error;
  std::optional<std::string> submission_notice;
  std::string_view notice_tone = "success";  // "success", "neutral" or "failed"
  bool submission_retryable = false;
  bool submission_in_progress = false;
  std::uint64_t submit_count = 0;

  // Voice and desktop capture.
  VoiceMode voice_mode = VoiceMode::AudioOff;
  AudioStatus audio_status = AudioStatus::Idle;
  ScreenContextMode screen_context_mode = ScreenContextMode::Off;
  std::string screen_context_detail;
  std::deque<DesktopCaptureEvent> capture_events;         // newest first, at most 4
  std::vector<DesktopCaptureArtifact> capture_artifacts;  // newest first

  // Where task ids come from; copies of the model share it, so they never
  // hand out one id twice.
  std::shared_ptr<TaskIdIssuer> task_ids = std::make_shared<TaskIdIssuer>();

  // --- Construction ---

  // The given lists and snapshot, every other field at its default: the
  // first repository and its first branch, the first available voice
  // back-end, the first browser profile, the first agent once, and the
  // default models of "anthropic", "openai" and "google" as manager models
  // (the first one chosen).
  [[nodiscard]] static LauncherViewModel new_with_autocomplete(
      std::vector<LauncherAgent> agents, std::vector<LauncherRepository> repositories,
      AutocompleteSnapshot snapshot);
  // The built-in agents and repositories around `snapshot`, with "chatgpt"
  // and "claude" switched on and the workspace "~/qv/dev".
  [[nodiscard]] static LauncherViewModel fixture_with_autocomplete(AutocompleteSnapshot snapshot);
  // The built-in content with the snapshot and workspace label of the
  // current directory. Never fails: whatever cannot be read falls back to
  // the built-in snapshot or label.
  [[nodiscard]] static LauncherViewModel current_workspace_fixture();

  // --- Choices ---

  // Also closes the completion list and every panel and clears the
  // submission lines.
  void set_launcher_mode(LauncherMode mode);
  // Selects the repository and its first branch.
  bool select_repo(std::string_view id);
  // A branch of the selected repository.
  bool select_branch(std::string_view id);
  bool select_manager_model(std::string_view model);
  bool select_browser_profile(std::string_view id);
  // The selected branch for the selected repository, the first branch for
  // any other; nothing when there is none.
  [[nodiscard]] const LauncherBranch* effective_branch(const LauncherRepository& repository) const;

  // --- Agents and chat services ---

  // Stores min(count, 9) for an agent, or removes it for a count of 0 or
  // less; false when no agent has `id`.
  bool set_agent_count(std::string_view id, std::int32_t count);
  // The agents of a task, in the order of `agents`: the prompt's agent
  // mentions (copies summed per agent) when it has any, else agent_selection.
  [[nodiscard]] std::vector<AgentCount> effective_agent_counts(
      std::span<const ResolvedMention> mentions) const;
  // "Codex CLI", "Codex CLI ×3, Claude Code", or "No agent".
  [[nodiscard]] std::string agent_summary() const;
  // Switches a ready service on or off; false when `id` names no ready one.
  bool toggle_chat_service(std::string_view id);
  // The mentioned services, whatever their state, when the prompt mentions
  // any; else the ready services that are switched on.
  [[nodiscard]] std::vector<ChatServiceRef> effective_chat_services(
      std::span<const ResolvedMention> mentions) const;
  [[nodiscard]] ServiceSummary service_summary() const;

  // --- Submission ---

  // The launch of `prompt_text` with the current choices, or the first
  // refusal. Reads the model only; resolves the repository path on disk.
  [[nodiscard]] std::expected<TaskLaunchParams, LaunchParamsValidationError>
  build_task_launch_params(std::string_view prompt_text) const;
  // Why a web chat of `prompt_text` cannot be sent, or nothing.
  [[nodiscard]] std::optional<std::string> validate_web_chat_submit(
      std::string_view prompt_text) const;
  // "tier1-<milliseconds>", never the same twice.
  [[nodiscard]] std::string next_task_id() const { return task_ids->next(); }

  // --- Prompt and mentions ---

  [[nodiscard]] std::vector<ResolvedMention> resolve_mentions(std::string_view prompt_text) const;
  [[nodiscard]] std::vector<MentionChipEntry> mention_chips() const;
  // Cuts chip `index` out of the prompt with the commas and spaces after it
  // (or, with none after it, the spaces before it); closes the completion
  // list and returns the new prompt. Nothing, unchanged, for a bad index.
  std::optional<std::string> remove_mention(std::size_t index);

  // --- Completion ---

  // Stores `text` as the prompt and recomputes the list for the token that
  // ends at `cursor`.
  void update_prompt_autocomplete_at(std::string_view text, std::size_t cursor);
  [[nodiscard]] std::vector<AutocompleteOption> autocomplete_options() const;
  void move_autocomplete_highlight(std::int32_t delta);
  void select_autocomplete(std::int32_t index);
  void dismiss_autocomplete() { autocomplete.reset(); }
  bool adjust_autocomplete_copies(std::int32_t delta);
  // Closes the list and, when it had a highlighted entry, puts the entry into
  // `text` (the prompt as the window shows it), stores and returns the result.
  std::optional<std::string> accept_autocomplete(std::string_view text);

  // --- Side panels ---
  //
  // A key that names no row of the top panel, an id that names nothing or a
  // highlight past the rows changes nothing.

  // Opens `panel` on top of the open ones.
  void push_panel(LauncherPanel panel);
  // Opens `panel` alone, dropping whatever was open, or closes it when it is
  // the only open panel; either way the completion list closes.
  void toggle_panel(LauncherPanel panel);
  // Removes the top panel; with fewer than two open, closes them all.
  void pop_panel();
  void close_panels();
  // Moves the highlight by `delta` rows over dividers, stopping at either
  // end of the list (it never wraps).
  void navigate_panel(std::int32_t delta);
  // The row to highlight when the top panel opens: its checked radio row,
  // else its first row that is not a divider, else 0.
  [[nodiscard]] std::size_t initial_panel_highlight() const;
  // The rows of `panel`; some show what the prompt's mentions override.
  [[nodiscard]] std::vector<LauncherPanelRow> panel_rows_for(LauncherPanel panel) const;
  // Chooses the enabled row `key` of the top panel: picks an entry (and goes
  // back a level), toggles a switch or a service, opens a sub-panel, or
  // steps an option forward.
  void activate_panel_row(std::string_view key);
  // Steps the option `key` down (negative `delta`) or up (positive) by one,
  // whatever panel is open; a positive step on a navigation key opens its
  // sub-panel.
  void adjust_panel_row(std::string_view key, std::int32_t delta);
  void activate_highlighted_panel_row();
  void adjust_highlighted_panel_row(std::int32_t delta);

  // --- Voice, dictation and desktop capture ---

  // Turns one event of voice input into a voice mode and audio status, a
  // capture event, an artifact for a saved recording, or dictated text.
  void apply_audio_entry_event(const audio::AudioEntryEvent& event);
  // Appends the trimmed transcript to the prompt, one space between them;
  // closes the completion list and returns the new prompt.
  std::string append_dictation(std::string_view transcript);
  // Puts the event first; only the 4 newest are kept.
  void push_desktop_capture_event(std::string_view title, std::string message,
                                  std::string_view tone);
  // Newest first.
  [[nodiscard]] std::vector<DesktopCaptureEvent> desktop_capture_events() const;
  [[nodiscard]] std::vector<DesktopCaptureArtifactEntry> desktop_capture_artifacts() const;
  // Replaces the artifact with the same id where it stands, else puts it
  // first.
  void upsert_desktop_capture_artifact(DesktopCaptureArtifact artifact);
  // Removes an artifact that is not retained, and its file when that exists;
  // a failed removal keeps the artifact where it was. Each outcome but an
  // unknown id pushes an event. True when the artifact was removed.
  bool delete_desktop_capture_artifact(std::string_view id);
  void stop_audio();
  void stop_screen_context();
  // Back to the fixed starting point of the window captures: choices, task
  // and chat options, panels, submission lines and capture state as at
  // construction; the offered lists, the voice mode and the submission
  // history stay.
  void reset_visual_capture_state();
  // Marks the run of a known chat service as failed (true) or done, and
  // switches the service on.
  void set_chat_service_run_status_for_visual_capture(std::string_view id, bool failed);

 private:
  // The choices construction makes from the offered lists.
  void choose_default_selections();
  [[nodiscard]] MentionSources mention_sources() const;
  // The key of the highlighted row of the top panel, if there is one.
  [[nodiscard]] std::optional<std::string> highlighted_panel_key() const;
};

}  // namespace qv_background::view_model
