/*
 * Replays WAV files through the audio host interface as if input devices were delivering them. The
 * host turns each described device into a DeviceState, which the device object shares with the
 * streams it builds, so those streams draw on one queue of files. A stream's play() takes the next
 * file, converts it to the sample type of the handler and starts a thread that hands over buffers
 * on a clock scaled by the replay speed, followed by silence until close(). Files played to their
 * end are noted in a journal shared by the whole host.
 */
#include "qv_platform/audio/replay_host.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "audio/device_samples.hpp"
#include "qv_base/quoted.hpp"

namespace qv_platform::audio {
namespace {

using Steady = std::chrono::steady_clock;

// The played journal of one host, shared by all its streams: streams of
// several devices may finish at once, and their lines must not mix.
class PlayedJournal {
 public:
  explicit PlayedJournal(std::filesystem::path path) : path_(std::move(path)) {}

  // A journal that cannot be written loses the line; the replay goes on.
  void note_played(const std::filesystem::path& file) {
    const std::lock_guard lock(mutex_);
    // Opening the file anew for each line means the temporary's end flushes and closes it, so the
    // line has been handed to the system before the lock is released. Append mode keeps the lines
    // already there.
    std::ofstream(path_, std::ios::app) << file.native() << '\n';
  }

 private:
  std::filesystem::path path_;
  std::mutex mutex_;
};

// What every stream of one device shares: its description and its queue.
struct DeviceState {
  // Set while the host is constructed and only read afterwards, so streams read it without a lock;
  // queue_mutex is there for next_file.
  ReplayDeviceSpec spec;
  AudioObjectId id;
  double speed = 1.0;
  std::shared_ptr<PlayedJournal> played_journal;  // null: none

  std::mutex queue_mutex;
  std::size_t next_file = 0;

  // The next file to replay, or nothing once the queue is used up.
  std::optional<std::filesystem::path> take_next_file() {
    const std::lock_guard lock(queue_mutex);
    if (next_file >= spec.files.size())
      return std::nullopt;
    // Copying the entry and advancing under one lock keeps two streams from getting the same one.
    // The index never goes back, so a file that play() then fails to read is used up too.
    return spec.files[next_file++];
  }
};

// mutex_ guards closing_ and thread_; the handlers run without it held. A handler must not close
// its own stream, because close() joins the thread the handler runs on.
class ReplayStream final : public InputStream {
 public:
  ReplayStream(std::shared_ptr<DeviceState> device, const StreamConfig& config,
               InputDataCallback data, StreamErrorCallback on_error)
      : device_(std::move(device)),
        config_(config),
        data_(std::move(data)),
        on_error_(std::move(on_error)) {}
  // The audio thread holds `this` and a reference into data_, so the object must stay at one
  // address; deleting the copies also rules out moves.
  ReplayStream(const ReplayStream&) = delete;
  ReplayStream& operator=(const ReplayStream&) = delete;
  ~ReplayStream() override { close(); }

  AudioResult<void> play() override {
    {
      // The lock covers just this check, so a close() need not wait while the file is read and
      // converted below.
      const std::lock_guard lock(mutex_);
      if (closing_)
        return std::unexpected(AudioError{"the stream has been closed"});
      // Playing a stream that already runs succeeds without taking another file.
      if (thread_.joinable())
        return {};
    }
    // Checked before the queue is touched, so a start that is meant to fail uses up no file.
    if (device_->spec.fail.start)
      return std::unexpected(AudioError{*device_->spec.fail.start});

    std::optional<detail::WavSamples> file;
    // With the queue used up there is no path, and the stream delivers silence from its first
    // buffer.
    const std::optional<std::filesystem::path> path = device_->take_next_file();
    if (path) {
      auto read = detail::read_wav_samples(*path);
      if (!read)
        return std::unexpected(AudioError{read.error().with_causes()});
      // Nothing here resamples: a 44100 Hz file delivered at 48000 Hz would run about 9% fast. A
      // different channel count is fine, since device_samples maps the channels.
      if (read->sample_rate != config_.sample_rate) {
        return std::unexpected(
            AudioError{"cannot replay " + path->string() + ": it is recorded at " +
                       std::to_string(read->sample_rate) + " Hz and the device runs at " +
                       std::to_string(config_.sample_rate) + " Hz"});
      }
      file = std::move(*read);
    }

    // The handler's own alternative decides T. The reference the thread captures is to the
    // function inside data_, so it stays valid after this visit returns.
    std::visit(
        [&](const auto& data) {
          using T = typename StorageTakenBy<std::decay_t<decltype(data)>>::type;
          std::vector<T> samples =
              file ? detail::device_samples<T>(*file, config_.channels) : std::vector<T>{};
          // close() may have run while the file was being read, so closing_ is checked again; in
          // that case no thread starts, though play() still reports success.
          const std::lock_guard lock(mutex_);
          if (!closing_)
            thread_ = std::thread(
                [this, &data, samples = std::move(samples), path] { run(data, samples, path); });
        },
        data_);
    return {};
  }

