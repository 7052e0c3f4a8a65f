#pragma once
// What the launcher shows of voice input and desktop capture.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv_background::view_model {

enum class VoiceMode : std::uint8_t {
  AudioOff,
  PushToTalk,
  HoldToTalk,
  CallActive,
  AlwaysOnLeader
};

// "Audio off", "Push-to-talk", "Hold-to-talk", "Call active", "Always-on leader".
[[nodiscard]] std::string_view label(VoiceMode mode);

enum class AudioStatus : std::uint8_t {
  Idle,
  Listening,
  Transcribing,
  Sending,
  Sent,
  Cancelled,
  Failed,
};

// "Idle", "Listening", ... as the window shows them.
[[nodiscard]] std::string_view label(AudioStatus status);
// "neutral", "warning", "success" or "error".
[[nodiscard]] std::string_view tone(AudioStatus status);

enum class ScreenContextMode : std::uint8_t { Off, MetadataOnly, ScreenshotOcr, VisionSummary };

// "Screen off", "Metadata only", "Screenshot/OCR", "Vision summary".
[[nodiscard]] std::string_view label(ScreenContextMode mode);

struct DesktopCaptureEvent {
  std::string title;
  std::string message;
  std::string tone;  // "success", "neutral", "warning" or "error"

  friend bool operator==(const DesktopCaptureEvent&, const DesktopCaptureEvent&) = default;
};

struct DesktopCaptureArtifact {
  std::string id;  // unique within the list
  std::string title;
  std::string kind_label;
  std::optional<std::filesystem::path> path;
  bool retained = false;  // a retained artifact cannot be deleted

  friend bool operator==(const DesktopCaptureArtifact&, const DesktopCaptureArtifact&) = default;
};

// An artifact as the window lists it.
struct DesktopCaptureArtifactEntry {
  std::string id;
  std::string title;
  std::string kind_label;
  std::string_view policy;  // "retained by policy" or "delete allowed"
  bool deletable = true;    // not retained

  friend bool operator==(const DesktopCaptureArtifactEntry&,
                         const DesktopCaptureArtifactEntry&) = default;
};

}  // namespace qv_background::view_model
