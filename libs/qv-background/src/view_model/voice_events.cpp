// Voice input's events as the launcher shows them: the voice mode and audio
// status they set, the capture event each one records, a saved recording as
// a deletable artifact, and dictated text appended to the prompt.

#include <array>
#include <variant>

#include "char_walk.hpp"
#include "qv_background/view_model/launcher_view_model.hpp"
#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"

namespace qv_background::view_model {
namespace {

namespace event = audio::audio_entry_event;

enum class ModeChange : std::uint8_t { Keep, AudioOff, AlwaysOnLeader, HoldToTalkWhenOff };

struct StateEffect {
  ModeChange mode;
  AudioStatus status;
  std::string_view title;
  std::string_view message;
  std::string_view tone;
};

// In the order of AudioEntryState.
constexpr std::array<StateEffect, 8> kStateEffects = {{
    {ModeChange::AudioOff, AudioStatus::Idle, "Audio idle", "Microphone capture is off", "neutral"},
    {ModeChange::AlwaysOnLeader, AudioStatus::Listening, "Leader listening",
     "Always-on leader mode is active", "warning"},
    // An always-on capture keeps its mode; only a capture from silence is
    // hold-to-talk.
    {ModeChange::HoldToTalkWhenOff, AudioStatus::Listening, "Audio capture",
     "Microphone is recording", "warning"},
    {ModeChange::Keep, AudioStatus::Transcribing, "Audio processing",
     "Captured audio is being prepared", "warning"},
    {ModeChange::Keep, AudioStatus::Sending, "Audio transmitting", "Voice prompt is being sent",
     "warning"},
    {ModeChange::Keep, AudioStatus::Sent, "Audio sent", "Voice prompt was handed off", "success"},
    {ModeChange::AudioOff, AudioStatus::Cancelled, "Audio cancelled",
     "Microphone capture was cancelled", "neutral"},
    {ModeChange::Keep, AudioStatus::Failed, "Audio failed", "Microphone capture failed", "error"},
}};

constexpr std::size_t kMaxErrorChars = 72;
constexpr std::size_t kShortenedErrorChars = 69;
constexpr std::string_view kEllipsis = "...";

// The error trimmed, and cut with "..." when it is too long for the row.
std::string shortened_error(std::string_view message) {
  const std::string text = qv_base::utf8_lossy(message);
  const std::string_view trimmed = qv_base::trim_unicode(text);
  if (detail::char_count(trimmed) <= kMaxErrorChars)
    return std::string(trimmed);
  return std::string(detail::first_chars(trimmed, kShortenedErrorChars)) + std::string(kEllipsis);
}

// The last component of `path` when it names a file in valid UTF-8, as a
// file name: "." pieces and trailing separators do not count, ".." is none.
std::optional<std::string_view> utf8_file_name(const std::filesystem::path& path) {
  std::string_view rest = path.native();
  std::optional<std::string_view> last;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (!piece.empty() && piece != ".")
      last = piece;
    if (slash == std::string_view::npos)
      break;
    rest.remove_prefix(slash + 1);
  }
  if (!last || *last == ".." || !qv_base::is_valid_utf8(*last))
    return std::nullopt;
  return last;
}

DesktopCaptureArtifact saved_recording(const std::filesystem::path& path) {
  return {.id = "audio:" + qv_base::utf8_lossy(path.native()),
          .title = std::string(utf8_file_name(path).value_or("voice capture")),
          .kind_label = "Saved microphone WAV",
          .path = path,
          .retained = false};
}

}  // namespace

void LauncherViewModel::apply_audio_entry_event(const audio::AudioEntryEvent& entry_event) {
  struct Apply {
    LauncherViewModel& model;

    void operator()(const event::State& state) const {
      const StateEffect& effect = kStateEffects.at(static_cast<std::size_t>(state.state));
      switch (effect.mode) {
        case ModeChange::Keep:
          break;
        case ModeChange::AudioOff:
          model.voice_mode = VoiceMode::AudioOff;
          break;
        case ModeChange::AlwaysOnLeader:
          model.voice_mode = VoiceMode::AlwaysOnLeader;
          break;
        case ModeChange::HoldToTalkWhenOff:
          if (model.voice_mode == VoiceMode::AudioOff)
            model.voice_mode = VoiceMode::HoldToTalk;
          break;
      }
      model.audio_status = effect.status;
      model.push_desktop_capture_event(effect.title, std::string(effect.message), effect.tone);
    }
    void operator()(const event::Error& error) const {
      model.audio_status = AudioStatus::Failed;
      model.push_desktop_capture_event("Audio error", shortened_error(error.message), "error");
    }
    void operator()(const event::SavedWav& saved) const {
      model.upsert_desktop_capture_artifact(saved_recording(saved.path));
      model.push_desktop_capture_event("Artifact retained", "Microphone WAV saved in local cache",
                                       "success");
    }
    void operator()(const event::DictationStarted&) const {}
    void operator()(const event::Transcript& transcript) const {
      model.append_dictation(transcript.text);
    }
  };
  std::visit(Apply{*this}, entry_event);
}

std::string LauncherViewModel::append_dictation(std::string_view transcript) {
  const std::string_view dictated = qv_base::trim_unicode(transcript);
  std::string text(qv_base::trim_unicode_end(prompt));
  if (!text.empty() && !dictated.empty())
    text += ' ';
  text += dictated;
  update_prompt_autocomplete_at(text, text.size());
  // Dictated text is never a mention being typed.
  autocomplete.reset();
  return text;
}

void LauncherViewModel::stop_audio() {
  voice_mode = VoiceMode::AudioOff;
  audio_status = AudioStatus::Idle;
  push_desktop_capture_event("Audio stopped", "Microphone capture is off", "neutral");
}

void LauncherViewModel::stop_screen_context() {
  screen_context_mode = ScreenContextMode::Off;
  screen_context_detail.clear();
  push_desktop_capture_event("Screen stopped", "Screen/window context is off", "neutral");
}

}  // namespace qv_background::view_model