  // Moving the thread out under the lock lets a repeated close() find nothing to join. The join
  // itself must come after the lock is released, because the audio thread needs mutex_ to wake and
  // see closing_.
  void close() override {
    std::thread audio_thread;
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
      audio_thread = std::move(thread_);
    }
    wake_.notify_all();
    if (audio_thread.joinable())
      audio_thread.join();
  }

 private:
  // Device time `seconds` after `start`, as wall time at the replay speed.
  [[nodiscard]] Steady::time_point wall_time(Steady::time_point start, double seconds) const {
    // At speed 4, one second of device time is due 0.25 s after the start.
    return start + std::chrono::duration_cast<Steady::duration>(
                       std::chrono::duration<double>(seconds / device_->speed));
  }

  // The stream's audio thread: 10 ms buffers of the file (`file` names it),
  // then of silence, each delivered once its stretch of device time has passed.
  template <class T>
  void run(const std::function<void(std::span<const T>)>& data, const std::vector<T>& samples,
           const std::optional<std::filesystem::path>& file) {
    bool played_noted = !file.has_value();
    const double rate = config_.sample_rate;
    const std::size_t channels = config_.channels == 0 ? 1 : config_.channels;
    // 48000 Hz gives 480 frames. A rate below 100 Hz would give 0, and frames_delivered would then
    // never advance, hence the minimum of 1.
    const std::size_t buffer_frames = std::max<std::size_t>(1, config_.sample_rate / 100);
    // Its size also serves as the sample count of a full buffer, 960 for stereo at 48000 Hz.
    // Silence is not zero in unsigned formats: for 8 bits it is 128.
    const std::vector<T> silence(buffer_frames * channels, detail::device_silence<T>());
    const Steady::time_point start = Steady::now();
    std::optional<Steady::time_point> error_due;
    if (const auto& error = device_->spec.fail.stream_error)
      error_due = wall_time(start, static_cast<double>(error->after_ms) / 1000.0);

    std::uint64_t frames_delivered = 0;
    for (;;) {
      // Due times are counted from `start` rather than from the previous buffer, so a slow handler
      // causes no lasting drift: overdue buffers follow without waiting until the clock is caught
      // up.
      const Steady::time_point buffer_due =
          wall_time(start, static_cast<double>(frames_delivered + buffer_frames) / rate);
      // value_or rather than a test-then-dereference: the optimiser cannot follow the latter and
      // warns that the optional may be read uninitialised.
      const Steady::time_point wake_at =
          std::min(error_due.value_or(Steady::time_point::max()), buffer_due);
      {
        std::unique_lock lock(mutex_);
        // The predicate is tested even when the due time has passed, so a stream that is catching
        // up still stops promptly.
        if (wake_.wait_until(lock, wake_at, [this] { return closing_; }))
          return;
      }
      const Steady::time_point now = Steady::now();
      // Reported once, ahead of a buffer due at the same moment; delivery goes on afterwards.
      if (error_due && now >= *error_due) {
        error_due.reset();
        if (on_error_)
          on_error_(AudioError{device_->spec.fail.stream_error->message});
      }
      // The wake-up was for the error alone, so the buffer's time is still to come.
      if (now < buffer_due)
        continue;
      const std::size_t offset = frames_delivered * channels;
      if (offset < samples.size()) {
        // The file's last buffer may be short and is not padded: 1000 mono frames at 48000 Hz
        // arrive as 480, 480 and 40.
        const std::size_t count = std::min(silence.size(), samples.size() - offset);
        data(std::span<const T>(samples.data() + offset, count));
      } else {
        data(std::span<const T>(silence));
      }
      // A short buffer counts as a full one, so silence begins at the next regular due time and
      // the offset stays past the samples.
      frames_delivered += buffer_frames;
      // Noted only once the handler has returned from the last samples, so a stream closed earlier
      // leaves its file out of the journal. A file without samples is noted after one buffer of
      // silence.
      if (!played_noted && frames_delivered * channels >= samples.size()) {
        if (device_->played_journal)
          device_->played_journal->note_played(*file);
        played_noted = true;
      }
    }
  }

  // Shared ownership lets a stream outlive the device and host it came from.
  std::shared_ptr<DeviceState> device_;
  StreamConfig config_;
  InputDataCallback data_;
  StreamErrorCallback on_error_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool closing_ = false;
  std::thread thread_;
};

class ReplayDevice final : public AudioDevice {
 public:
  explicit ReplayDevice(std::shared_ptr<DeviceState> state) : state_(std::move(state)) {}

  [[nodiscard]] AudioObjectId object_id() const override { return state_->id; }

  [[nodiscard]] AudioResult<std::string> uid() const override {
    if (!state_->spec.uid)
      return std::unexpected(AudioError{"the UID of " + label() + " cannot be read"});
    return *state_->spec.uid;
  }

