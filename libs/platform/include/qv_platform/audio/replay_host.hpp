#pragma once
// The audio host of this machine: input devices that replay WAV files.
//
// A JSON description file lists the devices (paths are relative to the
// file's directory; absent keys keep the defaults shown):
//
//   {
//     "speed": 1.0,                  // 4.0 replays four times faster than real time
//     "played_journal": "played.log",  // absent: none is written
//     "devices": [{
//       "uid": "usb-mic",            // absent or null: the UID cannot be read
//       "name": "USB Microphone",    // absent or null: the name cannot be read
//       "input": true,               // false: a device without input configurations
//       "default": false,            // the first default device is the default input
//       "channels": 1, "sample_rate": 48000, "sample_format": "f32",  // or "dsdu16", ...
//       "fail": {"config": "...", "build": "...", "start": "...",
//                "stream_error": {"after_ms": 20, "message": "..."}},
//       "files": ["speech.wav"]
//     }]
//   }
//
// Each stream that starts takes the device's next file (a 16-bit or 8-bit
// integer, or 32-bit float, WAV file at the device's rate), converts it to
// the device's format and channels, and delivers it from a thread of its own
// in buffers of 10 ms, paced by the speed factor; then silence until it is
// closed. A stream that finds no file left delivers silence only. Once a
// stream has handed the last sample of its file to its data handler, it
// appends the file's path and a newline to the played journal: a test that
// drives a whole program learns that the recording now holds the file. The
// failures are injected: "config" into reading the default configuration, "build" and
// "start" into those steps, and "stream_error" reported to the stream's error
// handler once, `after_ms` of device time after it started.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_platform/audio/audio_host.hpp"

namespace qv_platform::audio {

struct ReplayStreamError {
  std::uint64_t after_ms = 0;
  std::string message;
};

struct ReplayFailures {
  std::optional<std::string> config;
  std::optional<std::string> build;
  std::optional<std::string> start;
  std::optional<ReplayStreamError> stream_error;
};

struct ReplayDeviceSpec {
  std::optional<std::string> uid;
  std::optional<std::string> name;
  bool input = true;
  bool is_default = false;
  StreamConfig config{1, 48000, SampleFormat::F32};
  ReplayFailures fail;
  std::vector<std::filesystem::path> files;
};

struct ReplayDescription {
  double speed = 1.0;  // > 0
  std::vector<ReplayDeviceSpec> devices;
  std::optional<std::filesystem::path> played_journal = std::nullopt;
};

// Reads a description file; relative file names are resolved against its
// directory. The failure names the file, with the fault as its cause and,
// for JSON errors, the place.
[[nodiscard]] std::expected<ReplayDescription, qv_base::ErrorChain> read_replay_description(
    const std::filesystem::path& file);

class ReplayHost final : public AudioHost {
 public:
  // Devices get the object ids 1, 2, ... in the order of the description.
  explicit ReplayHost(ReplayDescription description);

  [[nodiscard]] std::string_view name() const override { return "replay"; }
  [[nodiscard]] AudioResult<std::vector<std::shared_ptr<AudioDevice>>> devices() override;
  [[nodiscard]] AudioResult<std::shared_ptr<AudioDevice>> default_input_device() override;

 private:
  std::vector<std::shared_ptr<AudioDevice>> devices_;
  std::shared_ptr<AudioDevice> default_device_;
};

}  // namespace qv_platform::audio
