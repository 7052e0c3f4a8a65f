#pragma once
// The audio-input layer: the operations voice input needs of the system's
// audio devices, in the order it uses them.
//
//   auto host = qv_platform::audio::host_of_this_machine();
//   for (const auto& device : QV_TRY(host->devices())) {
//     auto uid = device->uid();                       // each query may fail
//     auto configs = device->supported_input_configs();
//   }
//   auto device = QV_TRY(host->default_input_device());
//   auto config = QV_TRY(device->default_input_config());
//   auto stream = QV_TRY(device->build_input_stream(config, handler, on_error));
//   QV_TRY(stream->play());
//   stream.reset();  // closed: no handler runs any more
//
// On macOS this is Core Audio. Here the host of this machine is the replay
// host (replay_host.hpp), and tests use the scripted host (qv_testkit/scripted_audio_host.hpp).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qv_platform/audio/sample_format.hpp"

namespace qv_platform::audio {

// The layer's name, where a text must name it (the identifiers of devices
// whose UID cannot be read begin with it).
inline constexpr std::string_view kAudioLayerName = "qv-audio";

// A failure of the layer; the text is what messages show after their own prefix.
struct AudioError {
  std::string message;

  friend bool operator==(const AudioError&, const AudioError&) = default;
};

template <class T>
using AudioResult = std::expected<T, AudioError>;

// The platform's number for an audio device.
struct AudioObjectId {
  std::uint32_t value = 0;

  friend bool operator==(const AudioObjectId&, const AudioObjectId&) = default;
};

// How a stream delivers: channels per frame, frames per second, sample
// format; the buffer size is always the device's default.
struct StreamConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 0;
  SampleFormat sample_format = SampleFormat::F32;

  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

// Called on the stream's audio thread when the stream fails after it was
// built; the stream may go on delivering.
using StreamErrorCallback = std::function<void(const AudioError&)>;

// A built input stream. Destroying it closes it: once the destructor (or
// `close`) has returned, neither of its handlers runs again. Never close a
// stream from inside one of its own handlers.
class InputStream {
 public:
  virtual ~InputStream() = default;

  // Starts delivery.
  [[nodiscard]] virtual AudioResult<void> play() = 0;
  // Stops delivery for good; later calls do nothing.
  virtual void close() = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;

  [[nodiscard]] virtual AudioObjectId object_id() const = 0;
  // The persistent unique identifier; fails, or gives an empty text, when it
  // cannot be read.
  [[nodiscard]] virtual AudioResult<std::string> uid() const = 0;
  // The display name; fails when it cannot be read.
  [[nodiscard]] virtual AudioResult<std::string> name() const = 0;
  // The input configurations the device supports; none for a device that
  // only plays sound.
  [[nodiscard]] virtual AudioResult<std::vector<StreamConfig>> supported_input_configs() const = 0;
  [[nodiscard]] virtual AudioResult<StreamConfig> default_input_config() const = 0;
  // A line that names the device in logs.
  [[nodiscard]] virtual std::string description() const = 0;

  // A stream delivering `config`'s format to `data`, which must be the
  // handler of that format; fails for any other handler.
  [[nodiscard]] virtual AudioResult<std::unique_ptr<InputStream>> build_input_stream(
      const StreamConfig& config, InputDataCallback data, StreamErrorCallback on_error) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;

  // One lower-case word, the first part of device identifiers: "replay".
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Every audio device, input-capable or not, in the platform's order.
  [[nodiscard]] virtual AudioResult<std::vector<std::shared_ptr<AudioDevice>>> devices() = 0;
  // The system's default input device.
  [[nodiscard]] virtual AudioResult<std::shared_ptr<AudioDevice>> default_input_device() = 0;
};

// The audio host of this machine, shared by every caller: the replay host of
// the description file named by $QV_AUDIO_REPLAY (read on the first call), or
// a host without devices when the variable is unset or empty. A description
// that cannot be read gives a host whose every query fails with the reason.
[[nodiscard]] std::shared_ptr<AudioHost> host_of_this_machine();

}  // namespace qv_platform::audio
