// What dictation does to a minute of microphone audio, against sox doing the
// same job. A 60-second 48 kHz stereo 16-bit WAV is made by espeak-ng and sox;
// each iteration
//  - feeds it in 10 ms deliveries through the i16 raw data handler, resamples
//    the mono result to 16 kHz and encodes it as WAV (`x_sox`: that time over
//    the time of `sox in.wav -r 16000 -c 1 -b 16 out.wav`; target <= 1), and
//  - runs the threshold detector over the 16 kHz samples in 20 ms chunks
//    (`x_peak_scan`: that time over a loop that only finds the largest
//    magnitude of the same samples; target <= 4).
//
//   cmake --preset release && cmake --build --preset release --target voice_wav_pipeline_bench
//   build/release/bench/voice-wav-pipeline/voice_wav_pipeline_bench

#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "qv_proc_contain/command.hpp"
#include "qv_voice/recorder/audio_recorder.hpp"
#include "qv_voice/recorder/input_conversion.hpp"
#include "qv_voice/recorder/resample.hpp"
#include "qv_voice/vad/threshold.hpp"
#include "run_or_exit.hpp"

namespace {

namespace fs = std::filesystem;
namespace recorder = qv_voice::recorder;
namespace vad = qv_voice::vad;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kDeviceRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::uint32_t kTargetRate = 16000;

template <class Body>
double seconds_of(Body&& body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

using voice_bench::run_or_exit;

// The source file and its samples as the device would deliver them.
struct Recording {
  fs::path dir;
  fs::path wav;
  std::vector<std::int16_t> interleaved;

  Recording() : dir(fs::temp_directory_path() / ("qv-voice-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(dir);
    wav = dir / "in.wav";
    const fs::path phrase = dir / "phrase.wav";
    run_or_exit({"espeak-ng", "-w", phrase.string(),
                 "open a new session in the repository and run the tests"});
    // Speech with pauses long enough for the detector to close segments.
    run_or_exit({"sox", phrase.string(), "-r", "48000", "-c", "2", "-b", "16", wav.string(), "pad",
                 "0", "1.6", "repeat", "30", "trim", "0", "60"});
    std::ifstream in(wav, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto decoded = recorder::AudioRecorder::decode_wav(bytes);
    if (!decoded || decoded->sample_rate != kDeviceRate) {
      std::cerr << "cannot read " << wav << "\n";
      std::exit(1);
    }
    for (const float sample : decoded->samples)
      interleaved.push_back(static_cast<std::int16_t>(std::lround(sample * 32767.0f)));
  }
  ~Recording() { fs::remove_all(dir); }
};

const Recording& recording() {
  static const Recording instance;
  return instance;
}

std::vector<std::uint8_t> capture_resample_encode(const std::vector<std::int16_t>& interleaved) {
  constexpr std::size_t kDelivery = kDeviceRate / 100 * kChannels;  // 10 ms
  const std::uint64_t max_samples = 60ull * kDeviceRate;
  auto buffer = std::make_shared<recorder::CaptureBuffer>();
  const auto handler = recorder::InputDataHandler::raw(buffer, kChannels, max_samples);
  const std::span<const std::int16_t> all(interleaved);
  for (std::size_t at = 0; at < all.size(); at += kDelivery)
    handler(all.subspan(at, std::min(kDelivery, all.size() - at)));
  const std::vector<float> mono = buffer->copy();
  const std::vector<float> resampled =
      recorder::resample_linear_mono(mono, kDeviceRate, kTargetRate);
  return *recorder::AudioRecorder::encode_wav(resampled, kTargetRate);
}

void BM_CaptureResampleEncode(benchmark::State& state) {
  const Recording& source = recording();
  const fs::path out = source.dir / "out.wav";
  double ours = 0;
  double sox = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    ours += seconds_of([&] {
      const auto wav = capture_resample_encode(source.interleaved);
      bytes = wav.size();
      benchmark::DoNotOptimize(wav.data());
    });
    sox += seconds_of([&] {
      run_or_exit({"sox", source.wav.string(), "-r", "16000", "-c", "1", "-b", "16", out.string()});
    });
  }
  state.counters["wav_bytes"] = static_cast<double>(bytes);
  state.counters["ours_ms"] = 1000 * ours / static_cast<double>(state.iterations());
  state.counters["sox_ms"] = 1000 * sox / static_cast<double>(state.iterations());
  state.counters["x_sox"] = ours / sox;
}

std::vector<float> mono_16k() {
  const auto wav = capture_resample_encode(recording().interleaved);
  return recorder::AudioRecorder::decode_wav(wav)->samples;
}

// The listener's settings: 80 ms of speech at least, 1.5 s of silence closes,
// two minutes at most, threshold 0.01; `pre_roll_ms` as the benchmark's argument.
void BM_DetectSegments(benchmark::State& state) {
  const std::vector<float> samples = mono_16k();
  const vad::VadConfig config = {.min_speech_ms = 80,
                                 .pre_roll_ms = static_cast<std::uint64_t>(state.range(0)),
                                 .post_roll_ms = 0,
                                 .silence_timeout_ms = 1500,
                                 .max_segment_ms = 120000,
                                 .threshold = 0.01f};
  constexpr std::size_t kChunk = kTargetRate / 50;  // 20 ms
  std::vector<std::vector<float>> chunks;
  for (std::size_t at = 0; at < samples.size(); at += kChunk)
    chunks.emplace_back(
        samples.begin() + static_cast<std::ptrdiff_t>(at),
        samples.begin() + static_cast<std::ptrdiff_t>(std::min(at + kChunk, samples.size())));

  double detector = 0;
  double peak_scan = 0;
  std::size_t segments = 0;
  for (auto _ : state) {
    // The chunks are copied outside the timing: the recorder hands over
    // buffers it no longer needs.
    std::vector<std::vector<float>> owned = chunks;
    detector += seconds_of([&] {
      auto stream = *vad::ThresholdVadBackend().start_stream(kTargetRate, config);
      segments = 0;
      std::uint64_t sequence = 0;
      for (std::vector<float>& chunk : owned) {
        const auto output = stream->push_chunk({std::move(chunk), sequence++, kTargetRate, false});
        segments += output->closed.size();
      }
      segments += stream->finish()->closed.size();
    });
    peak_scan += seconds_of([&] {
      float peak = 0.0f;
      for (const std::vector<float>& chunk : chunks) {
        for (const float sample : chunk)
          peak = std::max(peak, std::fabs(sample));
      }
      benchmark::DoNotOptimize(peak);
    });
  }
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["x_peak_scan"] = detector / peak_scan;
}

BENCHMARK(BM_CaptureResampleEncode)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DetectSegments)->Arg(0)->Arg(250)->Unit(benchmark::kMillisecond);

}  // namespace
