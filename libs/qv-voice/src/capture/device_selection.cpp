/*
 * Parses a device setting into a selection and resolves that selection to an audio device of the
 * host. Parsing accepts the default word or a prefixed id or name and reports anything else as a
 * Config error, while lookup failures are Recording errors. Lookup walks the host's devices in
 * order, builds an identifier or display name for each input-capable one, and returns the first
 * whose label equals the stored text.
 */
#include "qv_voice/capture/device_selection.hpp"

#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"

namespace qv_voice::capture {
namespace {

namespace audio = qv_platform::audio;

constexpr std::string_view kEmptySelection =
    "audio device selection must be one of: default, id:<device-id>, name:<device-name>";

// The selections written as a prefix and the text that follows it.
struct PrefixForm {
  std::string_view prefix;
  AudioDeviceSelection::Kind kind;
  std::string_view empty_message;
};
constexpr PrefixForm kPrefixForms[] = {
    {"id:", AudioDeviceSelection::Kind::Id,
     "audio device selection id:<device-id> must include a non-empty device id"},
    {"name:", AudioDeviceSelection::Kind::Name,
     "audio device selection name:<device-name> must include a non-empty device name"},
};

// A device takes part in selection when it reports an input configuration.
bool is_input_capable(const audio::AudioDevice& device) {
  // A failed query counts as not capable, so such a device is passed over and does not end the
  // lookup.
  const auto configs = device.supported_input_configs();
  return configs && !configs->empty();
}

// The host's name as one lower-case word.
std::string host_word(std::string_view host_name) {
  std::string word;
  for (const char c : host_name) {
    if (!qv_base::is_ascii_white_space(c))
      word += qv_base::ascii_lower(c);
  }
  return word;
}

}  // namespace

VoiceResult<AudioDeviceSelection> AudioDeviceSelection::from_str(std::string_view text) {
  const std::string_view trimmed = qv_base::trim_unicode(text);
  // Trimming and case folding apply to this word alone, so " DEFAULT " selects the default device.
  // The prefixes below are compared as written, against the untrimmed text.
  if (qv_base::to_ascii_lower(trimmed) == "default")
    return AudioDeviceSelection();
  if (trimmed.empty())
    return std::unexpected(VoiceError::config(std::string(kEmptySelection)));

  for (const PrefixForm& form : kPrefixForms) {
    if (!text.starts_with(form.prefix))
      continue;
    const std::string_view rest = text.substr(form.prefix.size());
    // White space alone counts as empty. Any other rest is stored untrimmed, because the lookup
    // compares it exactly: "name:My Mic " looks for a label that ends in a space.
    if (qv_base::trim_unicode(rest).empty())
      return std::unexpected(VoiceError::config(std::string(form.empty_message)));
    return AudioDeviceSelection(form.kind, std::string(rest));
  }
  return std::unexpected(VoiceError::config("unsupported audio device selection " +
                                            qv_base::quoted(text) +
                                            "; expected default, id:<device-id>, or "
                                            "name:<device-name>"));
}

std::string AudioDeviceSelection::debug() const {
  switch (kind_) {
    case Kind::Default:
      return "Default";
    case Kind::Id:
      return "Id(" + qv_base::quoted(text_) + ")";
    case Kind::Name:
      return "Name(" + qv_base::quoted(text_) + ")";
  }
  return {};
}

std::string device_identifier(std::string_view host_name, const audio::AudioDevice& device,
                              std::size_t input_position) {
  const auto uid = device.uid();
  // Without a usable uid the identifier is built from the position, so it can point at another
  // device once the set of input devices changes.
  if (uid && !uid->empty())
    return host_word(host_name) + ":" + *uid;
  return std::string(audio::kAudioLayerName) + "-input-" + std::to_string(input_position);
}

std::string device_display_name(const audio::AudioDevice& device, std::size_t input_position) {
  auto name = device.name();
  if (name)
    return std::move(*name);
  return "Unnamed input device " + std::to_string(input_position);
}

VoiceResult<std::shared_ptr<audio::AudioDevice>> selected_input_device(
    const AudioDeviceSelection& selection, audio::AudioHost& host) {
  using Kind = AudioDeviceSelection::Kind;
  // The host's default device is taken as given, without the input-capable test used below.
  if (selection.kind() == Kind::Default) {
    auto device = host.default_input_device();
    if (!device)
      return std::unexpected(VoiceError::recording("No input device available"));
    return std::move(*device);
  }

  auto devices = host.devices();
  if (!devices) {
    return std::unexpected(
        VoiceError::recording("failed to enumerate input devices: " + devices.error().message));
  }
  // Counts input-capable devices only: if the second of three devices has no input, the third gets
  // position 1. Code that produces positional labels for a later lookup must count the same way.
  std::size_t input_position = 0;
  for (auto& device : *devices) {
    if (!is_input_capable(*device))
      continue;
    const std::string label = selection.kind() == Kind::Id
                                  ? device_identifier(host.name(), *device, input_position)
                                  : device_display_name(*device, input_position);
    // The first match wins, so of two devices with the same name the one earlier in the host's
    // order is chosen.
    if (label == selection.text())
      return std::move(device);
    ++input_position;
  }
  return std::unexpected(
      VoiceError::recording("input device selection is no longer available: " + selection.debug()));
}

}  // namespace qv_voice::capture
