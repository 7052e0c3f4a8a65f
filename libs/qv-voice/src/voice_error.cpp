/*
 * Builds the errors of the voice library and renders them as text. A factory pairs a kind with a
 * message, or in the case of io with a wrapped IoError. The display and debug forms look the kind
 * up in one table, then take the payload from io_error_ when it is set and from message_
 * otherwise.
 */
#include "qv_voice/voice_error.hpp"

#include <array>
#include <ostream>

#include "qv_base/debug_form.hpp"
#include "qv_base/quoted.hpp"

namespace qv_voice {
namespace {

struct KindText {
  std::string_view name;
  std::string_view display_prefix;
};

// Indexed by VoiceErrorKind.
constexpr std::array<KindText, 6> kKindTexts{{
    {"Recording", "Audio recording error: "},
    {"Transcription", "Transcription error: "},
    {"Model", "Model error: "},
    {"Config", "Configuration error: "},
    {"Serialization", "Serialization error: "},
    {"Io", "IO error: "},
}};

// The enumerator's value is used as the index without a check, so a new kind needs its row at the
// same position in the table.
const KindText& texts_of(VoiceErrorKind kind) {
  return kKindTexts[static_cast<std::size_t>(kind)];
}

}  // namespace

VoiceError VoiceError::recording(std::string message) {
  return {VoiceErrorKind::Recording, std::move(message)};
}
VoiceError VoiceError::transcription(std::string message) {
  return {VoiceErrorKind::Transcription, std::move(message)};
}
VoiceError VoiceError::model(std::string message) {
  return {VoiceErrorKind::Model, std::move(message)};
}
VoiceError VoiceError::config(std::string message) {
  return {VoiceErrorKind::Config, std::move(message)};
}
VoiceError VoiceError::serialization(std::string message) {
  return {VoiceErrorKind::Serialization, std::move(message)};
}
// The message stays empty, since the renderings prefer io_error_ once it is set.
VoiceError VoiceError::io(qv_base::IoError error) {
  return {VoiceErrorKind::Io, {}, std::move(error)};
}

std::string VoiceError::display() const {
  // For example, config("bad rate") reads "Configuration error: bad rate".
  std::string text(texts_of(kind_).display_prefix);
  text += io_error_ ? io_error_->to_string() : message_;
  return text;
}

std::string VoiceError::debug() const {
  const std::string payload =
      io_error_ ? qv_base::io_error_debug(*io_error_) : qv_base::quoted(message_);
  return qv_base::debug_tuple(texts_of(kind_).name, payload);
}

std::string VoiceError::debug_alternate() const {
  const std::string payload =
      io_error_ ? qv_base::io_error_debug_alternate(*io_error_) : qv_base::quoted(message_);
  return qv_base::debug_tuple_alternate(texts_of(kind_).name, payload);
}

std::ostream& operator<<(std::ostream& out, const VoiceError& error) {
  return out << error.display();
}

}  // namespace qv_voice
