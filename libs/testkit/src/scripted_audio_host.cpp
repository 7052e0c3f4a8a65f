/*
 * Plays the part of an audio system under a test's control: devices are added, unplugged or made
 * to fail, and samples and errors are pushed into the streams built on them. A device handle
 * shares its Device with the host, so it outlives removal and then reports the device as
 * unplugged. The host holds streams weakly, and their ScriptedStream keeps them alive. mutex_
 * guards the host's lists and each stream's call_mutex its handlers; the host's lock is released
 * before a handler runs, so a handler may call the host.
 */
#include "qv_testkit/scripted_audio_host.hpp"

#include <algorithm>
#include <atomic>

#include "qv_base/try.hpp"

namespace qv_testkit {

// Shared by the host's list and the handles. `removed` and `spec` are read under the host's
// mutex_; `id` stays as it was created and is read without it.
struct ScriptedAudioHost::Device {
  ScriptedDeviceSpec spec;
  qv_platform::audio::AudioObjectId id;
  bool removed = false;
};

// A stream's handlers, called under `call_mutex`, which closing takes too:
// once closed, no handler runs again.
struct ScriptedAudioHost::Stream {
  qv_platform::audio::AudioObjectId device;
  qv_platform::audio::InputDataCallback data;
  qv_platform::audio::StreamErrorCallback on_error;
  std::mutex call_mutex;
  // Both flags are atomic because the host also reads them while it looks through its streams,
  // when it holds mutex_ but not `call_mutex`.
  std::atomic<bool> playing = false;
  std::atomic<bool> closed = false;
};

class ScriptedStream final : public qv_platform::audio::InputStream {
 public:
  ScriptedStream(std::shared_ptr<ScriptedAudioHost::Stream> stream,
                 std::optional<std::string> start_error)
      : stream_(std::move(stream)), start_error_(std::move(start_error)) {}
  // Two copies would share one stream, and the first to be destroyed would close it for the other.
  ScriptedStream(const ScriptedStream&) = delete;
  ScriptedStream& operator=(const ScriptedStream&) = delete;
  ~ScriptedStream() override { close(); }

  qv_platform::audio::AudioResult<void> play() override {
    // Fixed when the stream was built, so each play() fails the same way and the stream never
    // starts.
    if (start_error_)
      return std::unexpected(qv_platform::audio::AudioError{*start_error_});
    const std::lock_guard lock(stream_->call_mutex);
    if (stream_->closed)
      return std::unexpected(qv_platform::audio::AudioError{"the stream has been closed"});
    stream_->playing = true;
    return {};
  }

  void close() override {
    // Waits for a handler in progress to return. A handler must therefore not close its own
    // stream: the mutex is not recursive.
    const std::lock_guard lock(stream_->call_mutex);
    stream_->closed = true;
    stream_->playing = false;
  }

 private:
  std::shared_ptr<ScriptedAudioHost::Stream> stream_;
  std::optional<std::string> start_error_;
};

// Asks the host's shared state anew for each answer, so a handle obtained earlier sees a later
// unplugging. It holds the host by reference, so the host must outlive its handles.
class ScriptedDevice final : public qv_platform::audio::AudioDevice {
 public:
  ScriptedDevice(ScriptedAudioHost& host, std::shared_ptr<ScriptedAudioHost::Device> device)
      : host_(host), device_(std::move(device)) {}

  [[nodiscard]] qv_platform::audio::AudioObjectId object_id() const override { return device_->id; }

  [[nodiscard]] qv_platform::audio::AudioResult<std::string> uid() const override {
    return field(&ScriptedDeviceSpec::uid, "UID");
  }
  [[nodiscard]] qv_platform::audio::AudioResult<std::string> name() const override {
    return field(&ScriptedDeviceSpec::name, "name");
  }

  [[nodiscard]] qv_platform::audio::AudioResult<std::vector<qv_platform::audio::StreamConfig>>
  supported_input_configs() const override {
    const ScriptedDeviceSpec spec = QV_TRY(present_spec());
    // A device without input answers with an empty list, while an unplugged one is an error.
    if (!spec.input)
      return std::vector<qv_platform::audio::StreamConfig>{};
    return std::vector<qv_platform::audio::StreamConfig>{spec.config};
  }