  [[nodiscard]] AudioResult<std::string> name() const override {
    if (!state_->spec.name)
      return std::unexpected(AudioError{"the name of " + label() + " cannot be read"});
    return *state_->spec.name;
  }

  [[nodiscard]] AudioResult<std::vector<StreamConfig>> supported_input_configs() const override {
    // A device without input has an empty list, which is a success, whereas default_input_config
    // reports an error for it.
    if (!state_->spec.input)
      return std::vector<StreamConfig>{};
    return std::vector<StreamConfig>{state_->spec.config};
  }

  [[nodiscard]] AudioResult<StreamConfig> default_input_config() const override {
    if (state_->spec.fail.config)
      return std::unexpected(AudioError{*state_->spec.fail.config});
    if (!state_->spec.input)
      return std::unexpected(AudioError{label() + " has no input configuration"});
    return state_->spec.config;
  }

  [[nodiscard]] std::string description() const override {
    std::string text = label();
    text += state_->spec.name ? " " + qv_base::quoted(*state_->spec.name) : " (unnamed)";
    if (state_->spec.uid)
      text += " uid " + qv_base::quoted(*state_->spec.uid);
    return text;
  }

  [[nodiscard]] AudioResult<std::unique_ptr<InputStream>> build_input_stream(
      const StreamConfig& config, InputDataCallback data, StreamErrorCallback on_error) override {
    if (state_->spec.fail.build)
      return std::unexpected(AudioError{*state_->spec.fail.build});
    // ReplayStream takes its sample type from the handler alone, so a mismatch with the requested
    // format has to be caught here.
    if (format_of(data) != config.sample_format) {
      return std::unexpected(AudioError{"a handler of " + sample_format_name(format_of(data)) +
                                        " samples cannot take a stream of " +
                                        sample_format_name(config.sample_format)});
    }
    // The stream's thread divides by the rate to find when a buffer is due.
    if (config.sample_rate == 0)
      return std::unexpected(AudioError{"a stream needs a sample rate above 0 Hz"});
    return std::make_unique<ReplayStream>(state_, config, std::move(data), std::move(on_error));
  }

 private:
  [[nodiscard]] std::string label() const {
    return "replay device " + std::to_string(state_->id.value);
  }

  std::shared_ptr<DeviceState> state_;
};

// The host of a description that could not be read: every query fails with why.
class UnreadableHost final : public AudioHost {
 public:
  explicit UnreadableHost(std::string reason) : reason_(std::move(reason)) {}

  [[nodiscard]] std::string_view name() const override { return "replay"; }
  [[nodiscard]] AudioResult<std::vector<std::shared_ptr<AudioDevice>>> devices() override {
    return std::unexpected(AudioError{reason_});
  }
  [[nodiscard]] AudioResult<std::shared_ptr<AudioDevice>> default_input_device() override {
    return std::unexpected(AudioError{reason_});
  }

 private:
  std::string reason_;
};

}  // namespace

ReplayHost::ReplayHost(ReplayDescription description) {
  // One journal object for all devices, so that its mutex covers the whole host; null when the
  // description names none.
  const auto played_journal =
      description.played_journal
          ? std::make_shared<PlayedJournal>(std::move(*description.played_journal))
          : nullptr;
  std::uint32_t next_id = 1;
  for (ReplayDeviceSpec& spec : description.devices) {
    auto state = std::make_shared<DeviceState>();
    state->spec = std::move(spec);
    state->id = AudioObjectId{next_id++};
    state->speed = description.speed;
    state->played_journal = played_journal;
    auto device = std::make_shared<ReplayDevice>(state);
    // The first device marked as default wins, and later ones are merely listed. The copy has to
    // be made before `device` is moved into the list.
    if (state->spec.is_default && !default_device_)
      default_device_ = device;
    devices_.push_back(std::move(device));
  }
}

AudioResult<std::vector<std::shared_ptr<AudioDevice>>> ReplayHost::devices() {
  return devices_;
}

AudioResult<std::shared_ptr<AudioDevice>> ReplayHost::default_input_device() {
  if (!default_device_)
    return std::unexpected(AudioError{"no replay device is marked as the default input"});
  return default_device_;
}

std::shared_ptr<AudioHost> host_of_this_machine() {
  // Initialised once, on the first call, even if several threads arrive together; later changes to
  // the environment variable have no effect.
  static const std::shared_ptr<AudioHost> host = []() -> std::shared_ptr<AudioHost> {
    const char* path = std::getenv("QV_AUDIO_REPLAY");
    // Unset and empty both give a host without devices: its list is empty and its default input
    // query fails.
    if (path == nullptr || *path == '\0')
      return std::make_shared<ReplayHost>(ReplayDescription{});
    auto description = read_replay_description(path);
    // The failure is kept as a host, so callers learn the reason from their first query.
    if (!description)
      return std::make_shared<UnreadableHost>(description.error().with_causes());
    return std::make_shared<ReplayHost>(std::move(*description));
  }();
  return host;
}

}  // namespace qv_platform::audio
