// libFuzzer entry for the WAV decoder. It must refuse bad input with one of
// its two messages, never read past the input nor size memory from a header
// field, and what it accepts holds no more samples than the bytes can carry.
//
//   cmake --preset fuzz && cmake --build --preset fuzz --target voice_wav_fuzz
//   build/fuzz/fuzz/voice-wav/voice_wav_fuzz -max_total_time=60

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qv_voice/recorder/audio_recorder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qv_voice::recorder::AudioRecorder;
  const auto decoded = AudioRecorder::decode_wav(std::span(data, size));
  if (!decoded) {
    const std::string& message = decoded.error().message();
    if (!message.starts_with("WAV decode error: ") &&
        !message.starts_with("WAV sample read error: "))
      std::abort();
    return 0;
  }
  if (decoded->samples.size() > size)
    std::abort();
  return 0;
}
