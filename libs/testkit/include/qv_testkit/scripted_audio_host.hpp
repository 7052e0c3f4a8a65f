#pragma once
// An audio host for unit tests: the test lists the devices, injects
// failures, and delivers samples itself, on whichever thread it likes, into
// the stream that plays on a device. Nothing is delivered otherwise, so a
// recording sees exactly the deliveries the test makes, in order.
//
//   qv_testkit::ScriptedAudioHost host;
//   const auto mic = host.add_device({.uid = "mic", .name = "Mic",
//                                     .config = {1, 16000, SampleFormat::I16}});
//   host.set_default(mic);
//   ... code under test builds and plays a stream on it ...
//   host.deliver(mic, std::span<const std::int16_t>(samples));

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv_platform/audio/audio_host.hpp"

namespace qv_testkit {

struct ScriptedDeviceSpec {
  std::optional<std::string> uid = std::nullopt;  // nothing: the query fails
  std::optional<std::string> name = std::nullopt;
  bool input = true;  // false: no input configurations
  qv_platform::audio::StreamConfig config = {};
  std::optional<std::string> config_error = std::nullopt;  // reading the default configuration
  std::optional<std::string> build_error = std::nullopt;
  std::optional<std::string> start_error = std::nullopt;
};

class ScriptedAudioHost final : public qv_platform::audio::AudioHost {
 public:
  explicit ScriptedAudioHost(std::string name = "scripted") : name_(std::move(name)) {}

  [[nodiscard]] std::string_view name() const override { return name_; }
  [[nodiscard]] qv_platform::audio::AudioResult<
      std::vector<std::shared_ptr<qv_platform::audio::AudioDevice>>>
  devices() override;
  [[nodiscard]] qv_platform::audio::AudioResult<std::shared_ptr<qv_platform::audio::AudioDevice>>
  default_input_device() override;

  // Adds a device at `position` in the list (at the end by default) under a
  // new object id, which it returns; ids count up from 1.
  qv_platform::audio::AudioObjectId add_device(ScriptedDeviceSpec spec,
                                               std::optional<std::size_t> position = std::nullopt);
  // Takes the device out of the list; handles to it fail from then on.
  void remove_device(qv_platform::audio::AudioObjectId id);
  // The default input device; nothing makes that query fail.
  void set_default(std::optional<qv_platform::audio::AudioObjectId> id);
  // A message makes enumeration fail with it; nothing lets it succeed again.
  void fail_enumeration(std::optional<std::string> message);

  // Hands `samples` to the handler of the stream playing on `device` and
  // returns once it has run: false, without calling anything, when no stream
  // plays there or its handler takes another format.
  bool deliver(qv_platform::audio::AudioObjectId device,
               const qv_platform::audio::InputSamples& samples);
  // Calls the error handler of the stream playing on `device`; false when none plays.
  bool report_error(qv_platform::audio::AudioObjectId device,
                    const qv_platform::audio::AudioError& error);
  // Streams built on any device and not yet closed.
  [[nodiscard]] std::size_t open_streams() const;
  // The configurations streams were built with, oldest first.
  [[nodiscard]] std::vector<qv_platform::audio::StreamConfig> built_configs() const;

  struct Stream;
  struct Device;

 private:
  friend class ScriptedDevice;
  friend class ScriptedStream;

  // Runs `call` on the stream playing on `device`, under the stream's call
  // lock; false when none plays or `call` declines.
  bool call_playing_stream(qv_platform::audio::AudioObjectId device,
                           const std::function<bool(Stream&)>& call);

  std::string name_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Device>> devices_;
  std::optional<qv_platform::audio::AudioObjectId> default_;
  std::optional<std::string> enumeration_error_;
  std::uint32_t next_id_ = 1;
  std::vector<std::weak_ptr<Stream>> streams_;
  std::vector<qv_platform::audio::StreamConfig> built_configs_;
};

}  // namespace qv_testkit