  [[nodiscard]] qv_platform::audio::AudioResult<qv_platform::audio::StreamConfig>
  default_input_config() const override {
    const ScriptedDeviceSpec spec = QV_TRY(present_spec());
    // Fails this question alone; supported_input_configs() still lists the configuration.
    if (spec.config_error)
      return std::unexpected(qv_platform::audio::AudioError{*spec.config_error});
    return spec.config;
  }

  [[nodiscard]] std::string description() const override {
    return "scripted device " + std::to_string(device_->id.value);
  }

  [[nodiscard]] qv_platform::audio::AudioResult<std::unique_ptr<qv_platform::audio::InputStream>>
  build_input_stream(const qv_platform::audio::StreamConfig& config,
                     qv_platform::audio::InputDataCallback data,
                     qv_platform::audio::StreamErrorCallback on_error) override {
    // Checked in order: unplugged, scripted build error, then a handler of the wrong sample
    // format. None of these leaves a trace in the host's lists.
    const ScriptedDeviceSpec spec = QV_TRY(present_spec());
    if (spec.build_error)
      return std::unexpected(qv_platform::audio::AudioError{*spec.build_error});
    if (format_of(data) != config.sample_format) {
      return std::unexpected(qv_platform::audio::AudioError{
          "a handler of " + sample_format_name(format_of(data)) +
          " samples cannot take a stream of " + sample_format_name(config.sample_format)});
    }
    auto stream = std::make_shared<ScriptedAudioHost::Stream>();
    stream->device = device_->id;
    stream->data = std::move(data);
    stream->on_error = std::move(on_error);
    {
      const std::lock_guard lock(host_.mutex_);
      // The lists grow only on success, under one lock, so built_configs() keeps the order in
      // which streams were built.
      host_.streams_.push_back(stream);
      host_.built_configs_.push_back(config);
    }
    return std::make_unique<ScriptedStream>(std::move(stream), spec.start_error);
  }

 private:
  // Returns a copy, so callers use the spec without the lock. description() is called with the
  // lock held, which works because it reads only the id.
  [[nodiscard]] qv_platform::audio::AudioResult<ScriptedDeviceSpec> present_spec() const {
    const std::lock_guard lock(host_.mutex_);
    if (device_->removed)
      return std::unexpected(qv_platform::audio::AudioError{description() + " has been unplugged"});
    return device_->spec;
  }

  // The member pointer lets uid() and name() share one path. An unset field becomes an error such
  // as "the name of scripted device 3 cannot be read".
  [[nodiscard]] qv_platform::audio::AudioResult<std::string> field(
      std::optional<std::string> ScriptedDeviceSpec::*member, std::string_view what) const {
    const ScriptedDeviceSpec spec = QV_TRY(present_spec());
    if (!(spec.*member))
      return std::unexpected(qv_platform::audio::AudioError{"the " + std::string(what) + " of " +
                                                            description() + " cannot be read"});
    return *(spec.*member);
  }

