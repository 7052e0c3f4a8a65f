/*
 * Checks how the launcher model turns audio events, captures and dictated text into state that can
 * be shown. Many tests send events through apply_audio_entry_event() and then read the voice mode,
 * the audio status and the capture event list, which has its newest entry first. A saved recording
 * also enters the artifact list, where entries are found by id, shown with their delete policy and
 * removed together with their file. The deletion tests work on real files in a temporary
 * directory. The last test changes many fields and pins which of them a capture reset puts back
 * and which it leaves.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "qv_background/view_model/builtin_content.hpp"
#include "qv_background/view_model/launcher_view_model.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "view_model_fixture.hpp"

namespace qv_background::view_model {
namespace {

namespace fs = std::filesystem;
namespace event = audio::audio_entry_event;
using audio::AudioEntryState;

using test_fixtures::fixture;

// One row holds the state sent in, the mode the model has beforehand, and the mode, status and
// single event expected afterwards. The earlier mode is part of the row because several states
// keep it and one depends on it.
struct StateCase {
  AudioEntryState state;
  VoiceMode before;
  VoiceMode mode;
  AudioStatus status;
  DesktopCaptureEvent pushed;
};

TEST(LauncherVoiceState, EachStateSetsTheModeAndStatusAndRecordsAnEvent) {
  using enum VoiceMode;
  using enum AudioEntryState;
  // Idle and Cancelled turn the mode off, and Listening turns the leader on. Capturing has two
  // rows because it depends on the mode: from AudioOff it becomes HoldToTalk, but an active leader
  // stays. The remaining states change the status and leave the mode as it was.
  const std::vector<StateCase> cases = {
      {Idle,
       AlwaysOnLeader,
       AudioOff,
       AudioStatus::Idle,
       {"Audio idle", "Microphone capture is off", "neutral"}},
      {Listening,
       AudioOff,
       AlwaysOnLeader,
       AudioStatus::Listening,
       {"Leader listening", "Always-on leader mode is active", "warning"}},
      {Capturing,
       AudioOff,
       HoldToTalk,
       AudioStatus::Listening,
       {"Audio capture", "Microphone is recording", "warning"}},
      {Capturing,
       AlwaysOnLeader,
       AlwaysOnLeader,
       AudioStatus::Listening,
       {"Audio capture", "Microphone is recording", "warning"}},
      {Processing,
       HoldToTalk,
       HoldToTalk,
       AudioStatus::Transcribing,
       {"Audio processing", "Captured audio is being prepared", "warning"}},
      {Transmitting,
       AlwaysOnLeader,
       AlwaysOnLeader,
       AudioStatus::Sending,
       {"Audio transmitting", "Voice prompt is being sent", "warning"}},
      {Sent,
       HoldToTalk,
       HoldToTalk,
       AudioStatus::Sent,
       {"Audio sent", "Voice prompt was handed off", "success"}},
      {Cancelled,
       HoldToTalk,
       AudioOff,
       AudioStatus::Cancelled,
       {"Audio cancelled", "Microphone capture was cancelled", "neutral"}},
      {Failed,
       AlwaysOnLeader,
       AlwaysOnLeader,
       AudioStatus::Failed,
       {"Audio failed", "Microphone capture failed", "error"}},
  };
  for (const StateCase& c : cases) {
    // A new model for each row, so that the event list can be compared with exactly one entry.
    LauncherViewModel model = fixture();
    model.voice_mode = c.before;
    model.apply_audio_entry_event(event::State{c.state});
    EXPECT_EQ(model.voice_mode, c.mode) << audio::state_text(c.state);
    EXPECT_EQ(model.audio_status, c.status) << audio::state_text(c.state);
    EXPECT_EQ(model.desktop_capture_events(), std::vector{c.pushed}) << audio::state_text(c.state);
  }
}

TEST(LauncherVoiceState, ErrorsAreTrimmedAndCutAfterSixtyNineCharacters) {
  // The limit is 72 characters after trimming. This text has exactly 72, though 74 bytes, and is
  // shown whole. One of 73 is cut to 69 plus three dots, which makes 72 again.
  const std::string seventy_two = std::string(70, 'e') + "\u00e9\u00e9";  // scalars, not bytes
  const std::string seventy_three = std::string(73, 'x');
  struct Case {
    std::string message;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {" \t" + seventy_two + "\u3000\n", seventy_two},
      {seventy_three, std::string(69, 'x') + "..."},
      {"  \n ", ""},
  };
  for (const Case& c : cases) {
    LauncherViewModel model = fixture();
    // Set to something other than the fixture's AudioOff, so that an error which switched the mode
    // off would be noticed.
    model.voice_mode = VoiceMode::HoldToTalk;
    model.apply_audio_entry_event(event::Error{c.message});
    EXPECT_EQ(model.audio_status, AudioStatus::Failed);
    EXPECT_EQ(model.voice_mode, VoiceMode::HoldToTalk);
    // An event is recorded even when nothing is left of the message after trimming; its text is
    // then empty.
    EXPECT_EQ(model.desktop_capture_events(),
              (std::vector<DesktopCaptureEvent>{{"Audio error", c.shown, "error"}}));
  }
}

TEST(LauncherVoiceState, OnlyTheFourNewestEventsAreKept) {
  LauncherViewModel model = fixture();
  // Each push goes to the front and the list holds four, so the fifth push drops "one", the
  // oldest.
  for (const std::string_view title : {"one", "two", "three", "four", "five"})
    model.push_desktop_capture_event(title, "message", "neutral");
  std::vector<std::string> titles;
  for (const DesktopCaptureEvent& shown : model.desktop_capture_events())
    titles.push_back(shown.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"five", "four", "three", "two"}));
}

TEST(LauncherVoiceState, ASavedRecordingBecomesOneDeletableArtifactPerPath) {
  LauncherViewModel model = fixture();
  // The third event names the first path again. After two events the list is b, a; the repeat
  // replaces the entry for a where it stands, so the order stays b, a and no third entry appears.
  model.apply_audio_entry_event(event::SavedWav{"/cache/voice/a.wav"});
  model.apply_audio_entry_event(event::SavedWav{"/cache/voice/b.wav/."});
  model.apply_audio_entry_event(event::SavedWav{"/cache/voice/a.wav"});
  // The id is "audio:" followed by the path text as it was given, here with its trailing "/.",
  // while the title is the last real name in the path.
  const std::vector<DesktopCaptureArtifactEntry> artifacts = {
      {"audio:/cache/voice/b.wav/.", "b.wav", "Saved microphone WAV", "delete allowed", true},
      {"audio:/cache/voice/a.wav", "a.wav", "Saved microphone WAV", "delete allowed", true},
  };
  EXPECT_EQ(model.desktop_capture_artifacts(), artifacts);
  EXPECT_EQ(model.capture_artifacts.at(1).path, fs::path("/cache/voice/a.wav"));
  // The repeated save still records an event, although it adds no artifact.
  EXPECT_EQ(
      model.desktop_capture_events().front(),
      (DesktopCaptureEvent{"Artifact retained", "Microphone WAV saved in local cache", "success"}));
  // Saving a file says nothing about the microphone, so the status stays where it was.
  EXPECT_EQ(model.audio_status, AudioStatus::Idle);
}

TEST(LauncherVoiceState, ARecordingWithoutAPlainUtf8NameIsAVoiceCapture) {
  struct Case {
    std::string path;
    std::string id;
  };
  // Three ways to have no usable name: a byte that is not UTF-8, a path ending in "..", and the
  // root. The title falls back to fixed words, while the id is still made from the path, with the
  // bad byte replaced by U+FFFD.
  const std::vector<Case> cases = {
      {"/cache/voice/take-\xff.wav", "audio:/cache/voice/take-\xef\xbf\xbd.wav"},
      {"/cache/voice/..", "audio:/cache/voice/.."},
      {"/", "audio:/"},
  };
  for (const Case& c : cases) {
    LauncherViewModel model = fixture();
    model.apply_audio_entry_event(event::SavedWav{c.path});
    // Stops the test here if the list is empty, since the next lines index into it.
    ASSERT_EQ(model.capture_artifacts.size(), 1u);
    EXPECT_EQ(model.capture_artifacts[0].title, "voice capture") << c.id;
    EXPECT_EQ(model.capture_artifacts[0].id, c.id);
  }
}

TEST(LauncherVoiceState, UpsertReplacesInPlaceAndListsThePolicy) {
  LauncherViewModel model = fixture();
  // The last member marks an artifact as retained. The listing turns it round: true is shown as
  // "retained by policy" with deletion off, false as "delete allowed" with deletion on. Replacing
  // "a" keeps it behind "b", though it was written last.
  model.upsert_desktop_capture_artifact({"a", "first", "kind", std::nullopt, true});
  model.upsert_desktop_capture_artifact({"b", "second", "kind", std::nullopt, false});
  model.upsert_desktop_capture_artifact({"a", "first again", "kind", std::nullopt, true});
  const std::vector<DesktopCaptureArtifactEntry> artifacts = {
      {"b", "second", "kind", "delete allowed", true},
      {"a", "first again", "kind", "retained by policy", false},
  };
  EXPECT_EQ(model.desktop_capture_artifacts(), artifacts);
}

class ArtifactDeletion : public ::testing::Test {
 protected:
  // Four artifacts, newest first: a file that exists, one that is gone,
  // one that is retained, and a path holding a non-empty directory, which
  // no one can unlink.
  void SetUp() override {
    // The content does not matter; the tests only ask whether the file exists.
    std::ofstream(kept_file()) << "RIFF";
    // The entry inside makes a plain removal fail. A recursive one would succeed and break the
    // test that expects the failure.
    fs::create_directories(busy_dir() / "inside");
    // New artifacts go to the front, so they are added in reverse to give the order file, gone,
    // retained, busy. "retained" and "file" point at the same path on purpose: one must protect
    // it, the other may delete it.
    model_.upsert_desktop_capture_artifact({"busy", "busy", "k", busy_dir(), false});
    model_.upsert_desktop_capture_artifact({"retained", "kept", "k", kept_file(), true});
    model_.upsert_desktop_capture_artifact({"gone", "gone.wav", "k", dir_.path() / "gone", false});
    model_.upsert_desktop_capture_artifact({"file", "take.wav", "k", kept_file(), false});
  }

  [[nodiscard]] fs::path kept_file() const { return dir_.path() / "take.wav"; }
  [[nodiscard]] fs::path busy_dir() const { return dir_.path() / "busy"; }
  // Returns the ids in list order, so that comparing them shows a moved entry as well as a lost
  // one.
  [[nodiscard]] std::vector<std::string> ids() const {
    std::vector<std::string> ids;
    for (const DesktopCaptureArtifact& artifact : model_.capture_artifacts)
      ids.push_back(artifact.id);
    return ids;
  }
  // Needs at least one recorded event; front() on an empty list is undefined.
  [[nodiscard]] DesktopCaptureEvent last_event() const { return model_.capture_events.front(); }

  qv_testkit::TempDir dir_;
  LauncherViewModel model_ = fixture();
};

TEST_F(ArtifactDeletion, ARetainedArtifactIsBlocked) {
  // A refusal is reported twice, by the false result and by a warning event, and both the list and
  // the file stay as they were.
  EXPECT_FALSE(model_.delete_desktop_capture_artifact("retained"));
  EXPECT_EQ(last_event(),
            (DesktopCaptureEvent{"Delete blocked", "Artifact retained by policy", "warning"}));
  EXPECT_EQ(ids(), (std::vector<std::string>{"file", "gone", "retained", "busy"}));
  EXPECT_TRUE(fs::exists(kept_file()));
}

TEST_F(ArtifactDeletion, AnArtifactAndItsFileAreRemoved) {
  // Entries are removed by id and not by path: "retained" stays listed although the file it names
  // is now gone.
  EXPECT_TRUE(model_.delete_desktop_capture_artifact("file"));
  EXPECT_FALSE(fs::exists(kept_file()));
  EXPECT_EQ(last_event(), (DesktopCaptureEvent{"Artifact deleted", "take.wav", "neutral"}));
  EXPECT_EQ(ids(), (std::vector<std::string>{"gone", "retained", "busy"}));
}

TEST_F(ArtifactDeletion, AFileAlreadyGoneIsNoError) {
  // This path was not created in SetUp(). The aim is that the file is absent, so a missing one
  // counts as success and the entry is dropped. The event shows the title, not the path.
  EXPECT_TRUE(model_.delete_desktop_capture_artifact("gone"));
  EXPECT_EQ(last_event(), (DesktopCaptureEvent{"Artifact deleted", "gone.wav", "neutral"}));
  EXPECT_EQ(ids(), (std::vector<std::string>{"file", "retained", "busy"}));
}

TEST_F(ArtifactDeletion, AFailedRemovalKeepsTheArtifactWhereItWas) {
  EXPECT_FALSE(model_.delete_desktop_capture_artifact("busy"));
  const DesktopCaptureEvent failed = last_event();
  EXPECT_EQ(failed.title, "Delete failed");
  // Only the two ends of the message are compared, because the system's own words for the error
  // stand between them.
  EXPECT_TRUE(failed.message.starts_with(busy_dir().string() + ": ")) << failed.message;
  EXPECT_TRUE(failed.message.ends_with(")")) << failed.message;  // "... (os error N)"
  EXPECT_EQ(failed.tone, "error");
  // "busy" is still last. Taking the entry out first and adding it back after the failure would
  // have put it at the front.
  EXPECT_EQ(ids(), (std::vector<std::string>{"file", "gone", "retained", "busy"}));
  EXPECT_TRUE(fs::exists(busy_dir() / "inside"));
}

TEST_F(ArtifactDeletion, AnUnknownIdChangesNothing) {
  // An unknown id is reported by the result alone; no event is recorded, unlike a blocked or
  // failed deletion.
  EXPECT_FALSE(model_.delete_desktop_capture_artifact("nothing"));
  EXPECT_TRUE(model_.capture_events.empty());
  EXPECT_EQ(ids().size(), 4u);
}

TEST(LauncherVoiceState, DictationJoinsThePromptWithOneSpace) {
  struct Case {
    std::string prompt;
    std::string transcript;
    std::string result;
  };
  // Space at the join is trimmed from both sides and one space is put between them: "ask " and "
  // fix it " give "ask fix it". The no-break space and U+3000 are trimmed too. With an empty
  // transcript the prompt still loses its trailing space, and with an empty prompt no space is
  // added in front.
  const std::vector<Case> cases = {
      {"ask ", " fix it ", "ask fix it"},
      {"ask ", "", "ask"},
      {"", " fix it ", "fix it"},
      {"ask\u00a0\n", "\u3000now", "ask now"},
      {"", "  ", ""},
      {"please ask", "@co", "please ask @co"},
  };
  for (const Case& c : cases) {
    LauncherViewModel model = fixture();
    model.prompt = c.prompt;
    EXPECT_EQ(model.append_dictation(c.transcript), c.result) << c.prompt << '|' << c.transcript;
    EXPECT_EQ(model.prompt, c.result);
    // Matters most for the row ending in "@co": typed text like that can open the completion list,
    // but dictated text must leave it closed.
    EXPECT_FALSE(model.autocomplete) << c.result;
  }
}

TEST(LauncherVoiceState, TranscriptsAreDictatedAndDictationStartChangesNothing) {
  LauncherViewModel model = fixture();
  model.prompt = "review";
  // The transcript takes the same path as append_dictation(), so the two words are joined by one
  // space. Neither event adds to the capture list or moves the status away from Idle.
  model.apply_audio_entry_event(event::DictationStarted{});
  model.apply_audio_entry_event(event::Transcript{" the parser "});
  EXPECT_EQ(model.prompt, "review the parser");
  EXPECT_TRUE(model.capture_events.empty());
  EXPECT_EQ(model.audio_status, AudioStatus::Idle);
}

TEST(LauncherVoiceState, StopActionsTurnAudioAndScreenOff) {
  LauncherViewModel model = fixture();
  model.voice_mode = VoiceMode::AlwaysOnLeader;
  model.audio_status = AudioStatus::Sending;
  model.stop_audio();
  EXPECT_EQ(model.voice_mode, VoiceMode::AudioOff);
  EXPECT_EQ(model.audio_status, AudioStatus::Idle);
  model.screen_context_mode = ScreenContextMode::VisionSummary;
  model.screen_context_detail = "Editor window";
  model.stop_screen_context();
  EXPECT_EQ(model.screen_context_mode, ScreenContextMode::Off);
  EXPECT_EQ(model.screen_context_detail, "");
  // Each stop call records one event. The screen was stopped last, so its event comes first.
  EXPECT_EQ(model.desktop_capture_events(),
            (std::vector<DesktopCaptureEvent>{
                {"Screen stopped", "Screen/window context is off", "neutral"},
                {"Audio stopped", "Microphone capture is off", "neutral"}}));
}

TEST(LauncherVoiceState, RunStatusIsSetOnlyForKnownServices) {
  LauncherViewModel model = fixture();
  // Reporting a status for "grok" also enables it, which the fixture had not done. "nobody" is not
  // a known service and leaves no trace in either map. The later false for "grok" overwrites its
  // status but does not disable it again.
  model.set_chat_service_run_status_for_visual_capture("grok", true);
  model.set_chat_service_run_status_for_visual_capture("nobody", false);
  model.set_chat_service_run_status_for_visual_capture("chatgpt", false);
  model.set_chat_service_run_status_for_visual_capture("grok", false);
  EXPECT_EQ(model.chat_service_run_status,
            (std::map<std::string, bool>{{"chatgpt", false}, {"grok", false}}));
  EXPECT_EQ(model.enabled_chat_services,
            (std::map<std::string, bool>{{"chatgpt", true}, {"claude", true}, {"grok", true}}));
}

TEST(LauncherVoiceState, TheCaptureResetRestoresTheStartingPoint) {
  const LauncherViewModel start = fixture();
  LauncherViewModel model = fixture();
  // Comes before the completion list and the panel are opened, because changing the mode closes
  // both and would undo those steps.
  model.set_launcher_mode(LauncherMode::WebChat);
  model.update_prompt_autocomplete_at("@cl", 3);
  model.toggle_panel(LauncherPanel::Services);
  // Both offered lists are shortened, here the agents and below the chat services, yet the reset
  // treats them differently: it refills the services and leaves the agents short.
  model.agents.pop_back();
  model.set_agent_count("claude-code", 3);
  model.chat_services.pop_back();
  model.set_chat_service_run_status_for_visual_capture("chatgpt", true);
  model.select_repo("dotfiles");
  model.select_browser_profile("research");
  model.select_manager_model(model.manager_models[2].model);
  // From here fields are written directly, with values unlike the starting ones, for example 5
  // minutes where the fixture has 60. A field left at its starting value would pass whether the
  // reset touched it or not.
  model.timeout_minutes = 5;
  model.split_mode = SplitMode::Auto;
  model.working_copy_mode = WorkingCopyMode::InPlace;
  model.record_session = false;
  model.notify_only = true;
  model.web_search = true;
  model.network_access = false;
  model.containers = true;
  model.chat_timeout_minutes = 30;
  model.results_mode = ChatResultsMode::SideBySide;
  model.deep_research = true;
  model.think_harder = false;
  model.stream_answers = false;
  model.show_results_row = true;
  model.submission_error = "failed";
  model.submission_notice = "notice";
  model.notice_tone = "failed";
  model.submission_in_progress = true;
  model.submission_retryable = true;
  model.submit_count = 7;
  model.last_submitted_prompt = "earlier";
  model.voice_mode = VoiceMode::AlwaysOnLeader;
  model.audio_status = AudioStatus::Failed;
  model.screen_context_mode = ScreenContextMode::MetadataOnly;
  model.screen_context_detail = "window";
  model.push_desktop_capture_event("t", "m", "neutral");
  model.upsert_desktop_capture_artifact({"a", "a", "k", std::nullopt, false});

  model.reset_visual_capture_state();

  // Begins as an untouched model and then takes over the changes that must survive the reset, so
  // these lines are the list of what the reset leaves alone.
  LauncherViewModel expected = start;
  expected.agents.pop_back();  // the offered agents stay as they were
  expected.submission_retryable = true;
  expected.submit_count = 7;
  expected.last_submitted_prompt = "earlier";
  expected.voice_mode = VoiceMode::AlwaysOnLeader;
  // Compare field by field: the record holds no equality of its own.
  EXPECT_EQ(model.launcher_mode, expected.launcher_mode);
  EXPECT_EQ(model.prompt, "");
  EXPECT_FALSE(model.autocomplete);
  EXPECT_TRUE(model.panel_stack.empty());
  EXPECT_EQ(model.panel_highlight, 0u);
  EXPECT_EQ(model.agents, expected.agents);
  EXPECT_EQ(model.agent_selection, expected.agent_selection);
  EXPECT_EQ(model.chat_services, expected.chat_services);
  EXPECT_EQ(model.enabled_chat_services, expected.enabled_chat_services);
  EXPECT_TRUE(model.chat_service_run_status.empty());
  EXPECT_EQ(model.selected_repository, expected.selected_repository);
  EXPECT_EQ(model.selected_branch, expected.selected_branch);
  EXPECT_EQ(model.selected_browser_profile, expected.selected_browser_profile);
  EXPECT_EQ(model.selected_manager_model, expected.selected_manager_model);
  EXPECT_EQ(model.selected_voice_backend, expected.selected_voice_backend);
  // The option values are compared through the rows their panels give, not one by one. A new
  // option is covered here only if it shows up in a row.
  EXPECT_EQ(model.panel_rows_for(LauncherPanel::TaskOptions),
            expected.panel_rows_for(LauncherPanel::TaskOptions));
  EXPECT_EQ(model.panel_rows_for(LauncherPanel::ChatOptions),
            expected.panel_rows_for(LauncherPanel::ChatOptions));
  EXPECT_EQ(model.panel_rows_for(LauncherPanel::Services),
            expected.panel_rows_for(LauncherPanel::Services));
  EXPECT_FALSE(model.submission_error);
  EXPECT_FALSE(model.submission_notice);
  EXPECT_EQ(model.notice_tone, "success");
  EXPECT_FALSE(model.submission_in_progress);
  EXPECT_TRUE(model.submission_retryable);
  EXPECT_EQ(model.submit_count, 7u);
  EXPECT_EQ(model.last_submitted_prompt, "earlier");
  // The mode survives while the status just below goes back to Idle, so after a reset the two need
  // not match.
  EXPECT_EQ(model.voice_mode, VoiceMode::AlwaysOnLeader);
  EXPECT_EQ(model.audio_status, AudioStatus::Idle);
  EXPECT_EQ(model.screen_context_mode, ScreenContextMode::Off);
  EXPECT_EQ(model.screen_context_detail, "");
  // The reset records no event of its own; both capture lists end up empty.
  EXPECT_TRUE(model.capture_events.empty());
  EXPECT_TRUE(model.capture_artifacts.empty());
}

}  // namespace
}  // namespace qv_background::view_model
