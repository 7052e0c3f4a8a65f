#pragma once
// The one error type of voice input: device selection, recording,
// voice-activity detection and WAV handling all fail with a VoiceError whose
// payload is a finished, human-readable message (or, for `Io`, the
// operating-system error itself).

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "qv_base/io_error.hpp"

namespace qv_voice {

// The alternatives, in their fixed order.
enum class VoiceErrorKind : std::uint8_t {
  Recording,
  Transcription,
  Model,
  Config,
  Serialization,
  Io,
};

class VoiceError {
 public:
  // Device resolution, streams, chunks refused by the detector, WAV bytes.
  [[nodiscard]] static VoiceError recording(std::string message);
  [[nodiscard]] static VoiceError transcription(std::string message);
  [[nodiscard]] static VoiceError model(std::string message);
  // Unparsable device selections and invalid detector settings.
  [[nodiscard]] static VoiceError config(std::string message);
  [[nodiscard]] static VoiceError serialization(std::string message);
  [[nodiscard]] static VoiceError io(qv_base::IoError error);

  [[nodiscard]] VoiceErrorKind kind() const noexcept { return kind_; }
  // The message of every kind but `Io`, whose message is empty.
  [[nodiscard]] const std::string& message() const noexcept { return message_; }

  // "Audio recording error: <message>", ..., "IO error: <the I/O error's text>".
  [[nodiscard]] std::string display() const;
  // `Recording("No input device available")`: the kind name and the payload
  // in its quoted debug form; `Io(Os { code: 2, message: "..." })`.
  [[nodiscard]] std::string debug() const;
  // The same laid out over several lines, the payload on its own indented line.
  [[nodiscard]] std::string debug_alternate() const;
  // The error that caused this one: the wrapped I/O error of `Io`, null for
  // every other kind.
  [[nodiscard]] const qv_base::IoError* source() const noexcept {
    return io_error_ ? &*io_error_ : nullptr;
  }

  friend bool operator==(const VoiceError&, const VoiceError&) = default;

 private:
  VoiceError(VoiceErrorKind kind, std::string message,
             std::optional<qv_base::IoError> io_error = std::nullopt)
      : kind_(kind), message_(std::move(message)), io_error_(std::move(io_error)) {}

  VoiceErrorKind kind_;
  std::string message_;
  std::optional<qv_base::IoError> io_error_;
};

// Writes the display text.
std::ostream& operator<<(std::ostream& out, const VoiceError& error);

template <class T>
using VoiceResult = std::expected<T, VoiceError>;

}  // namespace qv_voice
