#pragma once
// Which microphone to record from, as the voice settings spell it, and the
// input device of the audio-input layer that a selection stands for.
//
//   auto selection = QV_TRY(AudioDeviceSelection::from_str("name:USB Microphone"));
//   auto device = QV_TRY(selected_input_device(selection, *host));
//
// Devices are told apart by identifier or name. The identifier is the host's
// name, a colon and the device's UID ("replay:usb-mic"); for a device whose
// UID cannot be read it is "qv-audio-input-<n>", and its unreadable name is
// "Unnamed input device <n>", where n counts the input-capable devices before
// it in the host's list (so it changes when one is added before it).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qv_platform/audio/audio_host.hpp"
#include "qv_voice/voice_error.hpp"

namespace qv_voice::capture {

class AudioDeviceSelection {
 public:
  enum class Kind : std::uint8_t { Default, Id, Name };

  // The system's current default input device.
  AudioDeviceSelection() = default;
  // The input device whose identifier, or name, is `text` byte for byte.
  [[nodiscard]] static AudioDeviceSelection id(std::string text) {
    return {Kind::Id, std::move(text)};
  }
  [[nodiscard]] static AudioDeviceSelection name(std::string text) {
    return {Kind::Name, std::move(text)};
  }

  // "default" in any ASCII case with blanks around it; "id:<identifier>" or
  // "name:<name>", the prefix case-sensitive at the very start and the rest
  // kept exactly as written. Fails with Config:
  //  - "audio device selection must be one of: default, id:<device-id>,
  //    name:<device-name>" for blanks only;
  //  - "audio device selection id:<device-id> must include a non-empty device
  //    id" (and the same for name:) when only blanks follow the prefix;
  //  - "unsupported audio device selection \"<text>\"; expected default,
  //    id:<device-id>, or name:<device-name>" for anything else.
  [[nodiscard]] static VoiceResult<AudioDeviceSelection> from_str(std::string_view text);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The identifier or name; empty for Default.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }

  // `Default`, `Id("…")` or `Name("…")`, the text in its quoted form.
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const AudioDeviceSelection&, const AudioDeviceSelection&) = default;

 private:
  AudioDeviceSelection(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_ = Kind::Default;
  std::string text_;
};

// The identifier of the input-capable device at position `input_position`.
[[nodiscard]] std::string device_identifier(std::string_view host_name,
                                            const qv_platform::audio::AudioDevice& device,
                                            std::size_t input_position);
// The name of the input-capable device at position `input_position`.
[[nodiscard]] std::string device_display_name(const qv_platform::audio::AudioDevice& device,
                                              std::size_t input_position);

// The device to record from, enumerated afresh on every call. The default
// device is taken as the host gives it. Fails with Recording "No input device
// available", "failed to enumerate input devices: <the host's text>" or
// "input device selection is no longer available: Id(\"…\")".
[[nodiscard]] VoiceResult<std::shared_ptr<qv_platform::audio::AudioDevice>> selected_input_device(
    const AudioDeviceSelection& selection, qv_platform::audio::AudioHost& host);

}  // namespace qv_voice::capture
