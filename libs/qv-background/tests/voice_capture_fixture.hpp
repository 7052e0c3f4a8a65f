#pragma once
// What the voice-entry tests share: a capture whose recordings the test
// scripts and holds until stopped, recordings of chosen length and
// loudness, and an inbox of events read with a bound.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "qv_background/audio/audio_entry.hpp"
#include "qv_voice/recorder/audio_recorder.hpp"

namespace qv_background_voice_tests {

using qv_background::audio::AudioEntryEvent;
using qv_background::audio::WavBytes;

// `samples` samples at 16 kHz whose loudest is exactly `peak` as a 16-bit
// value.
inline WavBytes recording(std::size_t samples, int peak) {
  std::vector<float> values(samples, 0.0f);
  if (!values.empty())
    values[samples / 2] = (static_cast<float>(peak) + 0.5f) / 32767.0f;
  return qv_voice::recorder::AudioRecorder::encode_wav(values, 16000).value();
}

// Half a second of sound.
inline WavBytes speech() {
  return recording(8000, 8000);
}

using Dictation = std::expected<WavBytes, qv_base::ErrorChain>;
using Segment = std::expected<std::optional<WavBytes>, qv_base::ErrorChain>;

class ScriptedCapture final : public qv_background::audio::DesktopAudioCapture {
 public:
  // What each dictation answers; held until its stop unless `hold` is false
  // (a recording that reached its longest duration by itself).
  void script_dictation(Dictation result, bool hold = true) {
    const std::scoped_lock lock(mutex_);
    dictation_ = std::move(result);
    hold_dictation_ = hold;
  }
  // Segments the listener receives in turn; once they run out, it waits for
  // its stop.
  void queue_segment(Segment segment) {
    const std::scoped_lock lock(mutex_);
    segments_.push_back(std::move(segment));
  }

  [[nodiscard]] int listening_now() const { return listening_; }
  [[nodiscard]] int most_listening_at_once() const { return most_listening_; }

  std::expected<WavBytes, qv_base::ErrorChain> record_until_stopped(
      const qv_voice::capture::AudioDeviceSelection&, qv_voice::recorder::RecordingDuration,
      const qv_voice::recorder::StopPredicate& should_stop) override {
    bool hold = false;
    Dictation result = WavBytes{};
    {
      const std::scoped_lock lock(mutex_);
      hold = hold_dictation_;
      result = dictation_;
    }
    if (hold)
      wait_for(should_stop);
    return result;
  }

  std::expected<std::optional<WavBytes>, qv_base::ErrorChain> record_vad_segment_until_stopped(
      const qv_voice::capture::AudioDeviceSelection&, const qv_voice::vad::VadConfig& config,
      const qv_voice::recorder::StopPredicate& should_stop) override {
    const int now = ++listening_;
    int most = most_listening_.load();
    while (now > most && !most_listening_.compare_exchange_weak(most, now)) {
    }
    Segment result = std::optional<WavBytes>{};
    bool scripted = false;
    {
      const std::scoped_lock lock(mutex_);
      last_vad_config_ = config;
      if (!segments_.empty()) {
        result = std::move(segments_.front());
        segments_.pop_front();
        scripted = true;
      }
    }
    if (!scripted)
      wait_for(should_stop);
    --listening_;
    return result;
  }

  [[nodiscard]] qv_voice::vad::VadConfig last_vad_config() {
    const std::scoped_lock lock(mutex_);
    return last_vad_config_;
  }

 private:
  // The recorder looks at its stop request every 20 ms; this one at every
  // millisecond, bounded so a broken test cannot hang.
  static void wait_for(const qv_voice::recorder::StopPredicate& should_stop) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::mutex idle;
    std::condition_variable never;
    std::unique_lock lock(idle);
    while (!should_stop() && std::chrono::steady_clock::now() < limit)
      never.wait_for(lock, std::chrono::milliseconds(1));
  }

  std::mutex mutex_;
  Dictation dictation_ = speech();
  bool hold_dictation_ = true;
  std::deque<Segment> segments_;
  std::atomic<int> listening_{0};
  std::atomic<int> most_listening_{0};
  qv_voice::vad::VadConfig last_vad_config_{};
};

// Reads events with a bound, so a missing one fails instead of hanging.
class Inbox {
 public:
  explicit Inbox(qv_base::Receiver<AudioEntryEvent> receiver) : receiver_(std::move(receiver)) {}

  // The next `count` events.
  std::vector<AudioEntryEvent> next(std::size_t count) {
    std::vector<AudioEntryEvent> events;
    while (events.size() < count) {
      auto event =
          receiver_.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(20));
      if (!event) {
        ADD_FAILURE() << "only " << events.size() << " of " << count << " events arrived";
        break;
      }
      events.push_back(std::move(*event));
    }
    return events;
  }

 private:
  qv_base::Receiver<AudioEntryEvent> receiver_;
};

}  // namespace qv_background_voice_tests

namespace qv_background::audio {
inline void PrintTo(const AudioEntryEvent& event, std::ostream* out) {
  *out << debug_string(event);
}
}  // namespace qv_background::audio