  ScriptedAudioHost& host_;
  std::shared_ptr<ScriptedAudioHost::Device> device_;
};

qv_platform::audio::AudioResult<std::vector<std::shared_ptr<qv_platform::audio::AudioDevice>>>
ScriptedAudioHost::devices() {
  const std::lock_guard lock(mutex_);
  if (enumeration_error_)
    return std::unexpected(qv_platform::audio::AudioError{*enumeration_error_});
  std::vector<std::shared_ptr<qv_platform::audio::AudioDevice>> handles;
  for (const auto& device : devices_)
    handles.push_back(std::make_shared<ScriptedDevice>(*this, device));
  return handles;
}

qv_platform::audio::AudioResult<std::shared_ptr<qv_platform::audio::AudioDevice>>
ScriptedAudioHost::default_input_device() {
  const std::lock_guard lock(mutex_);
  // A default whose device has been removed matches nothing, and so gives the same error as no
  // default at all.
  const auto found = std::ranges::find_if(
      devices_, [&](const auto& device) { return default_ && device->id == *default_; });
  if (found == devices_.end())
    return std::unexpected(qv_platform::audio::AudioError{"no default input device"});
  return std::make_shared<ScriptedDevice>(*this, *found);
}

qv_platform::audio::AudioObjectId ScriptedAudioHost::add_device(
    ScriptedDeviceSpec spec, std::optional<std::size_t> position) {
  const std::lock_guard lock(mutex_);
  // Each device takes the next id, so one plugged in again is a new device to which old handles do
  // not apply.
  auto device = std::make_shared<Device>(
      Device{std::move(spec), qv_platform::audio::AudioObjectId{next_id_++}});
  // No position appends, and one past the end is cut back: 9 in a list of 2 becomes 2.
  const std::size_t at = std::min(position.value_or(devices_.size()), devices_.size());
  devices_.insert(devices_.begin() + static_cast<std::ptrdiff_t>(at), device);
  return device->id;
}

void ScriptedAudioHost::remove_device(qv_platform::audio::AudioObjectId id) {
  const std::lock_guard lock(mutex_);
  std::erase_if(devices_, [&](const auto& device) {
    if (device->id != id)
      return false;
    // Erasing drops only the host's reference, so the mark is what tells existing handles. Streams
    // already open are left alone and can still be reached by the device's id, for example to
    // report the loss. An unknown id changes nothing.
    device->removed = true;
    return true;
  });
}

void ScriptedAudioHost::set_default(std::optional<qv_platform::audio::AudioObjectId> id) {
  const std::lock_guard lock(mutex_);
  // The id is not checked against the list, so a default may be set before or after its device
  // goes.
  default_ = id;
}

void ScriptedAudioHost::fail_enumeration(std::optional<std::string> message) {
  const std::lock_guard lock(mutex_);
  // Stays in force until an empty message clears it, and affects devices() only.
  enumeration_error_ = std::move(message);
}

// Finds a playing stream under mutex_, then calls it under its own call_mutex. False means that no
// stream was playing or that `call` itself said no.
bool ScriptedAudioHost::call_playing_stream(qv_platform::audio::AudioObjectId device,
                                            const std::function<bool(Stream&)>& call) {
  std::shared_ptr<Stream> stream;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& weak : streams_) {
      auto candidate = weak.lock();
      // The search runs on to the end, so of several playing streams the one built last is chosen.
      if (candidate && candidate->device == device && candidate->playing)
        stream = std::move(candidate);
    }
  }
  if (!stream)
    return false;
  const std::lock_guard lock(stream->call_mutex);
  // Asked again because the stream may have been closed between the two locks.
  return stream->playing && !stream->closed && call(*stream);
}

bool ScriptedAudioHost::deliver(qv_platform::audio::AudioObjectId device,
                                const qv_platform::audio::InputSamples& samples) {
  return call_playing_stream(device, [&](Stream& stream) {
    // Samples of another format are refused without calling the handler. The check also keeps
    // std::get below from throwing, which relies on both variants listing their formats in the
    // same order.
    if (stream.data.index() != samples.index())
      return false;
    std::visit(
        [&](const auto& handler) {
          using Stored =
              typename qv_platform::audio::StorageTakenBy<std::decay_t<decltype(handler)>>::type;
          handler(std::get<std::span<const Stored>>(samples));
        },
        stream.data);
    return true;
  });
}

bool ScriptedAudioHost::report_error(qv_platform::audio::AudioObjectId device,
                                     const qv_platform::audio::AudioError& error) {
  return call_playing_stream(device, [&](Stream& stream) {
    // A stream without an error handler still counts as reached. Reporting an error does not stop
    // the stream.
    if (stream.on_error)
      stream.on_error(error);
    return true;
  });
}

std::size_t ScriptedAudioHost::open_streams() const {
  const std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(streams_, [](const auto& weak) {
    const auto stream = weak.lock();
    // Counts streams that were built but never played. Entries whose stream is gone stay in the
    // list and are skipped.
    return stream && !stream->closed;
  }));
}

std::vector<qv_platform::audio::StreamConfig> ScriptedAudioHost::built_configs() const {
  const std::lock_guard lock(mutex_);
  return built_configs_;
}

}  // namespace qv_testkit
