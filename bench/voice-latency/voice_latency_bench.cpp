// How long voice input takes to hand speech on once the speaker stops, over
// the length of the speech. espeak-ng speaks 2, 4 and 8 seconds (sox pads
// them with silence); a replay microphone plays them in real time through
// the real capture, and the fake `qv` notes when it was started.
//  - `always_on_x`: always-on listening with a 300 ms silence time-out, from
//    the end of speech to the tool's start (target at 4 s: at most 0.2);
//  - `hold_to_talk_x`: hold-to-talk released at the end of speech, to the
//    transcript (target at 4 s: at most 0.1).
//
//   cmake --preset release && cmake --build --preset release --target voice_latency_bench
//   build/release/bench/voice-latency/voice_latency_bench

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "qv_background/always_on/listener.hpp"
#include "qv_background/audio/hold_to_talk.hpp"
#include "qv_platform/audio/replay_host.hpp"
#include "qv_proc_contain/command.hpp"
#include "qv_testkit/fake_qv.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "run_or_exit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qv_background::audio;
using Clock = std::chrono::system_clock;

using voice_bench::run_or_exit;

// `seconds` of speech, then three seconds of silence, at 48 kHz mono: one
// long sentence without punctuation, so no pause in it is long enough for
// the detector to end a segment early.
fs::path speech_file(const fs::path& dir, int seconds) {
  const fs::path spoken = dir / "spoken.wav";
  const fs::path out = dir / ("speech-" + std::to_string(seconds) + ".wav");
  run_or_exit({"espeak-ng", "-g", "0", "-w", spoken.string(),
               "open a new session in the repository and run all of the tests again then build "
               "the release preset and compare the benchmark results with the ones we measured "
               "yesterday and write down every ratio that went up by more than a tenth"});
  run_or_exit({"sox",
               spoken.string(),
               "-r",
               "48000",
               "-c",
               "1",
               "-b",
               "16",
               out.string(),
               "gain",
               "-n",
               "-1",
               "silence",
               "1",
               "0.02",
               "1%",
               "trim",
               "0",
               std::to_string(seconds),
               "pad",
               "0",
               "3"});
  return out;
}

std::shared_ptr<DesktopAudioCapture> replay_of(const fs::path& file) {
  qv_platform::audio::ReplayDeviceSpec device;
  device.uid = "bench-mic";
  device.name = "Bench Microphone";
  device.is_default = true;
  device.config = {1, 48000, qv_platform::audio::SampleFormat::I16};
  device.files = {file};
  auto host = std::make_shared<qv_platform::audio::ReplayHost>(
      qv_platform::audio::ReplayDescription{.speed = 1.0, .devices = {device}});
  return std::make_shared<RealDesktopAudioCapture>(host);
}

double seconds_between(Clock::time_point from, std::int64_t unix_ms) {
  const auto to = Clock::time_point(std::chrono::milliseconds(unix_ms));
  return std::chrono::duration<double>(to - from).count();
}

void BM_AlwaysOnToTool(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  const qv_testkit::TempDir dir("qv-voice-latency");
  const qv_testkit::ScopedEnv home("HOME", dir.path().string());
  const fs::path file = speech_file(dir.path(), seconds);
  double latency = 0;
  for (auto _ : state) {
    qv_testkit::FakeQv qv({{.transcript = "Belmor, please run the tests"}});
    VoiceDesktopConfig config;
    config.silence_timeout_ms = 300;
    config.save_audio = false;
    auto [events, inbox] = qv_base::channel<AudioEntryEvent>();
    const auto started = Clock::now();
    ActiveCapture listener = qv_background::always_on::spawn_always_on_listener_with_capture(
        config, std::move(events), replay_of(file),
        std::make_shared<QvCliAudioCommandRunner>(qv.program().string()), qv_base::system_clock());
    while (const auto event = inbox.receive()) {
      if (std::holds_alternative<audio_entry_event::SavedWav>(*event) ||
          std::holds_alternative<audio_entry_event::Error>(*event))
        break;
    }
    listener.control.request_stop();
    listener.worker.join();
    if (qv.calls().empty()) {
      state.SkipWithError("the tool was never started");
      return;
    }
    latency += seconds_between(started, qv.calls().front().unix_ms) - seconds;
  }
  state.counters["latency_s"] = latency / static_cast<double>(state.iterations());
  state.counters["always_on_x"] = latency / static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_AlwaysOnToTool)->Arg(2)->Arg(4)->Arg(8)->Iterations(2)->Unit(benchmark::kSecond);

void BM_HoldToTalkToTranscript(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  const qv_testkit::TempDir dir("qv-voice-latency");
  const qv_testkit::ScopedEnv home("HOME", dir.path().string());
  const fs::path file = speech_file(dir.path(), seconds);
  double latency = 0;
  for (auto _ : state) {
    qv_testkit::FakeQv qv({{.transcript = "run the tests"}});
    auto [events, inbox] = qv_base::channel<AudioEntryEvent>();
    const CaptureControl control;
    const auto started = std::chrono::steady_clock::now();
    qv_platform::WorkerThread worker = spawn_hold_to_talk_capture_with_control(
        {.events = std::move(events),
         .max_capture_seconds = 120,
         .save_audio = false,
         .control = control,
         .capture = replay_of(file),
         .runner = std::make_shared<QvCliAudioCommandRunner>(qv.program().string())});
    // The release comes as the speech ends.
    std::this_thread::sleep_until(started + std::chrono::seconds(seconds));
    const auto released = std::chrono::steady_clock::now();
    control.request_stop();
    while (const auto event = inbox.receive()) {
      if (std::holds_alternative<audio_entry_event::Transcript>(*event) ||
          std::holds_alternative<audio_entry_event::Error>(*event))
        break;
    }
    latency += std::chrono::duration<double>(std::chrono::steady_clock::now() - released).count();
    worker.join();
  }
  state.counters["latency_s"] = latency / static_cast<double>(state.iterations());
  state.counters["hold_to_talk_x"] = latency / static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_HoldToTalkToTranscript)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(2)
    ->Unit(benchmark::kSecond);

}  // namespace
